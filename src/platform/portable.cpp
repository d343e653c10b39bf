// The parts of the contract that both backends share, written once on top of the rest.
#include <charconv>

#include "platform/backend.hpp"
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

HostAndPort SplitHostAndPort(const std::string& address) {
  const size_t colon = address.rfind(':');
  HostAndPort split{address.substr(0, colon)};
  if (colon == std::string::npos) return split;
  const char* first = address.data() + colon + 1;
  const char* last = address.data() + address.size();
  int port = -1;
  auto [end, ec] = std::from_chars(first, last, port);
  if (ec == std::errc() && end == last && first != last && port >= 0 && port <= 65535)
    split.port = port;
  return split;
}

int RunAndWait(const std::string& program, std::vector<std::string> argv) {
  Process helper = Spawn({program, std::move(argv)});
  if (!helper) return -1;
  return helper.Collect();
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
