#include "windowshell/window_shell.hpp"

#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "json_text.hpp"
#include "platform/platform.hpp"
#include "windowshell/devtools_connection.hpp"

namespace windowshell {
namespace {

constexpr const char* kProfilePrefix = "velmora-profile-";
constexpr const char* kRefusedOrigin = "not allowed from this origin";
// Helper processes may write into the profile for a moment after the browser has gone.
constexpr auto kProfileRemovalPatience = std::chrono::seconds(5);

// "scheme://host:port" of an address.
std::string originOf(const std::string& address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string::npos) return {};
  const size_t end = address.find_first_of("/?#", scheme + 3);
  return address.substr(0, end);
}

// Reads lines from the browser's standard error until the DevTools announcement.
std::optional<std::string> awaitDevToolsEndpoint(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending.append(buffer, static_cast<size_t>(n));
    size_t lineEnd;
    while ((lineEnd = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, lineEnd + 1);
      pending.erase(0, lineEnd + 1);
      if (auto endpoint = DevToolsEndpoint(line)) return endpoint;
    }
  }
}

// Reads and drops the rest of standard error so the browser never stalls on a full pipe.
void drainInBackground(int fd) {
  std::thread([fd] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
    platform::CloseHandle(fd);
  }).detach();
}

boost::json::object parseLenient(const std::string& text) {
  boost::json::error_code ec;
  boost::json::parse_options options;
  options.max_depth = 10000;
  options.allow_invalid_utf8 = true;
  boost::json::value value = boost::json::parse(text, ec, {}, options);
  if (ec || !value.is_object()) return {};
  return std::move(value.get_object());
}

