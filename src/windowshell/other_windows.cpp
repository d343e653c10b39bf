// The browser's other pages: the application's other app windows, and the windows a page asks
// for (a link with a target, window.open), sent where their address belongs.
#include <boost/json/array.hpp>

#include <thread>

#include "platform/platform.hpp"
#include "windowshell/window_state.hpp"

namespace windowshell {

std::string OriginOf(const std::string& address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string::npos) return {};
  const size_t end = address.find_first_of("/?#", scheme + 3);
  return address.substr(0, end);
}

void WindowShell::State::watchNewPages() {
  // Pages only: the frames and workers of a page are the page session's own.
  boost::json::object autoAttach;
  autoAttach["autoAttach"] = true;
  autoAttach["waitForDebuggerOnStart"] = true;
  autoAttach["flatten"] = true;
  autoAttach["filter"] = boost::json::array{boost::json::object{{"type", "page"}}};
  session->SendToBrowser("Target.setAutoAttach", autoAttach);
}

void WindowShell::State::onPageAttached(const boost::json::object& params) {
  const boost::json::object* info = ObjectMember(params, "targetInfo");
  const std::string sessionId = TextMember(params, "sessionId");
  if (!info || TextMember(*info, "type") != "page" || sessionId.empty()) return;
  const std::string targetId = TextMember(*info, "targetId");
  // The first window is attached already, through its own session.
  if (targetId == session->TargetId()) {
    session->SendToBrowser("Target.detachFromTarget", {{"sessionId", sessionId}});
    return;
  }
  std::shared_ptr<DevToolsSession> page = session->OtherPage(targetId, sessionId);
  if (TextMember(*info, "openerId").empty())
    setUpAppWindow(page);
  else
    sendElsewhere(page);
}

void WindowShell::State::setUpAppWindow(const std::shared_ptr<DevToolsSession>& page) {
  // In order: the page's contexts are announced and its new-document scripts run (both need their
  // domain on), then its functions are bound.
  page->Send("Runtime.enable", nullptr);
  page->Send("Page.enable", nullptr);
  std::shared_ptr<PageBridge> pageBridge = bridge->ForAnotherPage(page);
  {
    std::lock_guard guard(otherPagesLock);
    otherPages[page->TargetId()] = {page, pageBridge, false, {}};
    // The window asked for has come; its first request is paused until it is ready.
    if (windowsOpening > 0) --windowsOpening;
    updatePausing();
  }
  page->OnPageEvent(
      [self = weak_from_this(), sessionId = page->SessionId()](
          const std::string& method, const boost::json::object&, const std::string& text) {
        if (const auto state = self.lock()) state->onPageEvent(method, text, sessionId);
      });
  page->OnPageEvent([pageBridge](const std::string& method, const boost::json::object& params,
                                 const std::string&) { pageBridge->OnPageEvent(method, params); });
  page->Listen();
  // The browser takes a page session's commands in order: the last one's reply says the others are
  // in place. Waiting for it is for another thread than the reading one.
  std::thread([self = shared_from_this(), page] {
    if (Reply reply = page->SendCommand("Runtime.runIfWaitingForDebugger", nullptr); !reply)
      platform::LogLine("open window: " + reply.error().Message());
    self->onAppWindowReady(page->TargetId());
  }).detach();
}

void WindowShell::State::onAppWindowReady(const std::string& targetId) {
  std::lock_guard guard(otherPagesLock);
  const auto it = otherPages.find(targetId);
  if (it == otherPages.end()) return;
  it->second.ready = true;
  if (!it->second.heldRequest.empty())
    session->SendToBrowser("Fetch.continueRequest", {{"requestId", it->second.heldRequest}});
  it->second.heldRequest.clear();
  updatePausing();
}

void WindowShell::State::onRequestPaused(const boost::json::object& params) {
  const std::string requestId = TextMember(params, "requestId");
  std::lock_guard guard(otherPagesLock);
  const auto it = otherPages.find(TextMember(params, "frameId"));
  // The first document of an app window still being set up waits for it.
  if (it != otherPages.end() && it->second.bridge && !it->second.ready &&
      it->second.heldRequest.empty()) {
    it->second.heldRequest = requestId;
    return;
  }
  session->SendToBrowser("Fetch.continueRequest", {{"requestId", requestId}});
}

