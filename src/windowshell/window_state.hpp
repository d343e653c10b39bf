// The window: the browser process and its profile, the opening and the closing, and the way from
// the empty first document to the start page. The DevTools session and the page bridge it holds
// are owners of their own.
//
// Threads: the opening thread fills it in; then the holder of the WindowShell calls into it, the
// watcher thread waits for the browser's exit, the session's reading thread hands it the
// browser's and the page's events, and a stop request may end the browser from any thread.
#pragma once

#include <boost/json/object.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.hpp"
#include "windowshell/devtools_session.hpp"
#include "windowshell/page_bridge.hpp"
#include "windowshell/profile.hpp"
#include "windowshell/window_shell.hpp"

namespace windowshell {

// What the window shows until the start page loads. Chromium makes no app window of about:blank;
// of a data address it does.
constexpr const char* kEmptyDocument = "data:text/html,";

// A one-time broadcast: every wait returns once it has fired.
class ClosedSignal {
 public:
  void Fire() {
    std::lock_guard guard(lock_);
    fired_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return fired_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool fired_ = false;
};

struct WindowShell::State : std::enable_shared_from_this<WindowShell::State> {
  Profile profile;
  std::string startPage;
  // Set once the start page has been asked for: functions bound before it reach its first
  // document through the new-document script alone.
  std::atomic<bool> startPageShown{false};
  bool startPageCommitted = false;  // by the reading thread
  std::atomic<bool> emptyDocumentForgotten{false};
  std::atomic<bool> endRequested{false};  // the browser is being ended from this side
  ClosedSignal closed;

  // Held while the browser is started, ended or collected, never while waiting.
  std::mutex processLock;
  platform::Process browser;  // Collect and Terminate under processLock once the watcher runs
  bool interrupted = false;   // guarded by processLock: a stop request came while opening
  // Set with the browser, under processLock; the bridge once the session is attached.
  std::shared_ptr<DevToolsSession> session;
  std::shared_ptr<PageBridge> bridge;

  void startWatcher();
  void endBrowser();
  // The browser's events: the page target's end ends the browser and the reading.
  bool onBrowserEvent(const std::string& method, const boost::json::object& params);
  // The page's events the window itself takes: its console output and its navigations.
  void onPageEvent(const std::string& method, const boost::json::object& params,
                   const std::string& text);
  // Drops the empty document from the window's history once the start page has replaced it and
  // loaded, so going back never shows it.
  void forgetEmptyDocument(const std::string& method, const boost::json::object& params);
};

}  // namespace windowshell
