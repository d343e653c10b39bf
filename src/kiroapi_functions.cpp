// The seven native functions bound into the page.
#include "kiroapi.hpp"
#include "platform/platform.hpp"

#include <mutex>
#include <set>

namespace {

constexpr size_t kMaxExecElements = 6;  // the program and at most five arguments
// A program's standard output is read up to 16 MiB; one that writes more is ended, and its run
// counts as failed.
constexpr size_t kMaxExecOutput = 16 * 1024 * 1024;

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

}  // namespace

bool Kiroapi_save(std::string name, std::string value) {
  return !SaveUserFile(name, value);
}

std::string Kiroapi_load(std::string name) {
  return LoadUserFile(name).text;
}

std::vector<std::string> Kiroapi_files() {
  return EnumUserFiles().names.value_or(std::vector<std::string>{});
}

std::string Kiroapi_exec(std::vector<std::string> args) {
  if (args.empty() || args.size() > kMaxExecElements) return {};
  // A NUL byte cannot pass to a program: the argument would arrive cut short.
  for (const std::string& arg : args)
    if (arg.find('\0') != std::string::npos) return {};
  const std::string program = platform::FindProgram(args.front());
  if (program.empty()) return {};
  RunningPrograms& running = runningPrograms();
  platform::Process child;
  {
    std::lock_guard guard(running.lock);
    if (running.ended) return {};
    child = platform::Spawn({program, args, true, true, true});
    if (!child) return {};
    running.programs.insert(&child);
  }
  platform::DrainResult output = child.ReadOutputToEnd(kMaxExecOutput);
  if (output.overflowed) child.EndGroup();
  // The program leaves the list while its id is still reserved, so ending its group can never
  // reach another process.
  child.WaitForExit();
  {
    std::lock_guard guard(running.lock);
    running.programs.erase(&child);
  }
  const int status = child.Collect();
  if (status != 0 || !output.ok) return {};
  return std::move(output.out);
}

std::string Kiroapi_getenv(std::string key) {
  return platform::GetEnvOrEmpty(key);
}

Outcome Kiroapi_setenv(std::string key, std::string val) {
  if (auto error = platform::SetEnv(key, val)) return Failure{"setenv: " + error->Message()};
  return std::nullopt;
}

std::optional<std::vector<std::string>> Kiroapi_envlist() {
  return platform::ListEnv();
}

void EndRunningPrograms() {
  RunningPrograms& running = runningPrograms();
  {
    std::lock_guard guard(running.lock);
    running.ended = true;
    for (const platform::Process* program : running.programs) program->EndGroup();
  }
  // What left its program's group (a session of its own) has come to this process.
  platform::EndAdoptedPrograms();
}
