#include "windowshell/page_bridge.hpp"

#include <atomic>
#include <optional>

#include "windowshell/protocol.hpp"

namespace windowshell {
namespace {

constexpr const char* kRefusedOrigin = "not allowed from this origin";

}  // namespace

PageBridge::PageBridge(std::shared_ptr<PageChannel> session, std::string ownOrigin)
    : session_(std::move(session)), ownOrigin_(std::move(ownOrigin)) {
  static std::atomic<std::uint64_t> windows{0};
  window_ = ++windows;
}

platform::Result<> PageBridge::BindProgressing(const std::string& name,
                                               ProgressingCallAdapter adapter,
                                               CallDispatch dispatch, std::string pageScript) {
  const std::string installer =
      pageScript.empty() ? BindingInstaller(name) : BindingInstaller(name) + ";\n" + pageScript;
  {
    common::MutexLock guard(lock_);
    if (!bound_.try_emplace(name, BoundFunction{std::move(adapter), dispatch, installer}).second)
      return platform::Failed("bind " + name + ": a function is bound under the name already");
  }
  boost::json::object binding;
  binding["name"] = name;
  if (Reply reply = session_->SendCommand("Runtime.addBinding", binding); !reply)
    return reply.error();
  boost::json::object script;
  script["source"] = installer;
  if (Reply reply = session_->SendCommand("Page.addScriptToEvaluateOnNewDocument", script); !reply)
    return reply.error();
  // Documents already there have the raw binding but never ran the new-document script: the
  // installer goes to each of them, and to every document announced from now on.
  std::vector<std::string> documents;
  {
    common::MutexLock guard(lock_);
    installed_.push_back(name);
    for (const auto& [id, context] : contexts_)
      if (context.ownDocument) documents.push_back(context.uniqueId);
  }
  for (const std::string& document : documents) installInto(document, installer);
  return {};
}

void PageBridge::installInto(const std::string& uniqueContextId, const std::string& installers) {
  session_->Send(
      "Runtime.evaluate",
      {{"expression", installers}, {"uniqueContextId", uniqueContextId}, {"returnByValue", true}});
}

void PageBridge::OnPageEvent(const std::string& method, const boost::json::object& params) {
  if (method == "Runtime.bindingCalled")
    onBindingCalled(params);
  else if (method.rfind("Runtime.executionContext", 0) == 0)
    trackContexts(method, params);
}

void PageBridge::trackContexts(const std::string& method, const boost::json::object& params) {
  std::string installers, document;
  {
    common::MutexLock guard(lock_);
    if (method == "Runtime.executionContextCreated") {
      if (const boost::json::object* context = ObjectMember(params, "context")) {
        const boost::json::object* aux = ObjectMember(*context, "auxData");
        const bool isDefault = aux && aux->if_contains("isDefault") &&
                               aux->at("isDefault").is_bool() && aux->at("isDefault").as_bool();
        PageContext& known = contexts_[IntegerMember(*context, "id")];
        known = {TextMember(*context, "origin"), TextMember(*context, "uniqueId"),
                 isDefault && TextMember(*context, "origin") == ownOrigin_};
        // A document that came before its new-document scripts (one that loaded while the start
        // page was believed held, say) would keep the raw bindings: the installers run in every
        // document of the application, and leave one that has them as it is.
        if (known.ownDocument && !known.uniqueId.empty()) {
          for (const std::string& name : installed_)
            installers += bound_.at(name).installer + ";\n";
          document = known.uniqueId;
        }
      }
    } else if (method == "Runtime.executionContextDestroyed") {
      contexts_.erase(IntegerMember(params, "executionContextId"));
    } else if (method == "Runtime.executionContextsCleared") {
      contexts_.clear();
    }
  }
  if (!installers.empty()) installInto(document, installers);
}

bool PageBridge::contextAlive(const std::string& uniqueId) {
  common::MutexLock guard(lock_);
  for (const auto& [id, context] : contexts_)
    if (context.uniqueId == uniqueId) return true;
  return false;
}

void PageBridge::onBindingCalled(const boost::json::object& params) {
  const std::int64_t contextId = IntegerMember(params, "executionContextId");
  const std::string name = TextMember(params, "name");
  BoundFunction function;
  PageContext context;
  {
    common::MutexLock guard(lock_);
    const auto it = bound_.find(name);
    if (it == bound_.end()) return;  // the promise never settles
    function = it->second;
    const auto known = contexts_.find(contextId);
    // A context the browser has not announced has no unique id to answer to.
    if (known == contexts_.end() || known->second.uniqueId.empty()) return;
    context = known->second;
  }
  const auto* payload = params.if_contains("payload");
  const std::string_view text = payload && payload->is_string()
                                    ? std::string_view(payload->get_string())
                                    : std::string_view();
  // Whatever function a record names, the call is the binding's: so is its answer.
  {
    common::MutexLock guard(lock_);
    PendingBatch& batch =
        batches_.emplace_back(PendingBatch{name, function, context, CallRecordReader(text), {}});
    if (handingOn_) {
      // Another thread hands on the batches before this one; the message goes once this returns.
      keepUnread(batch);
      return;
    }
    handingOn_ = true;
  }
  handOnRecords(true);
}

void PageBridge::keepUnread(PendingBatch& batch) {
  batch.kept = std::string(batch.records.Unread());
  batch.records = batch.records.ContinuedIn(*batch.kept);
}

void PageBridge::handOnRecords(bool onReader) {
  for (;;) {
    PendingBatch* batch;
    {
      common::MutexLock guard(lock_);
      if (batches_.empty()) {
        handingOn_ = false;
        break;
      }
      batch = &batches_.front();
    }
    CallRecordReader before = batch->records;
    const std::optional<std::string_view> record = batch->records.Next();
    common::MutexLock guard(lock_);
    if (!record) {
      batches_.pop_front();
      continue;
    }
    if (!hasRoom(batch->function.dispatch)) {
      // The pool's next ended call goes on from here. Only the batch the reader has just added
      // may still read the browser's message.
      batch->records = before;
      if (onReader && !batches_.back().kept) keepUnread(batches_.back());
      handingOn_ = false;
      break;
    }
    guard.Unlock();
    runCall(*batch, *record);
  }
  // The reader sends its replies once all that has arrived is handled; another thread at once.
  if (!onReader) SendReplies();
}

PageBridge::PoolLoad* PageBridge::loadOf(CallDispatch dispatch) {
  switch (dispatch) {
    case CallDispatch::Immediate:
      return nullptr;
    case CallDispatch::Blocking:
    case CallDispatch::BlockingInOrderPerName:
      return &blockingLoad_;
    case CallDispatch::LongRunning:
      return &longRunningLoad_;
  }
  return nullptr;
}

bool PageBridge::hasRoom(CallDispatch dispatch) {
  const PoolLoad* load = loadOf(dispatch);
  return !load || load->calls == 0 ||
         (load->calls < kPoolCallsHeld && load->recordBytes < kPoolRecordBytesHeld);
}

void PageBridge::runCall(const PendingBatch& batch, std::string_view recordText) {
  const BoundFunction& function = batch.function;
  CallRecord record = DecodeCallRecord(recordText);
  const bool fromReader = function.dispatch == CallDispatch::Immediate;
  // The entry a call of a named entry works on: its first argument, read as a text is.
  std::optional<std::string> entry;
  if (function.dispatch == CallDispatch::BlockingInOrderPerName && record.args &&
      !record.args->empty()) {
    const boost::json::value& first = record.args->front();
    if (first.is_string()) entry = std::string(first.get_string());
    if (first.is_null()) entry = std::string();
  }
  auto answer = [self = shared_from_this(), name = batch.name, record = std::move(record),
                 adapter = function.adapter, context = batch.context, fromReader] {
    const CallProgress progress{
        [&self, &context, fromReader](std::string statement) {
          self->queueReply({context.uniqueId, std::move(statement)}, !fromReader);
        },
        self->window_};
    const CallResult result = context.origin != self->ownOrigin_ ? platform::Failed(kRefusedOrigin)
                              : !record.args                     ? record.args.error()
                                                                 : adapter(*record.args, progress);
    self->queueReply({context.uniqueId, SettleCall(name, record.seq, result)}, !fromReader);
  };
  if (function.dispatch == CallDispatch::Immediate) return answer();
  const std::size_t bytes = recordText.size();
  {
    common::MutexLock guard(lock_);
    PoolLoad& load = *loadOf(function.dispatch);
    ++load.calls;
    load.recordBytes += bytes;
  }
  // Once a call has ended, the records that waited for its room are handed on.
  auto run = [self = shared_from_this(), answer = std::move(answer), dispatch = function.dispatch,
              bytes] {
    answer();
    {
      common::MutexLock guard(self->lock_);
      PoolLoad& load = *self->loadOf(dispatch);
      --load.calls;
      load.recordBytes -= bytes;
      if (self->handingOn_ || self->batches_.empty()) return;
      self->handingOn_ = true;
    }
    self->handOnRecords(false);
  };
  switch (function.dispatch) {
    case CallDispatch::Immediate:
      break;
    case CallDispatch::Blocking:
      return blockingCalls_.Post(std::move(run));
    case CallDispatch::BlockingInOrderPerName:
      if (entry) return postInOrder(*entry, std::move(run));
      return blockingCalls_.Post(std::move(run));
    case CallDispatch::LongRunning:
      return longRunningCalls_.Post(std::move(run));
  }
}

void PageBridge::postInOrder(const std::string& name, std::function<void()> run) {
  {
    common::MutexLock guard(lock_);
    const auto [queue, first] = inOrder_.try_emplace(name);
    queue->second.push_back(std::move(run));
    if (!first) return;  // the name's runner takes it in its turn
  }
  blockingCalls_.Post([self = shared_from_this(), name] { self->runInOrder(name); });
}

void PageBridge::runInOrder(const std::string& name) {
  for (;;) {
    std::function<void()> next;
    {
      common::MutexLock guard(lock_);
      const auto queue = inOrder_.find(name);
      if (queue->second.empty()) {
        inOrder_.erase(queue);
        return;
      }
      next = std::move(queue->second.front());
      queue->second.pop_front();
    }
    next();
  }
}

void PageBridge::queueReply(PendingReply reply, bool sendNow) {
  {
    common::MutexLock guard(lock_);
    // Replies beyond the bound wait until those before them have been taken to be sent.
    while (replyBytes_ >= kReplyBytesHeld) {
      if (flushingReplies_) {
        repliesTaken_.Wait(guard);
        continue;
      }
      guard.Unlock();
      SendReplies();
      guard.Lock();
    }
    replyBytes_ += reply.settleCall.size();
    replies_.push_back(std::move(reply));
    if (!sendNow) return;
  }
  SendReplies();
}

void PageBridge::SendReplies() {
  {
    common::MutexLock guard(lock_);
    // Whoever is sending already takes these too.
    if (flushingReplies_ || replies_.empty()) return;
    flushingReplies_ = true;
  }
  for (;;) {
    std::vector<PendingReply> batch;
    {
      common::MutexLock guard(lock_);
      if (replies_.empty()) {
        flushingReplies_ = false;
        return;
      }
      batch.swap(replies_);
      replyBytes_ = 0;
      repliesTaken_.NotifyAll();
    }
    // One script per context, settling its calls in the order they were answered. A reply for a
    // context that has gone is dropped: its numeric id may already belong to another document.
    std::vector<bool> sent(batch.size(), false);
    for (size_t first = 0; first < batch.size(); ++first) {
      if (sent[first]) continue;
      const std::string& target = batch[first].uniqueContextId;
      std::string calls;
      const auto send = [&] {
        if (contextAlive(target))
          session_->Send("Runtime.evaluate",
                         {{"expression", SettlingScript(calls)}, {"uniqueContextId", target}});
        calls.clear();
      };
      for (size_t i = first; i < batch.size(); ++i) {
        if (sent[i] || batch[i].uniqueContextId != target) continue;
        sent[i] = true;
        if (!calls.empty() && calls.size() + batch[i].settleCall.size() > kMaxReplyBytes) send();
        calls += batch[i].settleCall;
      }
      send();
    }
  }
}

void PageBridge::FinishCalls(std::chrono::milliseconds patience) {
  blockingCalls_.Finish(patience);
  longRunningCalls_.Finish(patience);
}

std::shared_ptr<PageBridge> PageBridge::ForAnotherPage(std::shared_ptr<PageChannel> session) {
  std::map<std::string, BoundFunction> bound;
  std::vector<std::string> installed;
  {
    common::MutexLock guard(lock_);
    bound = bound_;
    installed = installed_;
  }
  for (const auto& [name, function] : bound) {
    session->Send("Runtime.addBinding", {{"name", name}});
    session->Send("Page.addScriptToEvaluateOnNewDocument", {{"source", function.installer}});
  }
  auto other = std::make_shared<PageBridge>(std::move(session), ownOrigin_);
  {
    common::MutexLock guard(other->lock_);
    other->bound_ = std::move(bound);
    other->installed_ = std::move(installed);
  }
  return other;
}

}  // namespace windowshell