void WindowShell::State::updatePausing() {
  bool settingUp = false;
  for (const auto& [targetId, page] : otherPages)
    settingUp = settingUp || (page.bridge && !page.ready);
  const bool pause = windowsOpening > 0 || settingUp;
  if (pause == pausingRequests) return;
  pausingRequests = pause;
  if (!pause) {
    session->SendToBrowser("Fetch.disable", nullptr);
    return;
  }
  boost::json::object documents;
  documents["patterns"] =
      boost::json::array{boost::json::object{{"urlPattern", "*"}, {"resourceType", "Document"}}};
  session->SendToBrowser("Fetch.enable", documents);
}

void WindowShell::State::sendElsewhere(const std::shared_ptr<DevToolsSession>& page) {
  {
    std::lock_guard guard(otherPagesLock);
    otherPages[page->TargetId()] = {page, nullptr, false, {}};
  }
  // The window's first request tells where it goes; it never leaves. A window opened empty and
  // sent somewhere later is caught at that request.
  page->OnPageEvent(
      [self = weak_from_this(), targetId = page->TargetId()](
          const std::string& method, const boost::json::object& params, const std::string&) {
        const auto state = self.lock();
        if (!state || method != "Fetch.requestPaused") return;
        const boost::json::object* request = ObjectMember(params, "request");
        const std::string address = request ? TextMember(*request, "url") : std::string();
        state->session->SendToBrowser("Target.closeTarget", {{"targetId", targetId}});
        state->forgetPage(targetId);
        if (address.empty()) return;
        std::thread([state, address] { state->openAddress(address); }).detach();
      });
  page->Listen();
  boost::json::object documents;
  documents["patterns"] =
      boost::json::array{boost::json::object{{"urlPattern", "*"}, {"resourceType", "Document"}}};
  page->Send("Fetch.enable", documents);
  page->Send("Runtime.runIfWaitingForDebugger", nullptr);
}

void WindowShell::State::openAddress(const std::string& address) {
  if (OriginOf(address) == ownOrigin)
    openAppWindow(address);
  else
    platform::OpenAddress(address);
}

void WindowShell::State::openAppWindow(const std::string& address) {
  {
    std::lock_guard guard(otherPagesLock);
    ++windowsOpening;
    updatePausing();
  }
  // Started again on the same profile, the browser hands the address to the one running, which
  // opens it as an app window.
  std::vector<std::string> argv{browserPath};
  for (std::string& argument : AnotherWindowArguments(address, profile.path, noSandbox))
    argv.push_back(std::move(argument));
  platform::Result<platform::Process> started = platform::Spawn({browserPath, argv});
  if (!started) {
    platform::LogLine("open window: " + started.error().Message());
    std::lock_guard guard(otherPagesLock);
    --windowsOpening;
    updatePausing();
    return;
  }
  started->WaitForExit();
  started->Collect();
}

void WindowShell::State::forgetPage(const std::string& targetId) {
  std::shared_ptr<DevToolsSession> page;
  {
    std::lock_guard guard(otherPagesLock);
    const auto it = otherPages.find(targetId);
    if (it == otherPages.end()) return;
    page = it->second.session;
    otherPages.erase(it);
    updatePausing();
  }
  page->StopListening();
}

void WindowShell::State::sendReplies() {
  bridge->SendReplies();
  std::vector<std::shared_ptr<PageBridge>> others;
  {
    std::lock_guard guard(otherPagesLock);
    for (const auto& [targetId, page] : otherPages)
      if (page.bridge) others.push_back(page.bridge);
  }
  for (const auto& other : others) other->SendReplies();
}

void WindowShell::State::finishCalls(std::chrono::milliseconds patience) {
  std::vector<std::shared_ptr<PageBridge>> others;
  {
    std::lock_guard guard(otherPagesLock);
    for (const auto& [targetId, page] : otherPages)
      if (page.bridge) others.push_back(page.bridge);
    otherPages.clear();
  }
  bridge->FinishCalls(patience);
  for (const auto& other : others) other->FinishCalls(patience);
}

}  // namespace windowshell
