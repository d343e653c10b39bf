// The browser's throw-away profile: a new directory in the temporary directory, marked as in use
// by a lock that the launcher holds for as long as it runs. A launcher that is killed cannot remove
// its profile; the lock, which the system lets go of with the process, tells a later start that
// nobody uses it any more.
#pragma once

#include <string>

#include "platform/platform.hpp"

namespace windowshell {

struct Profile {
  std::string path;
  platform::FileHandle lock;  // held while the profile is in use
};

// A new, empty profile directory, held.
platform::Result<Profile> MakeProfile();

// Removes the profiles in the temporary directory whose launcher has gone without removing them;
// never one whose lock a running launcher holds, nor one whose lock is not there (yet), nor one
// that is not the user's own (another account's, or a link).
void RemoveAbandonedProfiles();

// Holds a profile that stays (an application's own) for as long as the handle lives: one browser
// at a time on it, even where two launchers of the application run side by side. Fails while
// another launcher holds it.
platform::Result<platform::FileHandle> HoldKeptProfile(const std::string& path);

// Lets go of the profile and removes its directory once the browser's process group has ended,
// waiting a few seconds at most for helper processes that still write in it.
platform::Result<> RemoveProfile(Profile& profile, const platform::Process& browser);

// Waits, a few seconds at most, until the browser's helper processes have stopped writing in a
// profile that stays (an application's own).
void AwaitProfileWriters(const platform::Process& browser);

}  // namespace windowshell
