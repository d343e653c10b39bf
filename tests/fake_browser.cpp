// A scripted stand-in for a Chromium-family browser, for what a real one will not do on demand. It
// speaks the DevTools protocol on the private pipe: commands arrive on descriptor 3, replies and
// events leave on descriptor 4, each message ended by a NUL byte.
//
// FAKE_BROWSER_ARGS: a file that receives the arguments, one per line, at start.
// FAKE_BROWSER_PID: a file that receives the fake's own process id, at start.
// FAKE_BROWSER_READY: a file created once the launcher has opened its window (at its first
// binding).
// FAKE_BROWSER_LOG: a file that receives every Runtime.evaluate that settles calls, one per line.
// FAKE_BROWSER_PIPE=handles (Windows): reads and writes through the handles that
// --remote-debugging-io-pipes names, as a browser behind a wrapper that drops the C runtime's
// descriptors does; exits 5 without the switch.
// FAKE_BROWSER_COMMANDS: a file that receives the method of every command, one per line.
// FAKE_BROWSER_GATE: a file the fake waits for at its gate, having created the file of the same
// name with ".reached" added: before the last new-document script's reply, or in the modes that
// stop at the first binding, before that binding's reply.
// FAKE_BROWSER_MODE:
//   hold (default)   answers the protocol and stays until its pipe closes or it is ended
//   exit-early       writes a line and exits before it reads anything
//   close-pipe       closes both ends of its pipe at once and goes on running
//   stall            reads commands and answers none
//   attach-error     answers the attach with a protocol error
//   command-error    answers "Runtime.enable" with a protocol error
//   refuse-binding   refuses the first "Runtime.addBinding" and answers nothing more
//   exit-at-binding  exits at the first "Runtime.addBinding", as a window closed while it opens
// The modes below act once the seven functions' bindings and new-document scripts have been
// answered, which is when the launcher lets the start page load:
//   close-window     logs a console message and then reports the page gone
//   close-when-told  answers the protocol until the file FAKE_BROWSER_CLOSE exists, then reports
//                    the page gone
//   flood-then-call  logs console messages of 2.4 MB in all, then calls Kiroapi_getenv from the
//                    launcher's origin, answers the protocol until the file FAKE_BROWSER_CLOSE
//                    exists, then reports the page gone
//   calls            calls the bound functions from script contexts of the launcher's origin and
//                    another, then reports the page gone
//   oversized        as calls, after a 40 MB console message and a 70 MB one
//   malformed        as calls, after binding calls and session messages that make no sense
//   vanishing-page   reports another page attached, waiting to run, and at once gone, and answers
//                    its session's commands as for a session it does not know (an error without
//                    a session); then answers the protocol until the file FAKE_BROWSER_CLOSE
//                    exists, and reports the first page gone
//   flood            sends one binding call of FAKE_BROWSER_FLOOD (a function's name) carrying a
//                    batch of FAKE_BROWSER_FLOOD_BYTES (8 MiB by default) of empty records, then a
//                    call of Kiroapi_getenv and one of Kiroapi_load; once every call is settled (or
//                    after 300 s, stretched by Slowdown()) writes into FAKE_BROWSER_TALLY how many
//                    times each settle statement came, one "COUNT STATEMENT" line each, then as
//                    close-when-told
//   asked-windows    tells the page's main frame and a frame of another origin in it, then
//                    reports six windows the page asked for, each announced first (but the
//                    last) and each with its first document request paused: on a click in the
//                    main frame, to FAKE_BROWSER_ASKED (a file address by default), to an https
//                    address and to about:blank; without a click; from the other origin's frame;
//                    and from a frame the page never told; then answers the protocol until the
//                    file FAKE_BROWSER_CLOSE exists, and reports the first page gone
//   programs         runs a program that starts another and both wait, and one
//                    that leaves a program in a session of its own; once their process ids are in
//                    FAKE_BROWSER_ARGS.child, .grandchild and .escaped, reports the page gone
#include <signal.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>       // the C runtime's descriptors, which it also gives to a child
#include <process.h>  // _getpid
#else
#include <unistd.h>
#endif

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "support/pace.hpp"

namespace json = boost::json;

