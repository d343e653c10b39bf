// The seven native functions bound into the page.
#include "kiroapi.hpp"
#include "platform/platform.hpp"

namespace {
constexpr size_t kMaxExecElements = 6;  // the program and at most five arguments
}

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
  platform::Child child = platform::Spawn({program, args, true, true});
  if (!child) return {};
  platform::DrainResult output = platform::ReadBothToEnd(child.stdoutFd, child.stderrFd);
  const int status = platform::CollectExit(child.pid);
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
