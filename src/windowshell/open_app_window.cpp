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

// Reads and drops standard error so the browser never stalls on a full pipe.
void drainInBackground(platform::Pipe errors) {
  // The thread owns the pipe's end and nothing else: it ends when the browser and its helpers
  // have closed theirs, or with the process.
  std::thread([errors = std::move(errors)] {
    char buffer[4096];
    while (errors.Read(buffer, sizeof buffer) > 0) {
    }
  }).detach();
}

// Reads messages until one that the predicate takes; fails when the pipe ends first or a message
// is not one.
platform::Result<boost::json::object> receiveUntil(
    DevToolsPipe& pipe, const std::function<bool(const boost::json::object&)>& wanted) {
  for (;;) {
    const auto text = pipe.Receive();
    if (!text) return platform::Failed("the browser closed its DevTools pipe");
    auto message = ReadMessage(*text);
    if (!message) return platform::Failed("malformed DevTools message");
    if (wanted(*message)) return std::move(*message);
  }
}

// Opening past the browser's start: the page target and a flat session attached to it.
platform::Result<> attachToPage(WindowShell::State& state) {
  DevToolsPipe& pipe = *state.pipe;
  boost::json::object discover;
  discover["discover"] = true;
  if (platform::Result<> sent =
          pipe.Send(CommandJson(kDiscoverTargetsId, "Target.setDiscoverTargets", discover));
      !sent)
    return sent;
  while (state.targetId.empty()) {
    const platform::Result<boost::json::object> created =
        receiveUntil(pipe, [](const auto& message) {
          return TextMember(message, "method") == "Target.targetCreated";
        });
    if (!created) return created.error();
    const auto* params = ObjectMember(*created, "params");
    const auto* info = params ? ObjectMember(*params, "targetInfo") : nullptr;
    if (!info) return platform::Failed("malformed target info");
    if (TextMember(*info, "type") == "page") state.targetId = TextMember(*info, "targetId");
  }

  boost::json::object attach;
  attach["targetId"] = state.targetId;
  attach["flatten"] = true;
  if (platform::Result<> sent =
          pipe.Send(CommandJson(kAttachToTargetId, "Target.attachToTarget", attach));
      !sent)
    return sent;
  const platform::Result<boost::json::object> reply = receiveUntil(pipe, [](const auto& message) {
    return message.contains("id") && IntegerMember(message, "id") == kAttachToTargetId &&
           !message.contains("sessionId");
  });
  if (!reply) return reply.error();
  if (const auto* error = reply->if_contains("error"))
    return platform::Failed("Target error: " + boost::json::serialize(*error));
  const auto* result = ObjectMember(*reply, "result");
  state.sessionId = result ? TextMember(*result, "sessionId") : std::string();
  if (state.sessionId.empty()) return platform::Failed("attach reply without a session");
  return {};
}

platform::Result<> enablePage(WindowShell& window, const std::string& targetId) {
  for (const char* method : {"Page.enable", "Network.enable", "Runtime.enable", "Security.enable",
                             "Performance.enable", "Log.enable"}) {
    if (Reply reply = window.SendCommand(method, nullptr); !reply) return reply.error();
  }
  boost::json::object autoAttach;
  autoAttach["autoAttach"] = true;
  autoAttach["waitForDebuggerOnStart"] = false;
  if (Reply reply = window.SendCommand("Target.setAutoAttach", autoAttach); !reply)
    return reply.error();
  boost::json::object target;
  target["targetId"] = targetId;
  if (Reply reply = window.SendCommand("Browser.getWindowForTarget", target); !reply)
    return reply.error();
  return {};
}

}  // namespace

OpenResult OpenAppWindow(const std::string& address, std::int64_t width, std::int64_t height) {
  auto state = std::make_shared<WindowShell::State>();
  state->startPage = address;
  state->ownOrigin = originOf(address);
  platform::Result<std::string> created = platform::MakeTemporaryDirectory(kProfilePrefix);
  if (!created) {
    platform::LogLine(created.error().Message());
    return {platform::Failed("cannot create a temporary profile directory")};
  }
  state->profile = std::move(*created);
  // A stop request from here on ends the browser; the opening then fails and cleans up.
  platform::OnInterrupt([state] {
    {
      std::lock_guard guard(state->processLock);
      state->interrupted = true;
    }
    state->endBrowser();
  });
  const auto giveUp = [&](platform::Failure failure) {
    if (state->browser) {
      state->endBrowser();
      state->closed.Wait();
    }
    if (platform::Result<> removed = RemoveProfile(state->profile, state->browser); !removed)
      platform::LogLine(removed.error().Message());
    std::lock_guard guard(state->processLock);
    return OpenResult{std::move(failure), state->interrupted};
  };

  const std::string browser = LocateBrowser();
  if (browser.empty()) return giveUp(platform::Failed("cannot find a browser"));
  std::vector<std::string> argv{browser};
  for (std::string& argument : BrowserArguments(kEmptyDocument, state->profile, width, height,
                                                platform::RunningAsAdministrator()))
    argv.push_back(std::move(argument));
  platform::SpawnOptions options{browser, argv};
  options.captureStderr = true;
  options.ownGroup = true;
  options.channelPipes = true;
  // Chromium's own drivers name the pipe this way on Windows; a browser started through a shim
  // that drops the C runtime's descriptors still finds it.
  options.channelHandlesArgument = "--remote-debugging-io-pipes=";
  platform::Result<platform::Process> spawned = platform::Failed("interrupted");
  {
    std::lock_guard guard(state->processLock);
    if (!state->interrupted) spawned = platform::Spawn(options);
    if (spawned) {
      state->browser = std::move(*spawned);
      state->pipe = std::make_unique<DevToolsPipe>(std::move(state->browser.channelIn),
                                                   std::move(state->browser.channelOut));
      drainInBackground(std::move(state->browser.errors));
    }
  }
  if (!spawned) return giveUp(spawned.error());
  state->startWatcher();

  if (platform::Result<> attached = attachToPage(*state); !attached)
    return giveUp(attached.error());
  state->pipe->StartReading([state](std::string& message) { return state->onMessage(message); },
                            [state] { state->sendReplies(); });

  auto window = std::make_unique<WindowShell>(state);
  if (platform::Result<> enabled = enablePage(*window, state->targetId); !enabled)
    return giveUp(enabled.error());
  return {std::move(window)};
}

}  // namespace windowshell
