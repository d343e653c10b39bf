#include <boost/json/serialize.hpp>

#include <chrono>
#include <thread>

#include "common/json_text.hpp"
#include "platform/platform.hpp"
#include "windowshell/window_state.hpp"

namespace windowshell {
namespace {

constexpr const char* kRefusedOrigin = "not allowed from this origin";
// Helper processes may write into the profile for a moment after the browser has gone.
constexpr auto kProfileRemovalPatience = std::chrono::seconds(5);
// Calls still running when the window has gone get this long to finish before the launcher goes.
constexpr auto kCallPatience = std::chrono::seconds(5);

}  // namespace

platform::Result<> RemoveProfile(const std::string& profile, const platform::Process& browser) {
  const auto deadline = std::chrono::steady_clock::now() + kProfileRemovalPatience;
  // The browser's helpers outlive it by a moment and may still write into the profile.
  if (browser) browser.WaitForGroupToEnd(kProfileRemovalPatience);
  for (;;) {
    platform::Result<> removed = platform::RemoveTree(profile);
    if (removed || removed.error().system.IsNotFound()) return {};
    if (std::chrono::steady_clock::now() >= deadline) return removed;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void WindowShell::State::startWatcher() {
  // The watcher owns a share of the window's state, so it may outlive the window's holder; it
  // ends once the browser has exited and been collected.
  std::thread([self = shared_from_this()] {
    self->browser.WaitForExit();
    {
      std::lock_guard guard(self->processLock);
      self->browser.Collect();
    }
    self->failWaitingCommands();
    self->closed.Fire();
  }).detach();
}

void WindowShell::State::failWaitingCommands() {
  std::map<std::int64_t, std::promise<Reply>> orphaned;
  {
    std::lock_guard guard(lock);
    gone = true;
    orphaned.swap(waiting);
  }
  for (auto& [id, slot] : orphaned) slot.set_value(platform::Failed("browser has exited"));
}

void WindowShell::State::endBrowser() {
  endRequested = true;
  std::lock_guard guard(processLock);
  if (pipe) pipe->Close();
  browser.Terminate();  // nothing once collected
}

Reply WindowShell::State::sendCommand(const std::string& method, const boost::json::value& params) {
  const std::int64_t id = counter++;
  std::future<Reply> reply;
  {
    std::lock_guard guard(lock);
    if (gone) return platform::Failed("browser has exited");
    reply = waiting[id].get_future();
  }
  if (platform::Result<> sent = pipe->Send(CommandJson(id, method, params, sessionId)); !sent) {
    std::lock_guard guard(lock);
    waiting.erase(id);
    return sent.error();
  }
  return reply.get();
}

void WindowShell::State::sendWithoutReply(const std::string& method,
                                          const boost::json::value& params) {
  pipe->Send(CommandJson(counter++, method, params, sessionId));
}

bool WindowShell::State::onMessage(const std::string& text) {
  const auto message = ReadMessage(text);
  if (!message) return false;
  const std::string session = TextMember(*message, "sessionId");
  if (!session.empty()) {
    // Targets the page opens (frames of other sites, workers) have sessions of their own.
    if (session == sessionId) onPageMessage(*message, text);
    return true;
  }
  const boost::json::object* params = ObjectMember(*message, "params");
  if (TextMember(*message, "method") == "Target.targetDestroyed" && params &&
      TextMember(*params, "targetId") == targetId) {
    endBrowser();
    return false;
  }
  return true;
}

void WindowShell::State::onPageMessage(const boost::json::object& message,
                                       const std::string& text) {
  const std::int64_t id = IntegerMember(message, "id");
  const std::string method = TextMember(message, "method");
  static const boost::json::object kNoParams;
  const boost::json::object* params = ObjectMember(message, "params");
  if (!params) params = &kNoParams;
  if ((id == 0 && method == "Runtime.consoleAPICalled") || method == "Runtime.exceptionThrown") {
    platform::LogLine(WithoutSessionId(text, sessionId));
  } else if (id == 0 && method == "Runtime.bindingCalled") {
    onBindingCalled(*params);
  } else if (id == 0 && method.rfind("Runtime.executionContext", 0) == 0) {
    trackContexts(method, *params);
  } else if (id == 0 && (method == "Page.frameNavigated" || method == "Page.loadEventFired")) {
    forgetEmptyDocument(method, *params);
  } else if (!message.contains("method")) {
    std::promise<Reply> slot;
    {
      std::lock_guard guard(lock);
      const auto it = waiting.find(id);
      if (it == waiting.end()) return;
      slot = std::move(it->second);
      waiting.erase(it);
    }
    slot.set_value(ReplyOf(message));
  }
}

void WindowShell::State::trackContexts(const std::string& method,
                                       const boost::json::object& params) {
  std::lock_guard guard(lock);
  if (method == "Runtime.executionContextCreated") {
    if (const boost::json::object* context = ObjectMember(params, "context"))
      contexts[IntegerMember(*context, "id")] = {TextMember(*context, "origin"),
                                                 TextMember(*context, "uniqueId")};
  } else if (method == "Runtime.executionContextDestroyed") {
    contexts.erase(IntegerMember(params, "executionContextId"));
  } else if (method == "Runtime.executionContextsCleared") {
    contexts.clear();
  }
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
    sendWithoutReply("Page.resetNavigationHistory", nullptr);
  }
}

bool WindowShell::State::contextAlive(const std::string& uniqueId) {
  std::lock_guard guard(lock);
  for (const auto& [id, context] : contexts)
    if (context.uniqueId == uniqueId) return true;
  return false;
}

void WindowShell::State::onBindingCalled(const boost::json::object& params) {
  const std::int64_t contextId = IntegerMember(params, "executionContextId");
  BoundFunction function;
  PageContext context;
  {
    std::lock_guard guard(lock);
    const auto it = bound.find(TextMember(params, "name"));
    if (it == bound.end()) return;  // the promise never settles
    function = it->second;
    const auto known = contexts.find(contextId);
    // A context the browser has not announced has no unique id to answer to.
    if (known == contexts.end() || known->second.uniqueId.empty()) return;
    context = known->second;
  }
  const auto* payload = params.if_contains("payload");
  const std::string_view text = payload && payload->is_string()
                                    ? std::string_view(payload->get_string())
                                    : std::string_view();
  for (std::string_view record : CallRecordsOf(text))
    runCall(function, context, DecodeCallRecord(record));
}

void WindowShell::State::runCall(const BoundFunction& function, const PageContext& context,
                                 CallRecord record) {
  const bool fromReader = function.dispatch == CallDispatch::Immediate;
  auto run = [self = shared_from_this(), record = std::move(record), adapter = function.adapter,
              context, fromReader] {
    const CallResult result = context.origin != self->ownOrigin ? platform::Failed(kRefusedOrigin)
                              : !record.args                    ? record.args.error()
                                                                : adapter(*record.args);
    const std::string errorText = result ? "\"\"" : JsonString(result.error().Message());
    const std::string resultText = result ? *result : std::string();
    std::string call = SettleCall(record.name, record.seq, resultText, errorText);
    if (call.size() > kMaxReplyBytes)
      call = SettleCall(record.name, record.seq, "", JsonString(TooLargeToCarry(call.size())));
    self->queueReply({context.uniqueId, std::move(call)}, !fromReader);
  };
  switch (function.dispatch) {
    case CallDispatch::Immediate:
      return run();
    case CallDispatch::Blocking:
      return blockingCalls.Post(std::move(run));
    case CallDispatch::LongRunning:
      return longRunningCalls.Post(std::move(run));
  }
}

void WindowShell::State::queueReply(PendingReply reply, bool sendNow) {
  {
    std::lock_guard guard(replyLock);
    replies.push_back(std::move(reply));
    if (!sendNow) return;
  }
  sendReplies();
}

void WindowShell::State::sendReplies() {
  {
    std::lock_guard guard(replyLock);
    // Whoever is sending already takes these too.
    if (flushingReplies || replies.empty()) return;
    flushingReplies = true;
  }
  for (;;) {
    std::vector<PendingReply> batch;
    {
      std::lock_guard guard(replyLock);
      if (replies.empty()) {
        flushingReplies = false;
        return;
      }
      batch.swap(replies);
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
          sendWithoutReply("Runtime.evaluate",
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

void WindowShell::State::finishCalls() {
  blockingCalls.Finish(kCallPatience);
  longRunningCalls.Finish(kCallPatience);
}

WindowShell::WindowShell(std::shared_ptr<State> state) : state_(std::move(state)) {}
WindowShell::~WindowShell() = default;

Reply WindowShell::SendCommand(const std::string& method, const boost::json::value& params) {
  return state_->sendCommand(method, params);
}

platform::Result<> WindowShell::ShowStartPage() {
  state_->startPageShown = true;
  boost::json::object navigate;
  navigate["url"] = state_->startPage;
  if (Reply reply = SendCommand("Page.navigate", navigate); !reply) {
    // A window closed or ended meanwhile (a stop request) is no failure to show the page.
    std::lock_guard guard(state_->lock);
    if (!state_->gone && !state_->endRequested) return reply.error();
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
  state_->finishCalls();
  return RemoveProfile(state_->profile, state_->browser);
}

platform::Result<> WindowShell::bindAdapter(const std::string& name, CallAdapter adapter,
                                            CallDispatch dispatch) {
  bool known;
  {
    std::lock_guard guard(state_->lock);
    known = state_->bound.count(name) > 0;
    state_->bound[name] = {std::move(adapter), dispatch};
  }
  if (known) return {};
  boost::json::object binding;
  binding["name"] = name;
  if (Reply reply = SendCommand("Runtime.addBinding", binding); !reply) return reply.error();
  const std::string installer = BindingInstaller(name);
  boost::json::object script;
  script["source"] = installer;
  if (Reply reply = SendCommand("Page.addScriptToEvaluateOnNewDocument", script); !reply)
    return reply.error();
  if (!state_->startPageShown) return {};
  boost::json::object evaluate;
  evaluate["expression"] = installer;
  evaluate["awaitPromise"] = true;
  evaluate["returnByValue"] = true;
  if (Reply reply = SendCommand("Runtime.evaluate", evaluate); !reply) return reply.error();
  return {};
}

}  // namespace windowshell
