// Opening an app window: the browser's start, its DevTools endpoint, the page target and session,
// and the page-session commands that make the page ready.
#include <boost/json/serialize.hpp>

#include <thread>

#include "platform/platform.hpp"
#include "windowshell/window_state.hpp"

namespace windowshell {
namespace {

constexpr const char* kProfilePrefix = "velmora-profile-";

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
  for (;;) {
    const std::string chunk = platform::ReadFromPipe(fd);
    if (chunk.empty()) return std::nullopt;
    pending += chunk;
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
    while (!platform::ReadFromPipe(fd).empty()) {
    }
    platform::CloseHandle(fd);
  }).detach();
}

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
  const boost::json::object bounds = ParseObject(reply.value);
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
    if (state->temporaryProfile) RemoveProfile(state->profile, state->pid);
    return OpenResult{nullptr, std::move(error)};
  };

  const std::string browser = LocateBrowser();
  if (browser.empty()) return giveUp("cannot find a browser");
  std::vector<std::string> argv{browser};
  for (std::string& argument : BrowserArguments(address, state->profile, width, height, extraFlags,
                                                platform::RunningAsAdministrator()))
    argv.push_back(std::move(argument));
  platform::Child child = platform::Spawn({browser, argv, false, true, true});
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