namespace {

// The channel's descriptors: 3 and 4, or on Windows with FAKE_BROWSER_PIPE=handles, the handles
// named by --remote-debugging-io-pipes=READ,WRITE alone.
int kCommands = 3, kEvents = 4;

#ifdef _WIN32
// The descriptors of the handles the switch names; false when it names none.
bool useNamedHandles(const std::string& argument) {
  constexpr std::string_view kSwitch = "--remote-debugging-io-pipes=";
  if (argument.rfind(kSwitch, 0) != 0) return false;
  const std::string values = argument.substr(kSwitch.size());
  const size_t comma = values.find(',');
  if (comma == std::string::npos) return false;
  const auto handleOf = [](const std::string& text) {
    return static_cast<intptr_t>(std::stoull(text));
  };
  kCommands = ::_open_osfhandle(handleOf(values.substr(0, comma)), _O_RDONLY | _O_BINARY);
  kEvents = ::_open_osfhandle(handleOf(values.substr(comma + 1)), _O_WRONLY | _O_BINARY);
  return kCommands >= 0 && kEvents >= 0;
}
long readDescriptor(int fd, char* buffer, unsigned size) {
  return ::_read(fd, buffer, size);
}
long writeDescriptor(int fd, const char* data, std::size_t size) {
  return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1 << 30)));
}
void closeDescriptor(int fd) {
  ::_close(fd);
}
void waitForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
constexpr const char* kNullDevice = "NUL";
#else
long readDescriptor(int fd, char* buffer, unsigned size) {
  return ::read(fd, buffer, size);
}
long writeDescriptor(int fd, const char* data, std::size_t size) {
  return ::write(fd, data, size);
}
void closeDescriptor(int fd) {
  ::close(fd);
}
void waitForever() {
  for (;;) ::pause();
}
constexpr const char* kNullDevice = "/dev/null";
#endif
constexpr const char* kPageTarget = "PAGE-TARGET-1";
constexpr const char* kSession = "SESSION-1";

std::string mode() {
  const char* value = std::getenv("FAKE_BROWSER_MODE");
  return value ? value : "hold";
}

void writeAll(std::string_view data) {
  while (!data.empty()) {
    const long n = writeDescriptor(kEvents, data.data(), data.size());
    if (n <= 0) std::_Exit(0);
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void send(const json::value& message) {
  writeAll(json::serialize(message));
  writeAll(std::string_view("\0", 1));
}

void sendToSession(json::object message) {
  message["sessionId"] = kSession;
  send(message);
}

// Commands, read on a thread of their own so that a long write never stalls the launcher.
class Commands {
 public:
  Commands() {
    std::thread([this] {
      std::string pending;
      char buffer[65536];
      for (;;) {
        const long n = readDescriptor(kCommands, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\0')) != std::string::npos;) {
          push(pending.substr(0, end));
          pending.erase(0, end + 1);
        }
      }
      push(std::nullopt);
    }).detach();
  }
  // The next command; the fake ends when the pipe has closed.
  json::object next() {
    auto message = nextWithin(std::chrono::hours(1));
    if (!message) std::_Exit(0);
    return *message;
  }
  std::optional<json::object> nextWithin(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, limit, [this] { return !queue_.empty(); })) return std::nullopt;
    std::optional<std::string> text = std::move(queue_.front());
    queue_.pop_front();
    if (!text) std::_Exit(0);
    return json::parse(*text).as_object();
  }

 private:
  void push(std::optional<std::string> text) {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(text));
    changed_.notify_one();
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::optional<std::string>> queue_;
};

std::string ownOrigin;  // of the address the window opens on
constexpr const char* kVanishedSession = "VANISHED";
int scriptsAdded = 0;  // new-document scripts answered
// The settle statements received, each with how many times it came.
std::map<std::string, std::size_t> settled;
std::size_t settledCount = 0;
bool silent = false;  // answers nothing more

json::object reply(std::int64_t id, json::value result) {
  return {{"id", id}, {"result", std::move(result)}};
}

void logCommand(const std::string& method) {
  if (const char* log = std::getenv("FAKE_BROWSER_COMMANDS"))
    std::ofstream(log, std::ios::app) << method << "\n";
}

bool exists(const char* file) {
  return file && std::ifstream(file).good();
}

