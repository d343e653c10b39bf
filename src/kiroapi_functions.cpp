// The seven native functions bound into the page.
#include "kiroapi.hpp"
#include "platform/platform.hpp"

#include <chrono>
#include <mutex>
#include <set>

namespace {

constexpr size_t kMaxExecElements = 6;  // the program and at most five arguments
// A program's standard output is read up to 16 MiB; one that writes more is ended, and its run
// counts as failed.
constexpr size_t kMaxExecOutput = 16 * 1024 * 1024;
// How long the programs still running at window close have to end after their hang-up.
constexpr auto kHangUpGrace = std::chrono::seconds(2);

// The programs under way, each with a group of its own.
struct RunningPrograms {
  std::mutex lock;
  std::set<const platform::Process*> programs;
  bool ended = false;
};
RunningPrograms& runningPrograms() {
  static RunningPrograms programs;
  return programs;
}

// A program started and listed among the running ones. It leaves the list only once it has
// exited and before it is collected, while its id is still reserved, so ending the listed groups
// can never reach another process. Let go unfinished (an exception), it is ended first.
class ListedProgram {
 public:
  // Starts the program unless the window's programs have been ended already.
  explicit ListedProgram(platform::SpawnOptions options) {
    std::lock_guard guard(running_.lock);
    if (running_.ended) return;
    platform::Result<platform::Process> started = platform::Spawn(std::move(options));
    if (!started) return;
    process_ = std::move(*started);
    listed_ = running_.programs.insert(&process_).second;
  }
  ~ListedProgram() {
    if (!listed_) return;
    process_.EndGroup();
    Finish();
  }
  ListedProgram(const ListedProgram&) = delete;
  ListedProgram& operator=(const ListedProgram&) = delete;

  platform::Process& process() { return process_; }
  // Waits for the program to exit, takes it off the list, and collects its exit status.
  int Finish() {
    process_.WaitForExit();
    {
      std::lock_guard guard(running_.lock);
      running_.programs.erase(&process_);
    }
    listed_ = false;
    return process_.Collect();
  }

 private:
  RunningPrograms& running_ = runningPrograms();
  platform::Process process_;
  bool listed_ = false;  // from its start until Finish
};

}  // namespace

bool Kiroapi_save(std::string name, std::string value) {
  return SaveUserFile(name, value).has_value();
}

std::string Kiroapi_load(std::string name) {
  platform::Result<std::string> loaded = LoadUserFile(name);
  return loaded ? std::move(*loaded) : std::string();
}

std::vector<std::string> Kiroapi_files() {
  platform::Result<std::vector<std::string>> listed = EnumUserFiles();
  return listed ? std::move(*listed) : std::vector<std::string>();
}

std::string Kiroapi_exec(std::vector<std::string> args) {
  if (args.empty() || args.size() > kMaxExecElements) return {};
  // A NUL byte cannot pass to a program: the argument would arrive cut short.
  for (const std::string& arg : args)
    if (arg.find('\0') != std::string::npos) return {};
  const std::string program = platform::FindProgram(args.front());
  if (program.empty()) return {};
  platform::SpawnOptions options{program, args, true, true, true};
  options.endsWithLauncher = true;
  ListedProgram child(std::move(options));
  if (!child.process()) return {};
  platform::Result<std::string> output = child.process().ReadOutputToEnd(kMaxExecOutput);
  // The program may still be writing: nothing reads its output any more.
  if (!output) child.process().EndGroup();
  const int status = child.Finish();
  if (status != 0 || !output) return {};
  return std::move(*output);
}

std::string Kiroapi_getenv(std::string key) {
  return platform::GetEnvOrEmpty(key);
}

platform::Result<> Kiroapi_setenv(std::string key, std::string val) {
  return platform::SetEnv(key, val);
}

std::optional<std::vector<std::string>> Kiroapi_envlist() {
  return platform::ListEnv();
}

void EndRunningPrograms() {
  RunningPrograms& running = runningPrograms();
  // Held through the grace: a listed program cannot be collected meanwhile, so its group's id
  // cannot pass to another.
  std::lock_guard guard(running.lock);
  running.ended = true;
  platform::HangUp({running.programs.begin(), running.programs.end()}, kHangUpGrace);
}
