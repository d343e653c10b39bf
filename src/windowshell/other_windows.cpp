#include "windowshell/other_windows.hpp"

#include <boost/json/array.hpp>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/platform.hpp"
#include "platform/threads.hpp"
#include "windowshell/browser.hpp"
#include "windowshell/page_errors.hpp"
#include "windowshell/page_wiring.hpp"
#include "windowshell/protocol.hpp"
#include "windowshell/window_placer.hpp"

namespace windowshell {
namespace {

boost::json::object documentRequests() {
  boost::json::object patterns;
  patterns["patterns"] =
      boost::json::array{boost::json::object{{"urlPattern", "*"}, {"resourceType", "Document"}}};
  return patterns;
}

// Only what a web browser is for leaves the application: no files, no other programs' schemes.
bool isWebAddress(const std::string& address) {
  return address.starts_with("http://") || address.starts_with("https://");
}

// A logged address is cut here: a data: address may hold a whole document.
constexpr std::size_t kLoggedAddressChars = 200;

std::string logged(const std::string& address) {
  if (address.size() <= kLoggedAddressChars) return address;
  return address.substr(0, kLoggedAddressChars) + "...";
}

// The features a window.open announced, as texts.
std::vector<std::string> featuresOf(const boost::json::object& params) {
  std::vector<std::string> features;
  const auto* listed = params.if_contains("windowFeatures");
  if (!listed || !listed->is_array()) return features;
  for (const boost::json::value& feature : listed->get_array())
    if (feature.is_string()) features.emplace_back(feature.get_string());
  return features;
}

}  // namespace

std::string OriginOf(const std::string& address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string::npos) return {};
  const size_t end = address.find_first_of("/?#", scheme + 3);
  return address.substr(0, end);
}

void LogPageConsole(DevToolsSession& page, const std::string& method,
                    const boost::json::object& params, const std::string& text,
                    const PageLogging& logging) {
  if (method == "Runtime.consoleAPICalled") {
    platform::LogLine(WithoutSessionId(text, page.SessionId()));
    return;
  }
  std::string line;
  if (method == "Runtime.exceptionThrown")
    line = ExceptionLine(params, logging.base);
  else if (method == "Network.responseReceived")
    line = FailedLoadLine(params);
  if (line.empty()) return;
  platform::LogLine(line);
  if (logging.dev) page.Send("Runtime.evaluate", {{"expression", ErrorOverlayScript(line)}});
}

DevToolsSession::PageEventHandler PageConsoleLogger(const std::shared_ptr<DevToolsSession>& page,
                                                    PageLogging logging) {
  return
      [page = std::weak_ptr<DevToolsSession>(page), logging = std::move(logging)](
          const std::string& method, const boost::json::object& params, const std::string& text) {
        if (const auto session = page.lock())
          LogPageConsole(*session, method, params, text, logging);
      };
}

OtherWindows::OtherWindows(std::shared_ptr<DevToolsSession> session,
                           std::shared_ptr<PageBridge> firstBridge, Launch launch)
    : session_(std::move(session)),
      firstBridge_(std::move(firstBridge)),
      launch_(std::move(launch)) {}

void OtherWindows::Watch() {
  // Pages only: the frames and workers of a page are the page session's own.
  boost::json::object autoAttach;
  autoAttach["autoAttach"] = true;
  autoAttach["waitForDebuggerOnStart"] = true;
  autoAttach["flatten"] = true;
  autoAttach["filter"] = boost::json::array{boost::json::object{{"type", "page"}}};
  session_->SendToBrowser("Target.setAutoAttach", autoAttach);
}