// Says the gate is reached and waits until it opens.
void waitAtGate() {
  const char* gate = std::getenv("FAKE_BROWSER_GATE");
  if (!gate) return;
  std::ofstream(std::string(gate) + ".reached");
  while (!exists(gate)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Answers one command; true when the last of the seven functions' new-document scripts has just
// been answered, after which the start page loads.
bool answer(const json::object& command) {
  const std::int64_t id = command.at("id").as_int64();
  const std::string method(command.at("method").as_string());
  const auto& params = command.at("params");
  logCommand(method);
  if (const auto* session = command.if_contains("sessionId");
      session && session->is_string() && session->get_string() == kVanishedSession) {
    send({{"id", id},
          {"error", {{"code", -32001}, {"message", "Session with given id not found."}}}});
    return false;
  }
  if (method == "Target.setDiscoverTargets") {
    send({{"method", "Target.targetCreated"},
          {"params", {{"targetInfo", {{"targetId", "BROWSER"}, {"type", "browser"}}}}}});
    send({{"method", "Target.targetCreated"},
          {"params", {{"targetInfo", {{"targetId", kPageTarget}, {"type", "page"}}}}}});
    send(reply(id, json::object{}));
    return false;
  }
  if (method == "Target.attachToTarget") {
    if (mode() == "attach-error")
      send({{"id", id}, {"error", {{"code", -32602}, {"message", "No target with given id"}}}});
    else if (command.at("params").as_object().if_contains("flatten"))
      send(reply(id, {{"sessionId", kSession}}));
    else
      send({{"id", id}, {"error", {{"code", -32000}, {"message", "flat sessions only"}}}});
    return false;
  }
  if (mode() == "command-error" && method == "Runtime.enable") {
    sendToSession({{"id", id}, {"error", {{"code", -32000}, {"message", "enable refused"}}}});
    return false;
  }
  if (method == "Runtime.addBinding") {
    if (const char* ready = std::getenv("FAKE_BROWSER_READY")) std::ofstream{ready};
    if (mode() == "exit-at-binding" || mode() == "refuse-binding") {
      waitAtGate();
      if (mode() == "exit-at-binding") std::_Exit(0);
      sendToSession({{"id", id}, {"error", {{"code", -32000}, {"message", "binding refused"}}}});
      silent = true;
      return false;
    }
  }
  if (method == "Browser.getWindowBounds") {
    // A window the user has minimized.
    sendToSession(reply(id, {{"bounds",
                              {{"left", 10},
                               {"top", 20},
                               {"width", 800},
                               {"height", 600},
                               {"windowState", "minimized"}}}}));
    return false;
  }
  if (method == "Browser.getWindowForTarget") {
    sendToSession(reply(id, {{"windowId", 7}, {"bounds", {{"width", 800}, {"height", 600}}}}));
    return false;
  }
  if (method == "Page.addScriptToEvaluateOnNewDocument" && ++scriptsAdded == 7) {
    waitAtGate();
    sendToSession(reply(id, {{"identifier", std::to_string(scriptsAdded)}}));
    return true;
  }
  if (method == "Runtime.evaluate" && params.as_object().if_contains("uniqueContextId")) {
    if (mode() == "flood") {
      const std::string_view script = params.at("expression").as_string();
      for (std::size_t at = script.find("\ns("), end; at != std::string_view::npos;
           at = script.find("\ns(", end)) {
        end = script.find(");\n", at);
        ++settled[std::string(script.substr(at + 1, end + 2 - at - 1))];
        ++settledCount;
      }
    } else if (const char* log = std::getenv("FAKE_BROWSER_LOG")) {
      std::ofstream(log, std::ios::app) << json::serialize(params) << "\n";
    }
  }
  sendToSession(reply(id, json::object{}));
  return false;
}

void contextCreated(int id, const std::string& origin, const std::string& uniqueId) {
  sendToSession(
      {{"method", "Runtime.executionContextCreated"},
       {"params", {{"context", {{"id", id}, {"origin", origin}, {"uniqueId", uniqueId}}}}}});
}

void bindingCalled(int context, const std::string& name, const std::string& payload) {
  sendToSession(
      {{"method", "Runtime.bindingCalled"},
       {"params", {{"name", name}, {"payload", payload}, {"executionContextId", context}}}});
}

void consoleMessage(const std::string& text) {
  sendToSession({{"method", "Runtime.consoleAPICalled"},
                 {"params", {{"type", "log"}, {"args", {{{"type", "string"}, {"value", text}}}}}}});
}

// Answers commands for a while.
void answerFor(Commands& commands, std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  while (auto command = commands.nextWithin(std::chrono::duration_cast<std::chrono::milliseconds>(
             end - std::chrono::steady_clock::now())))
    answer(*command);
}

void callTheBoundFunctions(Commands& commands) {
  if (mode() == "oversized") {
    consoleMessage(std::string(40 * 1000 * 1000, 'x'));
    consoleMessage(std::string(70 * 1000 * 1000, 'y'));
  }
  if (mode() == "malformed") {
    bindingCalled(1, "Kiroapi_getenv", "not json");
    bindingCalled(1, "Kiroapi_getenv", R"({"name":"Kiroapi_getenv","seq":"x","args":[]})");
    sendToSession({{"method", "Runtime.bindingCalled"}, {"params", 5}});
    sendToSession({{"method", "Runtime.executionContextCreated"}, {"params", {{"context", 1}}}});
    send({{"method", "Runtime.bindingCalled"}, {"sessionId", "OTHER"}, {"params", {}}});
  }
  contextCreated(1, ownOrigin, "U1");
  contextCreated(2, "http://127.0.0.1:1", "U2");
  bindingCalled(1, "Kiroapi_getenv", R"({"name":"Kiroapi_getenv","seq":1,"args":["FAKE_VALUE"]})");
  bindingCalled(2, "Kiroapi_getenv", R"({"name":"Kiroapi_getenv","seq":1,"args":["FAKE_VALUE"]})");
  // A slow call whose document goes, and a new one of the same numeric id takes its place.
  bindingCalled(1, "Kiroapi_exec", R"({"name":"Kiroapi_exec","seq":2,"args":[["sleep","0.3"]]})");
  sendToSession(
      {{"method", "Runtime.executionContextDestroyed"}, {"params", {{"executionContextId", 1}}}});
  contextCreated(1, ownOrigin, "U3");
  bindingCalled(1, "Kiroapi_getenv", R"({"name":"Kiroapi_getenv","seq":1,"args":["\ud800"]})");
  std::string deep = "[\"x\"]";
  for (int i = 0; i < 100; ++i) deep = "[" + deep + "]";
  bindingCalled(1, "Kiroapi_getenv",
                R"([{"name":"Kiroapi_getenv","seq":2,"args":)" + deep +
                    R"(},{"name":"Kiroapi_getenv","seq":3,"args":["FAKE_VALUE"]}])");
  // A record that names another function than the binding that carried it.
  bindingCalled(1, "Kiroapi_getenv", R"({"name":"Kiroapi_exec","seq":4,"args":["FAKE_VALUE"]})");
  bindingCalled(9, "Kiroapi_getenv", R"({"name":"Kiroapi_getenv","seq":1,"args":["FAKE_VALUE"]})");
  answerFor(commands, Scaled(std::chrono::milliseconds(1500)));
  send({{"method", "Target.targetDestroyed"}, {"params", {{"targetId", kPageTarget}}}});
}

void startProgramsThenClose(Commands& commands) {
  contextCreated(1, ownOrigin, "U1");
  bindingCalled(1, "Kiroapi_exec",
                R"({"name":"Kiroapi_exec","seq":1,"args":[["sh","-c",)"
                R"("sleep 60 & echo $! > \"$FAKE_BROWSER_ARGS.grandchild\"; )"
                R"(echo $$ > \"$FAKE_BROWSER_ARGS.child\"; wait"]]})");
  // A program that leaves a session of its own behind, holding the output the call reads.
  bindingCalled(1, "Kiroapi_exec",
                R"({"name":"Kiroapi_exec","seq":2,"args":[["sh","-c",)"
                R"("setsid sleep 61 & echo $! > \"$FAKE_BROWSER_ARGS.escaped\""]]})");
  const std::string base = std::getenv("FAKE_BROWSER_ARGS");
  for (const char* written : {".child", ".escaped"})
    for (int i = 0; i < 250 * Slowdown() && !std::ifstream(base + written); ++i)
      answerFor(commands, std::chrono::milliseconds(20));
  answerFor(commands, std::chrono::milliseconds(100));  // both files written whole
  send({{"method", "Target.targetDestroyed"}, {"params", {{"targetId", kPageTarget}}}});
}

