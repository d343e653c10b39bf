/*
 * Builds and removes directory trees that are awkward to delete, and counts marker files to show
 * whether a deletion went too far. The deep chain is walked by directory descriptors, so its depth
 * is not bound by path length or the call stack. The planter forks a process that prepares a
 * directory, reports through a pipe, and swaps a subfolder with a link until the destructor kills
 * it.
 */
#include "support/hostile_trees.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/launcher.hpp"
#include "support/temp_dir.hpp"

// Each step closes the parent after trying to open its child, so a failed step carries -1 out of
// the loop with nothing left open.
bool MakeDeepChain(const std::string& under, int levels) {
  int dir = ::open(under.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; dir >= 0 && level < levels; ++level) {
    const int next = ::mkdirat(dir, "d", 0700) == 0
                         ? ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                         : -1;
    ::close(dir);
    dir = next;
  }
  if (dir < 0) return false;
  ::close(dir);
  return true;
}

void RemoveDeepChain(const std::string& under) {
  // The starting directory's inode number marks where the climb has to stop.
  struct stat top {};
  if (::stat(under.c_str(), &top) != 0) return;
  // Down to the chain's end one open directory at a time, then up by "..", removing on the way.
  int dir = ::open(under.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Ends when no "d" can be opened below, leaving dir at the deepest directory.
  for (int next;
       dir >= 0 &&
       (next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0;) {
    ::close(dir);
    dir = next;
  }
  struct stat here {};
  // Each turn climbs one level and removes the "d" just left, which is empty by then. For
  // under/d/d it removes the inner directory, then the outer, and stops at under itself.
  while (dir >= 0 && ::fstat(dir, &here) == 0 && here.st_ino != top.st_ino) {
    const int parent = ::openat(dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = parent;
    if (dir >= 0) ::unlinkat(dir, "d", AT_REMOVEDIR);
  }
  if (dir >= 0) ::close(dir);
}

std::string FastTemporaryParent() {
  struct stat st {};
  return ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0
             ? "/dev/shm"
             : std::filesystem::temp_directory_path().string();
}

void WriteCanaries(const std::string& dir) {
  for (int i = 0; i < kCanaries; ++i) WriteFile(dir + "/c" + std::to_string(i), "canary");
}

// Uses lstat, so an entry counts even if it is a dangling link.
int CanariesIn(const std::string& dir) {
  int found = 0;
  struct stat st {};
  for (int i = 0; i < kCanaries; ++i)
    found += ::lstat((dir + "/c" + std::to_string(i)).c_str(), &st) == 0 ? 1 : 0;
  return found;
}

namespace {

// The planter's own steps, in the child process: false when the directory cannot be planted.
bool plant(const std::string& dir, const std::string& linkTarget) {
  if (::mkdir(dir.c_str(), 0755) != 0 || ::mkdir((dir + "/sub").c_str(), 0755) != 0) return false;
  WriteFile(dir + "/velmora.lock", "");
  WriteCanaries(dir + "/sub");
  return CanariesIn(dir + "/sub") == kCanaries &&
         ::symlink(linkTarget.c_str(), (dir + "/alt").c_str()) == 0;
}

}  // namespace

SwappingPlanter::SwappingPlanter(const std::string& dir, const std::string& linkTarget,
                                 bool asNobody) {
  int ready[2];
  if (::pipe(ready) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    // Groups are dropped before the user id, because after setuid the process may no longer change
    // them.
    if (asNobody &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      ::_exit(2);
    if (!plant(dir, linkTarget)) ::_exit(1);
    // The exchange works relative to this descriptor, so no path is looked up anew on each turn.
    const int planted = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    (void)::write(ready[1], "r", 1);
    ::close(ready[1]);
    // "sub" is a directory and a link by turns, each exchange atomic.
    for (;;) ::renameat2(planted, "sub", planted, "alt", RENAME_EXCHANGE);
  }
  ::close(ready[1]);
  char byte = 0;
  // The byte comes only after planting succeeded. If the child exits early, the last writing end
  // closes and the read returns 0, so running_ stays false instead of the test hanging.
  running_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
}

SwappingPlanter::~SwappingPlanter() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}
