// The seven native functions bound into the page.
#include "kiroapi.hpp"
#include "page_permissions.hpp"
#include "platform/platform.hpp"
#include "running_programs.hpp"

namespace {

constexpr size_t kMaxExecElements = 6;  // the program and at most five arguments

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
  if (!PageMayStart(args.front(), program)) return {};
  platform::SpawnOptions options{program, args, true, true, true};
  options.endsWithLauncher = true;
  ListedProgram child([&options] { return platform::Spawn(options); });
  if (!child.process()) return {};
  platform::Result<std::string> output = child.process().ReadOutputToEnd(kMaxProgramOutput);
  // The program may still be writing: nothing reads its output any more.
  if (!output) child.process().EndGroup();
  const int status = child.Finish();
  if (status != 0 || !output) return {};
  return std::move(*output);
}

std::string Kiroapi_getenv(std::string key) {
  return PageMayUseVariable(key) ? platform::GetEnvOrEmpty(key) : std::string();
}

platform::Result<> Kiroapi_setenv(std::string key, std::string val) {
  if (!PageMayUseVariable(key))
    return platform::Failure("setenv", "not among the variables this application may use");
  return platform::SetEnv(key, val);
}

std::optional<std::vector<std::string>> Kiroapi_envlist() {
  std::vector<std::string> entries = platform::ListEnv();
  std::erase_if(entries, [](const std::string& entry) {
    return !PageMayUseVariable(std::string_view(entry).substr(0, entry.find('=')));
  });
  return entries;
}
