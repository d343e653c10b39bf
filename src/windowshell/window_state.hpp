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
#include <vector>

#include "platform/platform.hpp"
#include "windowshell/devtools_pipe.hpp"
#include "windowshell/window_shell.hpp"
#include "windowshell/worker_pool.hpp"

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

// A script context of the page as the browser announced it. Its numeric id may be given again to a
// later context, even of another origin; its unique id never is.
struct PageContext {
  std::string origin;
  std::string uniqueId;
};

struct BoundFunction {
  CallAdapter adapter;
  CallDispatch dispatch = CallDispatch::Blocking;
};

struct WindowShell::State : std::enable_shared_from_this<WindowShell::State> {
  std::string profile;
  std::string startPage;
  std::string ownOrigin;
  // Set once the start page has been asked for: functions bound before it reach its first
  // document through the new-document script alone.
  std::atomic<bool> startPageShown{false};
  bool startPageCommitted = false;  // by the reader
  std::atomic<bool> emptyDocumentForgotten{false};
  std::string targetId;
  std::string sessionId;
  std::atomic<std::int64_t> counter{kFirstPageCommandId};
  ClosedSignal closed;

  // The browser process and its channel, as far as they have been started.
  std::mutex processLock;
  platform::Process browser;  // Collect and Terminate under processLock once the watcher runs
  bool interrupted = false;   // guarded by processLock: a stop request came while opening
  std::atomic<bool> endRequested{false};  // the browser is being ended from this side
  std::unique_ptr<DevToolsPipe> pipe;

  // The window's one lock: held for a single lookup, insertion or removal, never while sending,
  // reading or waiting.
  std::mutex lock;
  bool gone = false;
  std::map<std::int64_t, std::promise<Reply>> waiting;
  std::map<std::string, BoundFunction> bound;
  std::map<std::int64_t, PageContext> contexts;

  // Replies to calls, sent together when several are ready at once: one script per document.
  struct PendingReply {
    std::string uniqueContextId;
    std::string settleCall;
  };
  std::mutex replyLock;
  std::vector<PendingReply> replies;  // guarded by replyLock
  bool flushingReplies = false;       // guarded by replyLock

  WorkerPool blockingCalls{4};
  WorkerPool longRunningCalls{64};

  void startWatcher();
  // Once the browser has gone no reply can come: commands still waiting, and any sent later, fail.
  void failWaitingCommands();
  void endBrowser();
  Reply sendCommand(const std::string& method, const boost::json::value& params);
  // Sends a page-session command whose reply nobody waits for.
  void sendWithoutReply(const std::string& method, const boost::json::value& params);
  // The reader: one message at a time, in order of arrival. False stops reading.
  bool onMessage(const std::string& text);
  void onPageMessage(const boost::json::object& message, const std::string& text);
  // Keeps the origin and unique id of each script context, so calls can be checked against it
  // and replies reach only the context that made them.
  void trackContexts(const std::string& method, const boost::json::object& params);
  // Runs each record of the call as a call of its own.
  void onBindingCalled(const boost::json::object& params);
  void runCall(const BoundFunction& function, const PageContext& context, CallRecord record);
  // Queues a reply; the reader's replies wait until it has read all that has arrived, the others
  // leave at once.
  void queueReply(PendingReply reply, bool sendNow);
  void sendReplies();
  bool contextAlive(const std::string& uniqueId);
  // Drops the empty document from the window's history once the start page has replaced it and
  // loaded, so going back never shows it.
  void forgetEmptyDocument(const std::string& method, const boost::json::object& params);
  // Lets calls under way finish, within limits, once the window has gone.
  void finishCalls();
};

// Removes a profile directory once the browser's process group has ended, waiting a few seconds
// at most for helper processes that still write in it.
platform::Result<> RemoveProfile(const std::string& profile, const platform::Process& browser);

}  // namespace windowshell
