// The page bridge: the native functions bound into the page and every call of them, from the
// browser's binding event through the call's records and the function's run to the settle
// statement that answers it, sent back in one script per document with the others ready then.
//
// Threads: Bind is called by the window's holder; OnPageEvent and SendReplies run on the session's
// reading thread. A call runs on the reading thread (Immediate) or on one of the bridge's pools,
// whose threads send their own replies. The bridge owns its two pools; FinishCalls, once the
// window has gone, is their end: a call still running when the patience has run out is left to
// the end of the process.
#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "windowshell/devtools_session.hpp"
#include "windowshell/page_scripts.hpp"
#include "windowshell/worker_pool.hpp"

namespace windowshell {

class PageBridge : public std::enable_shared_from_this<PageBridge> {
 public:
  // Calls are accepted only from script contexts of the origin given.
  PageBridge(std::shared_ptr<DevToolsSession> session, std::string ownOrigin);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Binds the function under the name for every later document, and into the current one too once
  // the start page has been released (before that it reaches the start page's first document
  // through the new-document script alone). Binding a name again replaces its function.
  platform::Result<> Bind(const std::string& name, CallAdapter adapter, CallDispatch dispatch,
                          bool startPageReleased);

  // The page's binding calls and the comings and goings of its script contexts.
  void OnPageEvent(const std::string& method, const boost::json::object& params);
  // Sends the replies that are ready, one script per document.
  void SendReplies();

  // Lets calls under way finish, within the patience, once the window has gone.
  void FinishCalls(std::chrono::milliseconds patience);

  // A bridge of the same origin for another page, with the functions bound here: their bindings
  // and new-document scripts are sent through the page's session, in order and without waiting,
  // for a page that waits to run until told.
  std::shared_ptr<PageBridge> ForAnotherPage(std::shared_ptr<DevToolsSession> session);

 private:
  // A script context of the page as the browser announced it. Its numeric id may be given again to
  // a later context, even of another origin; its unique id never is.
  struct PageContext {
    std::string origin;
    std::string uniqueId;
  };
  struct BoundFunction {
    CallAdapter adapter;
    CallDispatch dispatch = CallDispatch::Blocking;
  };
  struct PendingReply {
    std::string uniqueContextId;
    std::string settleCall;
  };

  void trackContexts(const std::string& method, const boost::json::object& params);
  // Runs each record of the call as a call of the function bound under the binding's name.
  void onBindingCalled(const boost::json::object& params);
  void runCall(const std::string& name, const BoundFunction& function, const PageContext& context,
               CallRecord record);
  // Queues a reply; the reader's replies wait until it has read all that has arrived, the others
  // leave at once.
  void queueReply(PendingReply reply, bool sendNow);
  bool contextAlive(const std::string& uniqueId);
  // Runs the call after those of the same name that came before it, on the blocking pool.
  void postInOrder(const std::string& name, std::function<void()> run);
  void runInOrder(const std::string& name);

  const std::shared_ptr<DevToolsSession> session_;
  const std::string ownOrigin_;

  // Held for a single lookup, insertion or removal, never while a call runs or while sending.
  std::mutex lock_;
  std::map<std::string, BoundFunction> bound_;    // guarded by lock_
  std::map<std::int64_t, PageContext> contexts_;  // guarded by lock_
  std::vector<PendingReply> replies_;             // guarded by lock_
  bool flushingReplies_ = false;                  // guarded by lock_
  // The calls of each name that runs in order and has one running: those still to run, in order.
  std::map<std::string, std::deque<std::function<void()>>> inOrder_;  // guarded by lock_

  // Four calls that block run at a time, and up to 64 long-running ones; the rest wait their turn.
  WorkerPool blockingCalls_{4};
  WorkerPool longRunningCalls_{64};
};

}  // namespace windowshell