void OtherWindows::OnPageAttached(const boost::json::object& params) {
  const boost::json::object* info = ObjectMember(params, "targetInfo");
  const std::string sessionId = TextMember(params, "sessionId");
  if (!info || TextMember(*info, "type") != "page" || sessionId.empty()) return;
  const std::string targetId = TextMember(*info, "targetId");
  // The first window is attached already, through its own session.
  if (targetId == session_->TargetId()) {
    session_->SendToBrowser("Target.detachFromTarget", {{"sessionId", sessionId}});
    return;
  }
  if (TextMember(*info, "openerId").empty()) {
    setUpAppWindow(session_->OtherPage(targetId, sessionId));
    return;
  }
  std::string refusal;
  Opener opener{TextMember(*info, "openerId"), {}};
  {
    common::MutexLock guard(lock_);
    refusal = refusalOf(*info, opener.size);
  }
  if (refusal.empty()) {
    sendElsewhere(session_->OtherPage(targetId, sessionId), std::move(opener));
    return;
  }
  // The page that opened it waits until it runs: it runs with its document requests paused, so
  // that nothing leaves, and is closed.
  platform::LogLine(refusal);
  const std::shared_ptr<DevToolsSession> page = session_->OtherPage(targetId, sessionId);
  page->Send("Fetch.enable", documentRequests());
  page->Send("Runtime.runIfWaitingForDebugger", nullptr);
  session_->SendToBrowser("Target.closeTarget", {{"targetId", targetId}});
}

std::string OtherWindows::refusalOf(const boost::json::object& info, AskedSize& size) {
  // A frame known here is one whose page announces its openings; any other (a frame of another
  // origin in a process of its own) announces none, so nothing is taken for it.
  const auto frame = frameOrigins_.find(TextMember(info, "openerFrameId"));
  if (frame == frameOrigins_.end())
    return "a window opened by a frame of another origin is refused: only the application's own "
           "pages open windows";
  std::deque<Opening>& announced = openings_[TextMember(info, "openerId")];
  if (announced.empty()) return "a window its page did not announce is refused";
  const Opening opening = std::move(announced.front());
  announced.pop_front();
  if (frame->second.origin != launch_.origin)
    return "a window asked for " + logged(opening.address) + " by a frame of " +
           frame->second.origin + " is refused: only the application's own pages open windows";
  if (!opening.userGesture)
    return "a window asked for " + logged(opening.address) +
           " is refused: windows open only on a user's click or key";
  if (OriginOf(opening.address) != launch_.origin && !isWebAddress(opening.address))
    return "a window asked for " + logged(opening.address) +
           ": only http and https addresses open outside the application";
  size = opening.size;
  return {};
}

void OtherWindows::OnAppPageEvent(const std::string& targetId, const std::string& method,
                                  const boost::json::object& params) {
  common::MutexLock guard(lock_);
  if (method == "Page.windowOpen") {
    std::deque<Opening>& announced = openings_[targetId];
    if (announced.size() >= kMaxAnnouncedOpenings) announced.pop_front();
    const auto* gesture = params.if_contains("userGesture");
    announced.push_back({TextMember(params, "url").substr(0, kAnnouncedAddressChars),
                         gesture && gesture->is_bool() && gesture->get_bool(),
                         AskedSizeOf(featuresOf(params))});
  } else if (method == "Page.frameNavigated") {
    if (const boost::json::object* frame = ObjectMember(params, "frame"))
      frameOrigins_[TextMember(*frame, "id")] = {TextMember(*frame, "securityOrigin"), targetId};
  } else if (method == "Page.frameDetached") {
    frameOrigins_.erase(TextMember(params, "frameId"));
  }
}

void OtherWindows::setUpAppWindow(const std::shared_ptr<DevToolsSession>& page) {
  // In order: the page's contexts are announced and its new-document scripts run (both need their
  // domain on), then its functions are bound.
  page->Send("Runtime.enable", nullptr);
  page->Send("Page.enable", nullptr);
  // Failed loads are told from the network's answers; in development none comes from the cache.
  page->Send("Network.enable", nullptr);
  if (launch_.logging.dev) page->Send("Network.setCacheDisabled", {{"cacheDisabled", true}});
  std::shared_ptr<PageBridge> bridge = firstBridge_->ForAnotherPage(page);
  std::optional<Opener> opener;
  {
    common::MutexLock guard(lock_);
    pages_[page->TargetId()] = {page, bridge, false, {}};
    // The window asked for has come; its first request is paused until it is ready.
    if (!opening_.empty()) {
      opener = std::move(opening_.front());
      opening_.pop_front();
    }
    updatePausing();
  }
  WirePage(page, bridge, weak_from_this(), launch_.logging);
  page->Listen();
  // The browser takes a page session's commands in order: the last one's reply says the others are
  // in place. Waiting for it is for another thread than the reading one.
  // The window is placed while its page waits, so that it shows there with its first document.
  platform::StartThread([self = shared_from_this(), page, opener = std::move(opener)] {
    if (opener) self->placeBeside(page, *opener);
    if (Reply reply = page->SendCommand("Runtime.runIfWaitingForDebugger", nullptr); !reply)
      platform::LogLine("open window: " + reply.error().Message());
    self->onAppWindowReady(page->TargetId());
  });
}