Outcome removeProfile(const std::string& profile) {
  const auto deadline = std::chrono::steady_clock::now() + kProfileRemovalPatience;
  for (;;) {
    auto error = platform::RemoveTree(profile);
    if (!error || error->IsNotFound()) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline)
      return Failure{"remove " + profile + ": " + error->Message()};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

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

  void startWatcher() {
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

  // Once the browser has gone no reply can come: commands still waiting, and any sent later, fail.
  void failWaitingCommands() {
    std::map<std::int64_t, std::promise<Reply>> orphaned;
    {
      std::lock_guard guard(lock);
      gone = true;
      orphaned.swap(waiting);
    }
    for (auto& [id, slot] : orphaned) slot.set_value({false, {}, "browser has exited"});
  }

  void endBrowser() {
    std::optional<std::string> closeError;
    if (connection) closeError = connection->Close();
    if (closeError) return;
    std::lock_guard guard(processLock);
    if (!collected) platform::Terminate(pid);
  }

  Reply sendCommand(const std::string& method, const boost::json::value& params) {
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

  // The reader: one message at a time, in order of arrival. False stops reading.
  bool onMessage(const std::string& text) {
    const auto message = ReadMessage(text);
    if (!message) return false;
    const std::string method = TextMember(*message, "method");
    const boost::json::object* params = ObjectMember(*message, "params");
    if (method == "Target.receivedMessageFromTarget" && params) {
      if (TextMember(*params, "sessionId") == sessionId)
        onPageMessage(TextMember(*params, "message"));
      return true;
    }
    if (method == "Target.targetDestroyed" && params &&
        TextMember(*params, "targetId") == targetId) {
      endBrowser();
      return false;
    }
    return true;
  }

  void onPageMessage(const std::string& text) {
    const boost::json::object inner = parseLenient(text);
    const std::int64_t id = IntegerMember(inner, "id");
    const std::string method = TextMember(inner, "method");
    static const boost::json::object kNoParams;
    const boost::json::object* params = ObjectMember(inner, "params");
    if (!params) params = &kNoParams;
    if ((id == 0 && method == "Runtime.consoleAPICalled") || method == "Runtime.exceptionThrown") {
      platform::LogLine(text);
    } else if (id == 0 && method == "Runtime.bindingCalled") {
      onBindingCalled(*params);
    } else if (id == 0 && trackContexts(method, *params)) {
      // Noted the origin of a script context.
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

  // Keeps the origin of each script context, so calls can be checked against it.
  bool trackContexts(const std::string& method, const boost::json::object& params) {
    if (method == "Runtime.executionContextCreated") {
      const boost::json::object* context = ObjectMember(params, "context");
      if (!context) return true;
      std::lock_guard guard(lock);
      contextOrigins[IntegerMember(*context, "id")] = TextMember(*context, "origin");
      return true;
    }
    if (method == "Runtime.executionContextDestroyed") {
      std::lock_guard guard(lock);
      contextOrigins.erase(IntegerMember(params, "executionContextId"));
      return true;
    }
    if (method == "Runtime.executionContextsCleared") {
      std::lock_guard guard(lock);
      contextOrigins.clear();
      return true;
    }
    return false;
  }

  void onBindingCalled(const boost::json::object& params) {
    CallRecord record = DecodeCallRecord(TextMember(params, "payload"));
    const std::int64_t contextId = IntegerMember(params, "executionContextId");
    CallAdapter adapter;
    bool allowed = false;
    {
      std::lock_guard guard(lock);
      const auto it = bound.find(TextMember(params, "name"));
      if (it == bound.end()) return;  // the promise never settles
      adapter = it->second;
      const auto origin = contextOrigins.find(contextId);
      allowed = origin != contextOrigins.end() && origin->second == ownOrigin;
    }
    std::thread([self = shared_from_this(), record = std::move(record), adapter, allowed,
                 contextId] {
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
};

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
  if (state_->temporaryProfile) return removeProfile(state_->profile);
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

namespace {

// Opening past the browser's start: the DevTools connection, the page target and its session.
std::optional<std::string> attachToPage(WindowShell::State& state, const std::string& endpoint) {
  std::string error;
  state.connection = DevToolsConnection::Open(endpoint, error);
  if (!state.connection) return error;

  boost::json::object discover;
  discover["discover"] = true;
  if (auto failed = state.connection->Send(CommandJson(0, "Target.setDiscoverTargets", discover)))
    return failed;
  while (state.targetId.empty()) {
    const auto text = state.connection->Receive();
    if (!text) return "reading the page target failed";
    const auto message = ReadMessage(*text);
    if (!message) return "malformed DevTools message";
    if (TextMember(*message, "method") != "Target.targetCreated") continue;
    const auto* params = ObjectMember(*message, "params");
    const auto* info = params ? ObjectMember(*params, "targetInfo") : nullptr;
    if (!info) return "malformed target info";
    if (TextMember(*info, "type") == "page") state.targetId = TextMember(*info, "targetId");
  }

  boost::json::object attach;
  attach["targetId"] = state.targetId;
  if (auto failed = state.connection->Send(CommandJson(1, "Target.attachToTarget", attach)))
    return failed;
  for (;;) {
    const auto text = state.connection->Receive();
    if (!text) return "reading the attach reply failed";
    const auto message = ReadMessage(*text);
    if (!message) return "malformed DevTools message";
    if (IntegerMember(*message, "id") != 1 || !message->contains("id")) continue;
    if (const auto* error = message->if_contains("error"))
      return "Target error: " + boost::json::serialize(*error);
    const auto* result = ObjectMember(*message, "result");
    state.sessionId = result ? TextMember(*result, "sessionId") : std::string();
    if (state.sessionId.empty()) return "attach reply without a session";
    return std::nullopt;
  }
}

std::optional<std::string> enablePage(WindowShell& window, const std::string& targetId,
                                      std::int64_t& windowId) {
  for (const char* method : {"Page.enable", "Network.enable", "Runtime.enable", "Security.enable",
                             "Performance.enable", "Log.enable"}) {
    if (Reply reply = window.SendCommand(method, nullptr); !reply.ok) return reply.error;
  }
  boost::json::object autoAttach;
  autoAttach["autoAttach"] = true;
  autoAttach["waitForDebuggerOnStart"] = false;
  if (Reply reply = window.SendCommand("Target.setAutoAttach", autoAttach); !reply.ok)
    return reply.error;
  boost::json::object target;
  target["targetId"] = targetId;
  Reply reply = window.SendCommand("Browser.getWindowForTarget", target);
  if (!reply.ok) return reply.error;
  const boost::json::object bounds = parseLenient(reply.value);
  windowId = IntegerMember(bounds, "windowId");
  return std::nullopt;
}

}  // namespace

OpenResult OpenAppWindow(const std::string& address, const std::string& profile, std::int64_t width,
                         std::int64_t height, const std::vector<std::string>& extraFlags) {
  auto state = std::make_shared<WindowShell::State>();
  state->ownOrigin = originOf(address);
  state->profile = profile;
  if (profile.empty()) {
    auto created = platform::MakeTemporaryDirectory(kProfilePrefix);
    if (!created) return {nullptr, "cannot create a temporary profile directory"};
    state->profile = *created;
    state->temporaryProfile = true;
  }
  const auto giveUp = [&](std::string error) {
    if (state->pid > 0) {
      state->endBrowser();
      state->closed.Wait();
    }
    if (state->temporaryProfile) removeProfile(state->profile);
    return OpenResult{nullptr, std::move(error)};
  };

  const std::string browser = LocateBrowser();
  if (browser.empty()) return giveUp("cannot find a browser");
  std::vector<std::string> argv{browser};
  for (std::string& argument : BrowserArguments(address, state->profile, width, height, extraFlags,
                                                platform::RunningAsAdministrator()))
    argv.push_back(std::move(argument));
  platform::Child child = platform::Spawn({browser, argv, false, true});
  if (!child) return giveUp(child.error);
  state->pid = child.pid;
  state->startWatcher();

  const auto endpoint = awaitDevToolsEndpoint(child.stderrFd);
  if (!endpoint) {
    platform::CloseHandle(child.stderrFd);
    return giveUp("the browser ended before announcing its DevTools endpoint");
  }
  drainInBackground(child.stderrFd);

  if (auto error = attachToPage(*state, *endpoint)) return giveUp(*error);
  state->connection->StartReading(
      [raw = state.get()](std::string& message) { return raw->onMessage(message); });

  auto window = std::make_unique<WindowShell>(state);
  if (auto error = enablePage(*window, state->targetId, state->windowId)) return giveUp(*error);
  return {std::move(window), {}};
}

}  // namespace windowshell
