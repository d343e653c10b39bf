#include <boost/json/serialize.hpp>

#include <chrono>

#include "platform/platform.hpp"
#include "windowshell/window_state.hpp"

namespace windowshell {
namespace {

// Once the window has gone, each pool of page calls in turn waits this long for its calls at most.
constexpr auto kCallPatience = std::chrono::seconds(5);
// How long a browser with a kept profile may take to shut down by itself before it is ended.
constexpr auto kKeptProfilePatience = std::chrono::seconds(10);

}  // namespace

void WindowShell::State::releaseStartPage(const std::string& logged) {
  if (!startPageReleased.Fire()) return;
  if (!logged.empty()) platform::LogLine(logged);
  startPageHold->Release();
}

void WindowShell::State::startStartPageCap() {
  // The cap owns a share of the window's state until the start page is released, by it or by
  // anything else.
  platform::StartThread([self = shared_from_this()] {
    if (!self->startPageReleased.WaitFor(kStartPageCap))
      self->releaseStartPage("start page released after " + std::to_string(kStartPageCap.count()) +
                             " s: its functions were not all bound yet");
  });
}

void WindowShell::State::startWatcher() {
  // The watcher owns a share of the window's state, so it may outlive the window's holder; it
  // ends once the browser has exited and been collected.
  platform::StartThread([self = shared_from_this()] {
    self->browser.WaitForExit();
    self->releaseStartPage();
    {
      std::lock_guard guard(self->processLock);
      self->browser.Collect();
    }
    self->session->FailWaiting();
    self->closed.Fire();
  });
}

void WindowShell::State::endBrowser() {
  releaseStartPage();
  {
    std::lock_guard guard(processLock);
    if (session) session->Close();
    if (temporaryProfile) {
      browser.Terminate();  // nothing once collected
      return;
    }
  }
  // A kept profile is written as the browser shuts down (the page's storage among it): told to
  // close, the browser gets a moment to end by itself. The waiter owns a share of the state.
  platform::StartThread([self = shared_from_this()] {
    if (self->closed.WaitFor(kKeptProfilePatience)) return;
    std::lock_guard guard(self->processLock);
    self->browser.Terminate();
  });
}

bool WindowShell::State::onBrowserEvent(const std::string& method,
                                        const boost::json::object& params) {
  if (method == "Target.attachedToTarget") {
    others->OnPageAttached(params);
    return true;
  }
  if (method == "Fetch.requestPaused") {
    others->OnRequestPaused(params);
    return true;
  }
  if (method != "Target.targetDestroyed") return true;
  const std::string targetId = TextMember(params, "targetId");
  if (targetId != session->TargetId()) {
    others->OnPageGone(targetId);
    return true;
  }
  endBrowser();
  return false;
}

WindowShell::WindowShell(std::shared_ptr<State> state) : state_(std::move(state)) {}
WindowShell::~WindowShell() = default;

Reply WindowShell::SendCommand(const std::string& method, const boost::json::value& params) {
  return state_->session->SendCommand(method, params);
}

void WindowShell::ShowStartPage() {
  state_->releaseStartPage();
}

void WindowShell::Closed() {
  state_->closed.Wait();
}

std::int64_t WindowShell::BrowserProcessId() const {
  std::lock_guard guard(state_->processLock);
  return state_->browser.Id();
}

std::function<void()> WindowShell::BrowserEnder() const {
  return [state = state_] { state->endBrowser(); };
}

platform::Result<> WindowShell::CloseWindow() {
  state_->endBrowser();
  state_->closed.Wait();
  state_->bridge->FinishCalls(kCallPatience);
  state_->others->FinishCalls(kCallPatience);
  if (!state_->temporaryProfile) {
    // The application's own profile stays; its browser's helpers finish writing it first.
    AwaitProfileWriters(state_->browser);
    return {};
  }
  return RemoveProfile(state_->profile, state_->browser);
}

platform::Result<> WindowShell::bindAdapter(const std::string& name, CallAdapter adapter,
                                            CallDispatch dispatch) {
  return BindProgressingFunction(
      name,
      [adapter = std::move(adapter)](const boost::json::array& args, const CallProgress&) {
        return adapter(args);
      },
      dispatch);
}

platform::Result<> WindowShell::BindProgressingFunction(const std::string& name,
                                                        ProgressingCallAdapter adapter,
                                                        CallDispatch dispatch,
                                                        std::string pageScript) {
  platform::Result<> bound =
      state_->bridge->BindProgressing(name, std::move(adapter), dispatch, std::move(pageScript));
  // A function that cannot be bound holds up the page no longer; those bound after it reach the
  // page as it loads.
  if (!bound) state_->releaseStartPage();
  return bound;
}

}  // namespace windowshell
