// What the POSIX files of the platform layer share among themselves.
#pragma once

#include <spawn.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_dialog.hpp"
#include "platform/result.hpp"

namespace platform {

// Writes all of the text; false when the descriptor fails first.
bool WriteAll(int fd, std::string_view text);

// Closes a descriptor; nothing for -1.
void CloseHandle(int handle);

// A close-on-exec pipe whose ends lie above the descriptors a child is given, so that moving one
// end into place never overwrites another.
bool HighPipe(int ends[2]);

// Spawn attributes for a new program: no signal blocked and the default action for the broken-pipe
// signal, whatever this process does with them, and a process group of its own when asked. The
// caller destroys them.
void InitSpawnAttributes(posix_spawnattr_t& attributes, bool ownGroup);

// The desktop's dialog helper found on PATH, read at the call: zenity, else kdialog.
struct DialogHelper {
  enum Kind { Zenity, Kdialog } kind;
  std::string path;
};
std::optional<DialogHelper> FindDialogHelper();

// The desktop portal's file chooser, on the session bus DBUS_SESSION_BUS_ADDRESS names at the
// call: the chosen paths, none when the user cancelled. Nothing when the portal does not answer
// (no session bus, no portal on it, an error reply, or no reply within a bounded wait), so that
// the caller can go on to another dialog; the wait for the user has no bound.
std::optional<Result<std::vector<std::string>>> ChooseThroughPortal(
    const FileDialogRequest& request);

}  // namespace platform