// Sends the flood, and once all its calls are settled says how each was.
void flood(Commands& commands) {
  contextCreated(1, ownOrigin, "U1");
  const char* bytes = std::getenv("FAKE_BROWSER_FLOOD_BYTES");
  const std::size_t records = (bytes ? std::stoul(bytes) : 8 * 1024 * 1024) / 3;  // "{}," each
  std::string batch = "[";
  for (std::size_t i = 0; i < records; ++i) batch += i ? ",{}" : "{}";
  bindingCalled(1, std::getenv("FAKE_BROWSER_FLOOD"), batch + "]");
  bindingCalled(1, "Kiroapi_getenv", R"({"name":"Kiroapi_getenv","seq":1,"args":["FAKE_VALUE"]})");
  bindingCalled(1, "Kiroapi_load", R"({"name":"Kiroapi_load","seq":1,"args":["none"]})");
  const auto end = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(300));
  while (settledCount < records + 2 && std::chrono::steady_clock::now() < end)
    answerFor(commands, std::chrono::milliseconds(50));
  std::ofstream tally(std::getenv("FAKE_BROWSER_TALLY"));
  for (const auto& [statement, count] : settled) tally << count << " " << statement << "\n";
}

// Calls Kiroapi_exec once for each list of arguments in FAKE_BROWSER_EXEC (a JSON array of them),
// if set.
void callExecAsTold() {
  const char* told = std::getenv("FAKE_BROWSER_EXEC");
  if (!told) return;
  contextCreated(1, ownOrigin, "U1");
  int seq = 0;
  const json::value calls = json::parse(told);
  for (const json::value& args : calls.as_array())
    bindingCalled(1, "Kiroapi_exec",
                  json::serialize(json::object{
                      {"name", "Kiroapi_exec"}, {"seq", ++seq}, {"args", json::array{args}}}));
}

}  // namespace

