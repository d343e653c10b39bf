#include <boost/json/serialize.hpp>

#include <chrono>
#include <thread>

#include "platform/platform.hpp"
#include "windowshell/window_state.hpp"

namespace windowshell {
namespace {

// Calls still running when the window has gone get this long to finish before the launcher goes.
constexpr auto kCallPatience = std::chrono::seconds(5);

}  // namespace

void WindowShell::State::startWatcher() {
  // The watcher owns a share of the window's state, so it may outlive the window's holder; it
  // ends once the browser has exited and been collected.
  std::thread([self = shared_from_this()] {
    self->browser.WaitForExit();
    {
      std::lock_guard guard(self->processLock);
      self->browser.Collect();
    }
    self->session->FailWaiting();
    self->closed.Fire();
  }).detach();
}

void WindowShell::State::endBrowser() {
  endRequested = true;
  std::lock_guard guard(processLock);
  if (session) session->Close();
  browser.Terminate();  // nothing once collected
}

bool WindowShell::State::onBrowserEvent(const std::string& method,
                                        const boost::json::object& params) {
  if (method != "Target.targetDestroyed" || TextMember(params, "targetId") != session->TargetId())
    return true;
  endBrowser();
  return false;
}

void WindowShell::State::onPageEvent(const std::string& method, const boost::json::object& params,
                                     const std::string& text) {
  if (method == "Runtime.consoleAPICalled" || method == "Runtime.exceptionThrown")
    platform::LogLine(WithoutSessionId(text, session->SessionId()));
  else if (method == "Page.frameNavigated" || method == "Page.loadEventFired")
    forgetEmptyDocument(method, params);
}

void WindowShell::State::forgetEmptyDocument(const std::string& method,
                                             const boost::json::object& params) {
  if (!startPageShown || emptyDocumentForgotten) return;
  if (method == "Page.frameNavigated") {
    const boost::json::object* frame = ObjectMember(params, "frame");
    if (frame && !frame->contains("parentId") && TextMember(*frame, "url") != kEmptyDocument)
      startPageCommitted = true;
  } else if (startPageCommitted && !emptyDocumentForgotten.exchange(true)) {
    // Not before the start page's load: until then the command meets the empty document's host on
    // its way out and is refused.
    session->Send("Page.resetNavigationHistory", nullptr);
  }
}

WindowShell::WindowShell(std::shared_ptr<State> state) : state_(std::move(state)) {}
WindowShell::~WindowShell() = default;

Reply WindowShell::SendCommand(const std::string& method, const boost::json::value& params) {
  return state_->session->SendCommand(method, params);
}

platform::Result<> WindowShell::ShowStartPage() {
  state_->startPageShown = true;
  boost::json::object navigate;
  navigate["url"] = state_->startPage;
  if (Reply reply = SendCommand("Page.navigate", navigate); !reply) {
    // A window closed or ended meanwhile (a stop request) is no failure to show the page.
    if (!state_->session->Gone() && !state_->endRequested) return reply.error();
  }
  return {};
}

void WindowShell::Closed() {
  state_->closed.Wait();
}

std::function<void()> WindowShell::BrowserEnder() const {
  return [state = state_] { state->endBrowser(); };
}

platform::Result<> WindowShell::CloseWindow() {
  state_->endBrowser();
  state_->closed.Wait();
  state_->bridge->FinishCalls(kCallPatience);
  return RemoveProfile(state_->profile, state_->browser);
}

platform::Result<> WindowShell::bindAdapter(const std::string& name, CallAdapter adapter,
                                            CallDispatch dispatch) {
  return state_->bridge->Bind(name, std::move(adapter), dispatch, state_->startPageShown);
}

}  // namespace windowshell