void OtherWindows::placeBeside(const std::shared_ptr<DevToolsSession>& page, const Opener& opener) {
  std::shared_ptr<DevToolsSession> openerPage;
  if (opener.targetId == session_->TargetId()) {
    openerPage = session_;
  } else {
    common::MutexLock guard(lock_);
    if (const auto it = pages_.find(opener.targetId); it != pages_.end() && it->second.bridge)
      openerPage = it->second.session;
  }
  // An opener closed meanwhile leaves the window where the browser put it.
  if (!openerPage) return;
  WindowPlacer openerWindow(openerPage);
  if (platform::Result<> placed = WindowPlacer(page).PlaceBeside(openerWindow, opener.size);
      !placed)
    platform::LogLine("place window: " + placed.error().Message());
}

void OtherWindows::onAppWindowReady(const std::string& targetId) {
  common::MutexLock guard(lock_);
  const auto it = pages_.find(targetId);
  if (it == pages_.end()) return;
  it->second.ready = true;
  if (!it->second.heldRequest.empty())
    session_->SendToBrowser("Fetch.continueRequest", {{"requestId", it->second.heldRequest}});
  it->second.heldRequest.clear();
  updatePausing();
}

void OtherWindows::OnRequestPaused(const boost::json::object& params) {
  const std::string requestId = TextMember(params, "requestId");
  common::MutexLock guard(lock_);
  const auto it = pages_.find(TextMember(params, "frameId"));
  // The first document of an app window still being set up waits for it.
  if (it != pages_.end() && it->second.bridge && !it->second.ready &&
      it->second.heldRequest.empty()) {
    it->second.heldRequest = requestId;
    return;
  }
  session_->SendToBrowser("Fetch.continueRequest", {{"requestId", requestId}});
}

void OtherWindows::updatePausing() {
  bool settingUp = false;
  for (const auto& [targetId, page] : pages_) settingUp = settingUp || (page.bridge && !page.ready);
  const bool pause = !opening_.empty() || settingUp;
  if (pause == pausing_) return;
  pausing_ = pause;
  if (pause)
    session_->SendToBrowser("Fetch.enable", documentRequests());
  else
    session_->SendToBrowser("Fetch.disable", nullptr);
}

void OtherWindows::sendElsewhere(const std::shared_ptr<DevToolsSession>& page, Opener opener) {
  {
    common::MutexLock guard(lock_);
    pages_[page->TargetId()] = {page, nullptr, false, {}};
  }
  // The window's first request tells where it goes; it never leaves. A window opened empty and
  // sent somewhere later is caught at that request.
  page->OnPageEvent(
      [self = weak_from_this(), targetId = page->TargetId(), opener = std::move(opener)](
          const std::string& method, const boost::json::object& params, const std::string&) {
        const auto others = self.lock();
        if (!others || method != "Fetch.requestPaused") return;
        const boost::json::object* request = ObjectMember(params, "request");
        const std::string address = request ? TextMember(*request, "url") : std::string();
        others->session_->SendToBrowser("Target.closeTarget", {{"targetId", targetId}});
        others->OnPageGone(targetId);
        if (!address.empty()) others->openAddress(address, opener);
      });
  page->Listen();
  page->Send("Fetch.enable", documentRequests());
  page->Send("Runtime.runIfWaitingForDebugger", nullptr);
}

void OtherWindows::openAddress(const std::string& address, const Opener& opener) {
  if (OriginOf(address) == launch_.origin)
    openAppWindow(address, opener);
  else if (isWebAddress(address))
    openOutside(address);
  else
    platform::LogLine("a window asked for " + logged(address) +
                      ": only http and https addresses open outside the application");
}

