#include "kiroapi_run.hpp"

#include <boost/json/object.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "common/json_text.hpp"
#include "kiroapi.hpp"
#include "page_permissions.hpp"
#include "platform/platform.hpp"
#include "platform/program_run.hpp"
#include "running_programs.hpp"

namespace {

using platform::OutputStream;
using windowshell::CallResult;
using windowshell::CallValue;

// A held piece of a line is sent without its end once it is this long.
constexpr std::size_t kLongestHeldLine = 64 * 1024;

struct RunRequest {
  std::vector<std::string> args;
  std::optional<std::string> input;
  std::string cwd;
  std::vector<std::pair<std::string, std::string>> variables;
  std::optional<double> timeoutMs;
  bool live = false;
};

platform::Failure badCall(const std::string& what) {
  return platform::Failed("run: " + what);
}

// The run's request, as the page's wrapper has checked it already; what a page could send past the
// wrapper is refused all the same.
platform::Result<RunRequest> readRequest(const boost::json::array& args) {
  RunRequest request;
  if (args.size() != 4 || !args[2].is_array() || !args[3].is_object()) return badCall("bad call");
  for (const boost::json::value& arg : args[2].get_array()) {
    if (!arg.is_string()) return badCall("args must be an array of strings");
    request.args.emplace_back(arg.get_string());
    if (request.args.back().find('\0') != std::string::npos)
      return badCall("an argument holds a NUL character");
  }
  if (request.args.empty()) return badCall("args must name a program");
  const boost::json::object& options = args[3].get_object();
  if (const auto* input = options.if_contains("input")) {
    if (!input->is_string()) return badCall("options.input must be a string");
    request.input = std::string(input->get_string());
  }
  if (const auto* cwd = options.if_contains("cwd")) {
    if (!cwd->is_string()) return badCall("options.cwd must be a string");
    request.cwd = std::string(cwd->get_string());
  }
  if (const auto* env = options.if_contains("env")) {
    if (!env->is_object()) return badCall("options.env must be an object of strings");
    for (const auto& [name, value] : env->get_object()) {
      const std::string key(name);
      if (!value.is_string() || key.empty() ||
          key.find_first_of(std::string("=\0", 2)) != std::string::npos ||
          std::string_view(value.get_string()).find('\0') != std::string_view::npos)
        return badCall("options.env must be an object of strings");
      request.variables.emplace_back(key, std::string(value.get_string()));
    }
  }
  if (const auto* timeout = options.if_contains("timeout")) {
    if (!timeout->is_number() || timeout->to_number<double>() <= 0)
      return badCall("options.timeout must be a positive number of milliseconds");
    request.timeoutMs = timeout->to_number<double>();
  }
  if (const auto* live = options.if_contains("live"))
    request.live = live->is_bool() && live->get_bool();
  return request;
}

// A run under way, as its control calls reach it.
struct RunState {
  platform::RunControl control;
  std::mutex lock;
  std::size_t unacknowledged = 0;  // live output bytes sent and not yet acknowledged
};

// The runs under way by their page's token, and the tokens stopped before their run began (a stop
// may overtake its run's start on another thread); a few are kept.
struct Runs {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<RunState>> underWay;
  std::set<std::string> stoppedEarly;
};
Runs& runs() {
  static Runs all;
  return all;
}
constexpr std::size_t kStoppedEarlyKept = 256;

// Registers the run for its control calls as long as it lives.
class RegisteredRun {
 public:
  explicit RegisteredRun(std::string token) : token_(std::move(token)) {
    Runs& all = runs();
    std::lock_guard guard(all.lock);
    all.underWay[token_] = state_;
    if (all.stoppedEarly.erase(token_)) state_->control.Stop();
  }
  ~RegisteredRun() {
    Runs& all = runs();
    std::lock_guard guard(all.lock);
    all.underWay.erase(token_);
  }
  RegisteredRun(const RegisteredRun&) = delete;
  RegisteredRun& operator=(const RegisteredRun&) = delete;
  RunState& state() { return *state_; }

