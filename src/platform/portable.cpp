// The parts of the contract that both backends share, written once on top of the rest.
#include "platform/platform.hpp"

namespace platform {

namespace {
#ifdef _WIN32
constexpr PathStyle kNativeStyle = PathStyle::Windows;
#else
constexpr PathStyle kNativeStyle = PathStyle::Posix;
#endif
}  // namespace

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  return JoinPathAs(kNativeStyle, std::vector<std::string_view>(parts));
}

std::string DirectoryPart(std::string_view path) {
  return DirectoryPartAs(kNativeStyle, path);
}

bool Exists(const std::string& path) {
  SystemError error;
  return Stat(path, &error).has_value() || !error.IsNotFound();
}

std::string GetEnvOrEmpty(std::string_view name) {
  return GetEnv(name).value_or("");
}

Process::Process(Process&& other) noexcept
    : output(std::move(other.output)),
      errors(std::move(other.errors)),
      commands(std::move(other.commands)),
      events(std::move(other.events)),
      error(std::move(other.error)),
      process_(std::exchange(other.process_, kNoHandle)),
      group_(std::exchange(other.group_, kNoHandle)),
      collected_(other.collected_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this == &other) return *this;
  closeHandles();
  output = std::move(other.output);
  errors = std::move(other.errors);
  commands = std::move(other.commands);
  events = std::move(other.events);
  error = std::move(other.error);
  process_ = std::exchange(other.process_, kNoHandle);
  group_ = std::exchange(other.group_, kNoHandle);
  collected_ = other.collected_;
  return *this;
}

}  // namespace platform