int main(int argc, char** argv) {
  std::ofstream args(std::getenv("FAKE_BROWSER_ARGS") ? std::getenv("FAKE_BROWSER_ARGS")
                                                      : kNullDevice);
  for (int i = 1; i < argc; ++i) {
    args << argv[i] << "\n";
    const std::string_view argument = argv[i];
    if (argument.rfind("--app=", 0) == 0)
      ownOrigin = argument.substr(6, argument.find('/', argument.find("://") + 3) - 6);
  }
  args.close();
  if (const char* pidFile = std::getenv("FAKE_BROWSER_PID")) {
#ifdef _WIN32
    std::ofstream(pidFile) << _getpid() << "\n";
#else
    std::ofstream(pidFile) << ::getpid() << "\n";
#endif
  }
#ifdef _WIN32
  const char* pipe = std::getenv("FAKE_BROWSER_PIPE");
  if (pipe && std::string(pipe) == "handles") {
    bool named = false;
    for (int i = 1; i < argc && !named; ++i) named = useNamedHandles(argv[i]);
    if (!named) return 5;
  }
#endif
  ::signal(SIGTERM, [](int) { std::_Exit(0); });
  std::cerr << "[fake] starting\n" << std::flush;
  if (mode() == "exit-early") {
    std::cerr << "[fake] cannot start\n" << std::flush;
    return 3;
  }
  if (mode() == "close-pipe") {
    closeDescriptor(kCommands);
    closeDescriptor(kEvents);
    waitForever();
  }
  Commands commands;
  for (;;) {
    const json::object command = commands.next();
    if (mode() == "stall" || silent) continue;
    if (!answer(command)) continue;
    if (mode() == "close-window") {
      consoleMessage("fake page");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      send({{"method", "Target.targetDestroyed"}, {"params", {{"targetId", kPageTarget}}}});
    } else if (mode() == "calls" || mode() == "oversized" || mode() == "malformed") {
      callTheBoundFunctions(commands);
    } else if (mode() == "close-when-told" || mode() == "flood-then-call" || mode() == "flood") {
      if (mode() == "flood") {
        flood(commands);
      } else if (mode() == "flood-then-call") {
        for (int i = 0; i < 600; ++i) consoleMessage(std::string(4000, 'f'));
        contextCreated(1, ownOrigin, "U1");
        bindingCalled(1, "Kiroapi_getenv",
                      R"({"name":"Kiroapi_getenv","seq":1,"args":["FAKE_VALUE"]})");
      } else {
        callExecAsTold();
      }
      const char* told = std::getenv("FAKE_BROWSER_CLOSE");
      while (!told || !std::ifstream(told)) answerFor(commands, std::chrono::milliseconds(50));
      send({{"method", "Target.targetDestroyed"}, {"params", {{"targetId", kPageTarget}}}});
    } else if (mode() == "vanishing-page") {
      send({{"method", "Target.attachedToTarget"},
            {"params",
             {{"sessionId", kVanishedSession},
              {"targetInfo",
               {{"targetId", "VANISHED-PAGE"}, {"type", "page"}, {"url", ownOrigin + "/webapp/"}}},
              {"waitingForDebugger", true}}}});
      send({{"method", "Target.targetDestroyed"}, {"params", {{"targetId", "VANISHED-PAGE"}}}});
      const char* told = std::getenv("FAKE_BROWSER_CLOSE");
      while (!told || !std::ifstream(told)) answerFor(commands, std::chrono::milliseconds(50));
      send({{"method", "Target.targetDestroyed"}, {"params", {{"targetId", kPageTarget}}}});
    } else if (mode() == "asked-windows") {
      // The page's own main frame and a frame of another origin inside it.
      for (const auto& [frame, origin, parent] :
           {std::tuple<std::string, std::string, std::string>{kPageTarget, ownOrigin, ""},
            {"FOREIGN-FRAME", "http://localhost:1", kPageTarget}}) {
        json::object navigated{{"id", frame}, {"securityOrigin", origin}};
        if (!parent.empty()) navigated["parentId"] = parent;
        sendToSession({{"method", "Page.frameNavigated"}, {"params", {{"frame", navigated}}}});
      }
      const char* asked = std::getenv("FAKE_BROWSER_ASKED");
      struct Asked {
        std::string address;
        bool gesture;
        std::string openerFrame;
        bool announced;  // a frame in a process of its own announces nothing to the page
      };
      int window = 0;
      for (const Asked& each :
           {Asked{asked ? asked : "file:///etc/passwd", true, kPageTarget, true},
            Asked{"https://example.com/a|b", true, kPageTarget, true},
            Asked{"https://example.com/unasked", false, kPageTarget, true},
            Asked{"https://example.com/framed", true, "FOREIGN-FRAME", true},
            Asked{"about:blank", true, kPageTarget, true},
            Asked{"https://example.com/isolated", true, "ISOLATED-FRAME", false}}) {
        const std::string target = "ASKED-" + std::to_string(++window);
        if (each.announced)
          sendToSession({{"method", "Page.windowOpen"},
                         {"params", {{"url", each.address}, {"userGesture", each.gesture}}}});
        send({{"method", "Target.attachedToTarget"},
              {"params",
               {{"sessionId", target},
                {"targetInfo",
                 {{"targetId", target},
                  {"type", "page"},
                  {"url", ""},
                  {"openerId", kPageTarget},
                  {"openerFrameId", each.openerFrame}}},
                {"waitingForDebugger", true}}}});
        send({{"method", "Fetch.requestPaused"},
              {"sessionId", target},
              {"params",
               {{"requestId", "REQUEST-" + target},
                {"frameId", target},
                {"resourceType", "Document"},
                {"request", {{"url", each.address}, {"method", "GET"}}}}}});
      }
      const char* told = std::getenv("FAKE_BROWSER_CLOSE");
      while (!told || !std::ifstream(told)) answerFor(commands, std::chrono::milliseconds(50));
      send({{"method", "Target.targetDestroyed"}, {"params", {{"targetId", kPageTarget}}}});
    } else if (mode() == "programs") {
      startProgramsThenClose(commands);
    }
  }
}