 private:
  std::string token_;
  std::shared_ptr<RunState> state_ = std::make_shared<RunState>();
};

const char* streamName(OutputStream stream) {
  return stream == OutputStream::Output ? "stdout" : "stderr";
}

// The length of the text's start that ends with a whole UTF-8 character.
std::size_t wholeCharacters(std::string_view text) {
  std::size_t lead = text.size();
  while (lead > 0 && text.size() - lead < 4 &&
         (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
    --lead;
  if (lead == 0) return text.size();  // no lead byte to wait for: bytes the writer spoiled
  --lead;
  const auto byte = static_cast<unsigned char>(text[lead]);
  const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
  return text.size() - lead >= length ? text.size() : lead;
}

// What a run keeps of its outputs and, when the page follows them live, sends it as they come:
// pieces ending at line ends, the rest held until its line ends, it grows long, or output pauses.
class RunOutput {
 public:
  RunOutput(const std::string& token, bool live, RunState& state,
            const windowshell::CallProgress& progress)
      : token_(JsonString(token)), live_(live), state_(state), progress_(progress) {}

  void Add(OutputStream stream, std::string_view bytes) {
    Stream& kept = streams_[index(stream)];
    if (kept.text.size() + bytes.size() > kMaxProgramOutput) {
      if (!capped_) capped_ = stream;
      kept.text.append(bytes.substr(0, kMaxProgramOutput - kept.text.size()));
    } else {
      kept.text.append(bytes);
    }
    if (!live_) return;
    kept.held.append(bytes);
    const std::size_t lineEnd = kept.held.rfind('\n');
    if (lineEnd != std::string::npos)
      take(stream, lineEnd + 1);
    else if (kept.held.size() >= kLongestHeldLine)
      take(stream, wholeCharacters(kept.held));
    send();
  }
  // Sends what is held, as far as it is whole characters; at the end, all of it.
  void Flush(bool atEnd) {
    if (!live_) return;
    for (const OutputStream stream : {OutputStream::Output, OutputStream::Errors}) {
      const std::string& held = streams_[index(stream)].held;
      take(stream, atEnd ? held.size() : wholeCharacters(held));
    }
    send();
  }
  bool MayRead() {
    if (!live_) return true;
    std::lock_guard guard(state_.lock);
    return state_.unacknowledged < kLiveOutputWindow;
  }
  // The first stream that passed its cap.
  std::optional<OutputStream> Capped() const { return capped_; }
  std::string& Text(OutputStream stream) { return streams_[index(stream)].text; }

 private:
  struct Stream {
    std::string text;  // all of it, within the cap
    std::string held;  // live: not sent yet
  };
  static int index(OutputStream stream) { return stream == OutputStream::Output ? 0 : 1; }

  void take(OutputStream stream, std::size_t length) {
    std::string& held = streams_[index(stream)].held;
    if (length == 0) return;
    statement_ += statement_.empty() ? "" : ",";
    statement_ += "[\"";
    statement_ += streamName(stream);
    statement_ += "\",";
    AppendJsonString(statement_, std::string_view(held).substr(0, length));
    statement_ += "]";
    held.erase(0, length);
  }
  void send() {
    if (statement_.empty()) return;
    std::string statement =
        "globalThis[Symbol.for('velmora.runOutput')]?.(" + token_ + ",[" + statement_ + "],";
    statement_.clear();
    // The acknowledgement names the statement's own size, digits included.
    const std::size_t size = statement.size() + 24;
    statement += std::to_string(size) + ");\n";
    statement.resize(size, ' ');
    {
      std::lock_guard guard(state_.lock);
      state_.unacknowledged += size;
    }
    progress_(std::move(statement));
  }

  const std::string token_;
  const bool live_;
  RunState& state_;
  const windowshell::CallProgress& progress_;
  Stream streams_[2];
  std::string statement_;  // pieces waiting to be sent
  std::optional<OutputStream> capped_;
};

CallResult answer(std::string kind, std::string first, std::string second, RunOutput& output) {
  return CallValue(std::vector<std::string>{std::move(kind), std::move(first), std::move(second),
                                            std::move(output.Text(OutputStream::Output)),
                                            std::move(output.Text(OutputStream::Errors))});
}

CallResult failedToStart(const std::string& message) {
  return CallValue(std::vector<std::string>{"error", "run: " + message, "", "", ""});
}

// Why a program the search did not find cannot run, in the system's words.
std::string notFound(const std::string& name) {
  if (name.find('/') == std::string::npos &&
      (!platform::kWindows || name.find('\\') == std::string::npos))
    return name + ": no such program on PATH";
  return name + (platform::Exists(name) ? ": permission denied" : ": no such file or directory");
}

std::string formatMs(double ms) {
  std::string text = std::to_string(ms);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

CallResult RunProgramCall(const boost::json::array& args,
                          const windowshell::CallProgress& progress) {
  if (args.empty() || !args[0].is_string() || args[0].get_string() != "start" || args.size() < 2 ||
      !args[1].is_string())
    return badCall("bad call");
  platform::Result<RunRequest> request = readRequest(args);
  if (!request) return request.error();
  const std::string& name = request->args.front();
  const std::string found = platform::FindProgram(name);
  if (found.empty()) return failedToStart(notFound(name));
  if (!PageMayStart(name, found))
    return failedToStart(name + " is not among the programs this application may run");
  RegisteredRun run(std::string(args[1].get_string()));
  RunState& state = run.state();
  platform::ProgramRunRequest start;
  // Absolute, so that a working directory of the run's own does not move it.
  start.program = platform::ResolvedProgramPath(found);
  if (start.program.empty()) start.program = found;
  start.argv = request->args;
  start.feedsInput = request->input.has_value();
  start.workingDirectory = request->cwd;
  start.variables = request->variables;
  ListedProgram child([&start] { return platform::StartProgramRun(start); });
  if (!child.process()) return failedToStart(child.failure().Message());

  RunOutput output(std::string(args[1].get_string()), request->live, state, progress);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (request->timeoutMs)
    deadline = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double, std::milli>(*request->timeoutMs));
  platform::PumpHandlers handlers;
  handlers.output = [&](OutputStream stream, std::string_view bytes) {
    output.Add(stream, bytes);
    // Without live output, a capped output ends the run as it ends an exec.
    if (output.Capped() && !request->live) state.control.Stop();
  };
  handlers.quiet = [&] { output.Flush(false); };
  handlers.mayRead = [&] { return output.MayRead(); };
  platform::PumpEnd end = platform::ProgramPump::Run(child.process(), request->input.value_or(""),
                                                     deadline, state.control, handlers);
  if (end == platform::PumpEnd::OutputsEnded)
    end = platform::ProgramPump::AwaitExit(child.process(), deadline, state.control);
  output.Flush(true);
  const bool capped = output.Capped() && !request->live;
  if (end == platform::PumpEnd::Stopped || end == platform::PumpEnd::TimedOut) {
    if (capped)
      child.process().EndGroup();
    else
      child.HangUp();
  } else if (end == platform::PumpEnd::Failed) {
    child.process().EndGroup();
  }
  child.Unlist();
  const platform::ProgramExit exit = platform::CollectExit(child.process());
  if (capped)
    return answer("error",
                  std::string("run: ") + streamName(*output.Capped()) + " passed its cap of " +
                      std::to_string(kMaxProgramOutput) + " bytes",
                  "", output);
  switch (end) {
    case platform::PumpEnd::Stopped:
      return answer("stopped", "run: stopped", "", output);
    case platform::PumpEnd::TimedOut:
      return answer("error", "run: timed out after " + formatMs(*request->timeoutMs) + " ms", "",
                    output);
    case platform::PumpEnd::Failed:
      return answer("error", "run: reading the program's output failed", "", output);
    case platform::PumpEnd::OutputsEnded:
      break;
  }
  return answer("exit", exit.code ? std::to_string(*exit.code) : std::string(), exit.signal,
                output);
}

CallResult RunControlCall(const boost::json::array& args) {
  if (args.size() < 2 || !args[0].is_string() || !args[1].is_string()) return badCall("bad call");
  const std::string verb(args[0].get_string()), token(args[1].get_string());
  Runs& all = runs();
  std::lock_guard guard(all.lock);
  const auto run = all.underWay.find(token);
  if (verb == "stop") {
    if (run != all.underWay.end()) {
      run->second->control.Stop();
    } else {
      if (all.stoppedEarly.size() >= kStoppedEarlyKept)
        all.stoppedEarly.erase(all.stoppedEarly.begin());
      all.stoppedEarly.insert(token);
    }
    return CallValue(nullptr);
  }
  if (verb == "ack" && args.size() == 3 && args[2].is_number()) {
    if (run == all.underWay.end()) return CallValue(nullptr);
    const auto bytes = static_cast<std::size_t>(args[2].to_number<double>());
    {
      std::lock_guard stateGuard(run->second->lock);
      run->second->unacknowledged -= std::min(bytes, run->second->unacknowledged);
    }
    run->second->control.Wake();
    return CallValue(nullptr);
  }
  return badCall("bad call");
}
