// What the POSIX files of the platform layer share among themselves.
#pragma once

#include <spawn.h>

#include <string_view>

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

}  // namespace platform
