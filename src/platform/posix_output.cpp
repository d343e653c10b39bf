// The standard streams, local time and the desktop's dialog and address opener on POSIX.
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/backend.hpp"
#include "platform/output.hpp"
#include "platform/posix_internal.hpp"
#include "platform/processes.hpp"

namespace platform {

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool WriteToStandardError(std::string_view text) {
  return WriteAll(STDERR_FILENO, text);
}

bool WriteToStandardOutput(std::string_view text) {
  return WriteAll(STDOUT_FILENO, text);
}

namespace {

// A write of up to PIPE_BUF bytes to a stream that polls writable does not wait: a pipe has that
// room free, a terminal has room and next to nothing in its buffer, a file always takes it.
bool takesNow(int stream, std::size_t bytes) {
  pollfd ready{stream, POLLOUT, 0};
  return bytes <= PIPE_BUF && ::poll(&ready, 1, 0) == 1;
}

}  // namespace

bool StandardErrorTakesNow(std::size_t bytes) {
  return takesNow(STDERR_FILENO, bytes);
}

bool StandardOutputTakesNow(std::size_t bytes) {
  return takesNow(STDOUT_FILENO, bytes);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void UseStartingConsole() {}

std::tm LocalTime(std::time_t seconds) {
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return local;
}

namespace {

// The program found on PATH, for the desktop's helpers.
std::string findOnPath(const std::string& name) {
  const std::string found = FindProgram(name);
  return found.rfind("./", 0) == 0 ? std::string() : found;
}

}  // namespace

std::optional<DialogHelper> FindDialogHelper() {
  if (std::string zenity = findOnPath("zenity"); !zenity.empty())
    return DialogHelper{DialogHelper::Zenity, std::move(zenity)};
  if (std::string kdialog = findOnPath("kdialog"); !kdialog.empty())
    return DialogHelper{DialogHelper::Kdialog, std::move(kdialog)};
  return std::nullopt;
}

bool AskYesNo(const std::string& caption, const std::string& text) {
  const std::optional<DialogHelper> helper = FindDialogHelper();
  if (!helper) return false;
  if (helper->kind == DialogHelper::Zenity)
    return RunAndWait(helper->path,
                      {"zenity", "--question", "--title=" + caption, "--text=" + text}) == 0;
  return RunAndWait(helper->path, {"kdialog", "--title", caption, "--yesno", text}) == 0;
}

void ShowError(const std::string& caption, const std::string& text) {
  const std::optional<DialogHelper> helper = FindDialogHelper();
  if (!helper) return;
  if (helper->kind == DialogHelper::Zenity)
    RunAndWait(helper->path,
               {"zenity", "--error", "--no-markup", "--title=" + caption, "--text=" + text});
  else
    RunAndWait(helper->path, {"kdialog", "--title", caption, "--error", text});
}

void OpenAddress(const std::string& address) {
  (void)OpenWithDesktop(address);
}

Result<> OpenWithDesktop(const std::string& target) {
  const std::string opener = findOnPath("xdg-open");
  if (opener.empty())
    return Failure("open " + target, "no opener on this desktop (install xdg-utils)");
  if (const int status = RunAndWait(opener, {"xdg-open", target}); status != 0)
    return Failure("open " + target, "the desktop could not open it (xdg-open ended with " +
                                         std::to_string(status) + ")");
  return {};
}

}  // namespace platform