void OtherWindows::openOutside(const std::string& address) {
  {
    common::MutexLock guard(lock_);
    if (outside_.size() >= kMaxWaitingAddresses) {
      platform::LogLine("a window asked for " + logged(address) +
                        " is dropped: " + std::to_string(kMaxWaitingAddresses) +
                        " addresses wait for the desktop already");
      return;
    }
    outside_.push_back(address);
    if (openingOutside_) return;
    openingOutside_ = true;
  }
  // The opener thread owns a share of the windows; it ends once the queue is empty.
  platform::StartThread([self = shared_from_this()] {
    for (;;) {
      std::string next;
      {
        common::MutexLock guard(self->lock_);
        if (self->outside_.empty()) {
          self->openingOutside_ = false;
          return;
        }
        next = std::move(self->outside_.front());
        self->outside_.pop_front();
      }
      platform::OpenAddress(next);
    }
  });
}

void OtherWindows::openAppWindow(const std::string& address, const Opener& opener) {
  {
    common::MutexLock guard(lock_);
    std::size_t appWindows = opening_.size();
    for (const auto& [targetId, page] : pages_) appWindows += page.bridge ? 1 : 0;
    if (appWindows >= kMaxAppWindows) {
      platform::LogLine("a window asked for " + logged(address) +
                        " is refused: " + std::to_string(kMaxAppWindows) +
                        " other windows of the application are open");
      return;
    }
    opening_.push_back(opener);
    updatePausing();
  }
  // Started again on the same profile, the browser hands the address to the one running, which
  // opens it as an app window; the starter waits for it off the reading thread.
  platform::StartThread([self = shared_from_this(), address, opener] {
    std::vector<std::string> argv{self->launch_.browser};
    for (std::string& argument :
         AnotherWindowArguments(address, self->launch_.profile, self->launch_.noSandbox))
      argv.push_back(std::move(argument));
    platform::Result<platform::Process> started = platform::Spawn({self->launch_.browser, argv});
    if (!started) {
      platform::LogLine("open window: " + started.error().Message());
      common::MutexLock guard(self->lock_);
      if (const auto it = std::ranges::find(self->opening_, opener); it != self->opening_.end())
        self->opening_.erase(it);
      self->updatePausing();
      return;
    }
    started->WaitForExit();
    started->Collect();
  });
}

void OtherWindows::OnPageGone(const std::string& targetId) {
  std::shared_ptr<DevToolsSession> page;
  {
    common::MutexLock guard(lock_);
    const auto it = pages_.find(targetId);
    if (it == pages_.end()) return;
    page = it->second.session;
    pages_.erase(it);
    openings_.erase(targetId);
    std::erase_if(frameOrigins_, [&](const auto& frame) { return frame.second.page == targetId; });
    updatePausing();
  }
  page->StopListening();
}

std::vector<std::shared_ptr<PageBridge>> OtherWindows::bridges() {
  std::vector<std::shared_ptr<PageBridge>> found;
  common::MutexLock guard(lock_);
  for (const auto& [targetId, page] : pages_)
    if (page.bridge) found.push_back(page.bridge);
  return found;
}

void OtherWindows::ReloadAll() {
  std::vector<std::shared_ptr<DevToolsSession>> appPages;
  {
    common::MutexLock guard(lock_);
    for (const auto& [targetId, page] : pages_)
      if (page.bridge) appPages.push_back(page.session);
  }
  for (const auto& page : appPages) page->Send("Page.reload", {{"ignoreCache", true}});
}

void OtherWindows::SendReplies() {
  for (const auto& bridge : bridges()) bridge->SendReplies();
}

void OtherWindows::FinishCalls(std::chrono::milliseconds patience) {
  std::map<std::string, Page> pages;
  {
    common::MutexLock guard(lock_);
    pages.swap(pages_);
  }
  for (const auto& [targetId, page] : pages)
    if (page.bridge) page.bridge->FinishCalls(patience);
}

}  // namespace windowshell
