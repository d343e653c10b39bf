#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <thread>

#include "json_text.hpp"
#include "platform/platform.hpp"
#include "windowshell/window_state.hpp"

namespace windowshell {
namespace {

constexpr const char* kRefusedOrigin = "not allowed from this origin";
// Helper processes may write into the profile for a moment after the browser has gone.
constexpr auto kProfileRemovalPatience = std::chrono::seconds(5);

}  // namespace

Outcome RemoveProfile(const std::string& profile, int browser) {
  const auto deadline = std::chrono::steady_clock::now() + kProfileRemovalPatience;
  // The browser's helpers outlive it by a moment and may still write into the profile.
  if (browser > 0) platform::WaitForProcessGroupToEnd(browser, kProfileRemovalPatience);
  for (;;) {
    auto error = platform::RemoveTree(profile);
    if (!error || error->IsNotFound()) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline)
      return Failure{"remove " + profile + ": " + error->Message()};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void WindowShell::State::startWatcher() {
  std::thread([self = shared_from_this()] {
    platform::WaitForExitWithoutCollecting(self->pid);
    {
      std::lock_guard guard(self->processLock);
      platform::CollectExit(self->pid);
      self->collected = true;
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
  for (auto& [id, slot] : orphaned) slot.set_value({false, {}, "browser has exited"});
}

void WindowShell::State::endBrowser() {
  std::optional<std::string> closeError;
  if (connection) closeError = connection->Close();
  if (closeError) return;
  std::lock_guard guard(processLock);
  if (!collected) platform::Terminate(pid);
}

Reply WindowShell::State::sendCommand(const std::string& method, const boost::json::value& params) {
  const std::int64_t id = counter++;
  const std::string inner = CommandJson(id, method, params);
  std::future<Reply> reply;
  {
    std::lock_guard guard(lock);
    if (gone) return {false, {}, "browser has exited"};
    reply = waiting[id].get_future();
  }
  boost::json::object outer;
  outer["message"] = inner;
  outer["sessionId"] = sessionId;
  if (auto error = connection->Send(CommandJson(id, "Target.sendMessageToTarget", outer))) {
    std::lock_guard guard(lock);
    waiting.erase(id);
    return {false, {}, *error};
  }
  return reply.get();
}

bool WindowShell::State::onMessage(const std::string& text) {
  const auto message = ReadMessage(text);
  if (!message) return false;
  const std::string method = TextMember(*message, "method");
  const boost::json::object* params = ObjectMember(*message, "params");
  if (method == "Target.receivedMessageFromTarget" && params) {
    if (TextMember(*params, "sessionId") == sessionId)
      onPageMessage(TextMember(*params, "message"));
    return true;
  }
  if (method == "Target.targetDestroyed" && params && TextMember(*params, "targetId") == targetId) {
    endBrowser();
    return false;
  }
  return true;
}

void WindowShell::State::onPageMessage(const std::string& text) {
  const boost::json::object inner = ParseObject(text);
  const std::int64_t id = IntegerMember(inner, "id");
  const std::string method = TextMember(inner, "method");
  static const boost::json::object kNoParams;
  const boost::json::object* params = ObjectMember(inner, "params");
  if (!params) params = &kNoParams;
  if ((id == 0 && method == "Runtime.consoleAPICalled") || method == "Runtime.exceptionThrown") {
    platform::LogLine(text);
  } else if (id == 0 && method == "Runtime.bindingCalled") {
    onBindingCalled(*params);
  } else if (id == 0 && method.rfind("Runtime.executionContext", 0) == 0) {
    trackContexts(method, *params);
  } else {
    std::promise<Reply> slot;
    {
      std::lock_guard guard(lock);
      const auto it = waiting.find(id);
      if (it == waiting.end()) return;
      slot = std::move(it->second);
      waiting.erase(it);
    }
    slot.set_value(SortReply(inner));
  }
}

void WindowShell::State::trackContexts(const std::string& method,
                                       const boost::json::object& params) {
  std::lock_guard guard(lock);
  if (method == "Runtime.executionContextCreated") {
    if (const boost::json::object* context = ObjectMember(params, "context"))
      contextOrigins[IntegerMember(*context, "id")] = TextMember(*context, "origin");
  } else if (method == "Runtime.executionContextDestroyed") {
    contextOrigins.erase(IntegerMember(params, "executionContextId"));
  } else if (method == "Runtime.executionContextsCleared") {
    contextOrigins.clear();
  }
}

std::string WindowShell::State::askOrigin(std::int64_t contextId) {
  boost::json::object evaluate;
  evaluate["expression"] = "location.origin";
  evaluate["contextId"] = contextId;
  evaluate["returnByValue"] = true;
  const Reply reply = sendCommand("Runtime.evaluate", evaluate);
  boost::json::error_code ec;
  const boost::json::value origin = boost::json::parse(reply.value, ec);
  return reply.ok && !ec && origin.is_string() ? std::string(origin.get_string()) : std::string();
}

void WindowShell::State::onBindingCalled(const boost::json::object& params) {
  CallRecord record = DecodeCallRecord(TextMember(params, "payload"));
  const std::int64_t contextId = IntegerMember(params, "executionContextId");
  CallAdapter adapter;
  std::optional<std::string> notedOrigin;
  {
    std::lock_guard guard(lock);
    const auto it = bound.find(TextMember(params, "name"));
    if (it == bound.end()) return;  // the promise never settles
    adapter = it->second;
    if (const auto origin = contextOrigins.find(contextId); origin != contextOrigins.end())
      notedOrigin = origin->second;
  }
  std::thread([self = shared_from_this(), record = std::move(record), adapter, notedOrigin,
               contextId] {
    const std::string origin = notedOrigin ? *notedOrigin : self->askOrigin(contextId);
    const bool allowed = origin == self->ownOrigin;
    const CallResult result =
        allowed ? adapter(record.args) : CallResult{std::string(kRefusedOrigin), {}};
    const std::string errorText = result.error ? JsonString(*result.error) : "\"\"";
    const std::string resultText = result.error ? std::string() : result.resultJson;
    boost::json::object evaluate;
    evaluate["expression"] = ReplyExpression(record.name, record.seq, resultText, errorText);
    evaluate["contextId"] = contextId;
    self->sendCommand("Runtime.evaluate", evaluate);
  }).detach();
}

WindowShell::WindowShell(std::shared_ptr<State> state) : state_(std::move(state)) {}
WindowShell::~WindowShell() = default;

Reply WindowShell::SendCommand(const std::string& method, const boost::json::value& params) {
  return state_->sendCommand(method, params);
}

void WindowShell::Closed() {
  state_->closed.Wait();
}

std::function<void()> WindowShell::BrowserEnder() const {
  return [state = state_] { state->endBrowser(); };
}

Outcome WindowShell::CloseWindow() {
  state_->endBrowser();
  state_->closed.Wait();
  if (state_->temporaryProfile) return RemoveProfile(state_->profile, state_->pid);
  return std::nullopt;
}

Outcome WindowShell::bindAdapter(const std::string& name, CallAdapter adapter) {
  bool known;
  {
    std::lock_guard guard(state_->lock);
    known = state_->bound.count(name) > 0;
    state_->bound[name] = std::move(adapter);
  }
  if (known) return std::nullopt;
  boost::json::object binding;
  binding["name"] = name;
  if (Reply reply = SendCommand("Runtime.addBinding", binding); !reply.ok)
    return Failure{reply.error};
  const std::string installer = BindingInstaller(name);
  boost::json::object script;
  script["source"] = installer;
  if (Reply reply = SendCommand("Page.addScriptToEvaluateOnNewDocument", script); !reply.ok)
    return Failure{reply.error};
  boost::json::object evaluate;
  evaluate["expression"] = installer;
  evaluate["awaitPromise"] = true;
  evaluate["returnByValue"] = true;
  if (Reply reply = SendCommand("Runtime.evaluate", evaluate); !reply.ok)
    return Failure{reply.error};
  return std::nullopt;
}

}  // namespace windowshell
