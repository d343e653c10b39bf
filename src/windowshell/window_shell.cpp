/*
 * Joins the parts of an open app window behind one object, passing each call on to the part that
 * does the work. Functions are bound through the bridge while the start page is held, and
 * ShowStartPage then lets it load. CloseWindow has a fixed order: the browser goes first, then the
 * page calls, then the profile.
 */
#include "windowshell/window_shell.hpp"

#include <chrono>

#include "windowshell/browser_process.hpp"
#include "windowshell/devtools_session.hpp"
#include "windowshell/other_windows.hpp"
#include "windowshell/page_bridge.hpp"
#include "windowshell/window_placer.hpp"

namespace windowshell {
namespace {

// Once the window has gone, each pool of page calls in turn waits this long for its calls at most.
constexpr auto kCallPatience = std::chrono::seconds(5);

}  // namespace

WindowShell::WindowShell(Parts parts)
    : browser_(std::move(parts.browser)),
      startPage_(std::move(parts.startPage)),
      session_(std::move(parts.session)),
      bridge_(std::move(parts.bridge)),
      others_(std::move(parts.others)),
      placer_(std::move(parts.placer)) {}

WindowShell::~WindowShell() = default;

Reply WindowShell::SendCommand(const std::string& method, const boost::json::value& params) {
  return session_->SendCommand(method, params);
}

void WindowShell::ShowStartPage() {
  startPage_->Release();
}

void WindowShell::Closed() {
  browser_->WaitClosed();
}

std::int64_t WindowShell::BrowserProcessId() const {
  return browser_->Id();
}

std::function<void()> WindowShell::BrowserEnder() const {
  // Holds a share of the browser rather than of this object, so it can still be called after the
  // WindowShell is destroyed.
  return [browser = browser_] { browser->End(); };
}

std::function<void()> WindowShell::Reloader() const {
  return [browser = browser_, session = session_, others = others_] {
    // A wait of zero only asks whether the browser has already closed.
    if (browser->WaitClosedFor(std::chrono::milliseconds(0))) return;
    session->Send("Page.reload", {{"ignoreCache", true}});
    others->ReloadAll();
  };
}

// The profile is let go of last, once the browser that uses it has exited. The two waits for calls
// follow one another, so they can add up to 10 seconds. The result tells only how letting go of
// the profile went.
platform::Result<> WindowShell::CloseWindow() {
  browser_->End();
  browser_->WaitClosed();
  bridge_->FinishCalls(kCallPatience);
  others_->FinishCalls(kCallPatience);
  return browser_->LetGoOfProfile();
}

platform::Result<> WindowShell::BringToFront() {
  return placer_->BringToFront();
}

void WindowShell::FollowPlace() {
  placer_->Follow(browser_);
}

std::optional<WindowPlace> WindowShell::LastPlace() const {
  return placer_->LastPlace();
}

platform::Result<> WindowShell::bindAdapter(const std::string& name, CallAdapter adapter,
                                            CallDispatch dispatch) {
  // The wrapper drops the progress argument, so plain functions share the one binding path and its
  // release of the start page on failure.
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
      bridge_->BindProgressing(name, std::move(adapter), dispatch, std::move(pageScript));
  // A function that cannot be bound holds up the page no longer; those bound after it reach the
  // page as it loads.
  if (!bound) startPage_->Release();
  return bound;
}

}  // namespace windowshell
