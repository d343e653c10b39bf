// The state of an open window, shared by its tasks: the reader, the process watcher, the calls
// from the page, and whoever holds the window.
#pragma once

#include <boost/json/object.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "windowshell/devtools_connection.hpp"
#include "windowshell/window_shell.hpp"

namespace windowshell {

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
  int pid = -1;
  std::mutex processLock;
  bool collected = false;  // guarded by processLock
  std::string profile;
  bool temporaryProfile = false;
  std::string ownOrigin;
  std::string targetId;
  std::string sessionId;
  std::atomic<std::int64_t> counter{3};
  std::int64_t windowId = 0;
  ClosedSignal closed;

  // The window's one lock: held for a single lookup, insertion or removal, never while sending,
  // reading or waiting.
  std::mutex lock;
  bool gone = false;
  std::map<std::int64_t, std::promise<Reply>> waiting;
  std::map<std::string, CallAdapter> bound;
  std::map<std::int64_t, std::string> contextOrigins;

  // Declared last so it is closed first, before anything its reader touches.
  std::unique_ptr<DevToolsConnection> connection;

  void startWatcher();
  // Once the browser has gone no reply can come: commands still waiting, and any sent later, fail.
  void failWaitingCommands();
  void endBrowser();
  Reply sendCommand(const std::string& method, const boost::json::value& params);
  // The reader: one message at a time, in order of arrival. False stops reading.
  bool onMessage(const std::string& text);
  void onPageMessage(const std::string& text);
  // Keeps the origin of each script context, so calls can be checked against it.
  void trackContexts(const std::string& method, const boost::json::object& params);
  void onBindingCalled(const boost::json::object& params);
  // The origin of a script context the events have not told of (yet), asked of the context
  // itself; its location cannot be changed by its scripts.
  std::string askOrigin(std::int64_t contextId);
};

// Removes a profile directory once the browser's process group has ended, waiting a few seconds
// at most for helper processes that still write in it.
Outcome RemoveProfile(const std::string& profile, int browser);

}  // namespace windowshell
