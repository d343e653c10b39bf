// The page bridge: the native functions bound into the page and every call of them, from the
// browser's binding event through the call's records and the function's run to the settle
// statement that answers it, sent back in one script per document with the others ready then.
//
// Memory follows what runs, not what the page sends: a binding call's records are read one at a
// time and handed on in order of arrival while the pools have room (kPoolCallsHeld calls or
// kPoolRecordBytesHeld of their records handed to a pool and not ended); the rest of the batch, and
// any binding call after it, waits as the text the browser sent. Once kReplyBytesHeld of replies
// wait, they leave before another is added, also in the middle of a batch.
//
// Threads: Bind is called by the window's holder; OnPageEvent and SendReplies run on the session's
// reading thread. A call runs on the reading thread (Immediate) or on one of the bridge's pools,
// whose threads send their own replies. Records waiting for room are handed on by the pool thread
// whose call ended. The bridge owns its two pools; FinishCalls, once the window has gone, is their
// end: a call still running when the patience has run out is left to the end of the process.
#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/thread_annotations.hpp"
#include "platform/result.hpp"
#include "windowshell/page_channel.hpp"
#include "windowshell/page_scripts.hpp"
#include "windowshell/worker_pool.hpp"

namespace windowshell {

// Calls handed to each pool and not ended yet, and the bytes of their records, beyond which the
// next record waits; one record is always let through.
constexpr std::size_t kPoolCallsHeld = 1024;
constexpr std::size_t kPoolRecordBytesHeld = 16 * 1024 * 1024;
// The replies that may wait to leave together; a reply beyond them waits until they have been taken
// to be sent.
constexpr std::size_t kReplyBytesHeld = 1024 * 1024;

class PageBridge : public std::enable_shared_from_this<PageBridge> {
 public:
  // Calls are accepted only from script contexts of the origin given.
  PageBridge(std::shared_ptr<PageChannel> session, std::string ownOrigin);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Binds the function under the name for every later document and into the application's
  // documents already there; its calls may send statements to their page before they settle, and
  // the page's script, when given, runs after the function's installer wherever that runs.
  // A name bound already is refused.
  platform::Result<> BindProgressing(const std::string& name, ProgressingCallAdapter adapter,
                                     CallDispatch dispatch, std::string pageScript = {});

  // The page's binding calls and the comings and goings of its script contexts.
  void OnPageEvent(const std::string& method, const boost::json::object& params);
  // Sends the replies that are ready, one script per document.
  void SendReplies();

  // Lets calls under way finish, within the patience, once the window has gone.
  void FinishCalls(std::chrono::milliseconds patience);

  // A bridge of the same origin for another page, with the functions bound here: their bindings
  // and new-document scripts are sent through the page's session, in order and without waiting,
  // for a page that waits to run until told.
  std::shared_ptr<PageBridge> ForAnotherPage(std::shared_ptr<PageChannel> session);

 private:
  // A script context of the page as the browser announced it. Its numeric id may be given again to
  // a later context, even of another origin; its unique id never is.
  struct PageContext {
    std::string origin;
    std::string uniqueId;
    bool ownDocument = false;  // the main world of a document of the application's origin
  };
  struct BoundFunction {
    ProgressingCallAdapter adapter;
    CallDispatch dispatch = CallDispatch::Blocking;
    std::string installer;  // the function's installer and the page's script after it
  };
  struct PendingReply {
    std::string uniqueContextId;
    std::string settleCall;
  };
  // The records of a binding call not handed on yet, and what they are calls of.
  struct PendingBatch {
    std::string name;
    BoundFunction function;
    PageContext context;
    CallRecordReader records;
    // The unread records' text, once it has to outlive the browser's message.
    std::optional<std::string> kept;
  };
  // What one pool holds of the calls handed to it.
  struct PoolLoad {
    std::size_t calls = 0;
    std::size_t recordBytes = 0;
  };

  // Tracks the page's script contexts; a new document of the application gets the installers of
  // the functions bound so far.
  void trackContexts(const std::string& method, const boost::json::object& params);
  // Runs the installers in the context, without waiting for the outcome.
  void installInto(const std::string& uniqueContextId, const std::string& installers);
  // Runs each record of the call as a call of the function bound under the binding's name.
  void onBindingCalled(const boost::json::object& params);
  // Copies the batch's unread records out of the browser's message.
  static void keepUnread(PendingBatch& batch);
  // Hands on waiting records while the pools have room; run by one thread at a time.
  void handOnRecords(bool onReader);
  // The load of the pool the dispatch posts to; none for calls answered at once.
  PoolLoad* loadOf(CallDispatch dispatch) REQUIRES(lock_);
  bool hasRoom(CallDispatch dispatch) REQUIRES(lock_);
  void runCall(const PendingBatch& batch, std::string_view record);
  // Queues a reply; the reader's replies wait until it has read all that has arrived, the others
  // leave at once. Once kReplyBytesHeld wait, the reply first sends them or waits until they are
  // taken to be sent.
  void queueReply(PendingReply reply, bool sendNow);
  bool contextAlive(const std::string& uniqueId);
  // Runs the call after those of the same name that came before it, on the blocking pool.
  void postInOrder(const std::string& name, std::function<void()> run);
  void runInOrder(const std::string& name);

  const std::shared_ptr<PageChannel> session_;
  const std::string ownOrigin_;
  // The window's number, which its calls carry: each bridge serves one app window.
  std::uint64_t window_ = 0;

  // Held for a single lookup, insertion or removal, never while a call runs or while sending.
  common::Mutex lock_;
  std::map<std::string, BoundFunction> bound_ GUARDED_BY(lock_);
  // The names whose binding and new-document script are in place, in binding order.
  std::vector<std::string> installed_ GUARDED_BY(lock_);
  std::map<std::int64_t, PageContext> contexts_ GUARDED_BY(lock_);
  std::vector<PendingReply> replies_ GUARDED_BY(lock_);
  std::size_t replyBytes_ GUARDED_BY(lock_) = 0;  // of replies_
  common::CondVar repliesTaken_;                  // replies_ taken to be sent
  bool flushingReplies_ GUARDED_BY(lock_) = false;
  // Binding calls in order of arrival; the front one's records are read by the thread handing on.
  std::deque<PendingBatch> batches_ GUARDED_BY(lock_);
  bool handingOn_ GUARDED_BY(lock_) = false;
  PoolLoad blockingLoad_ GUARDED_BY(lock_), longRunningLoad_ GUARDED_BY(lock_);
  // The calls of each name that runs in order and has one running: those still to run, in order.
  std::map<std::string, std::deque<std::function<void()>>> inOrder_ GUARDED_BY(lock_);

  // Four calls that block run at a time, and up to 64 long-running ones; the rest wait their turn.
  WorkerPool blockingCalls_{4};
  WorkerPool longRunningCalls_{64};
};

}  // namespace windowshell
