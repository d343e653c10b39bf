// Folder watching with inotify: one watch per folder of the tree, added as folders appear.
#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "platform/files.hpp"
#include "platform/folder_watch.hpp"
#include "platform/output.hpp"
#include "platform/posix_internal.hpp"

namespace platform {
namespace {

// Reports what changes below a folder, as paths relative to it. Start opens a non-blocking inotify
// descriptor and walks the tree, giving folders a watch up to a limit; Next sleeps in poll, turns
// queued events into distinct paths and adds watches for folders that appear. Both work on State,
// whose map from watch descriptor to folder turns an event back into a path. No lock guards State,
// so calls to Next on one watch must not overlap.
constexpr std::uint32_t kWatchedEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                         IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                         IN_MOVE_SELF | IN_ONLYDIR;

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

struct FolderWatch::State {
  int fd = -1;
  std::string top;
  std::map<int, std::string> folders;  // by watch descriptor: the folder relative to the top
  bool toldLimit = false;

  ~State() { CloseHandle(fd); }

  // Watches the folder (relative to the top) and those below it, within kMostWatchedFolders.
  // False when the top folder cannot be watched.
  bool add(const std::string& relative) {
    if (folders.size() >= kMostWatchedFolders) {
      if (!toldLimit)
        LogLine("watch " + top + ": " + std::to_string(kMostWatchedFolders) +
                " folders are watched already; changes below " + relative + " go unseen");
      toldLimit = true;
      return true;
    }
    const std::string path = relative.empty() ? top : top + "/" + relative;
    // Watched before it is listed: a subfolder made in between is then listed, reported as an
    // event, or both. Adding it twice is harmless, since inotify returns the same descriptor for a
    // folder already watched.
    const int wd = inotify_add_watch(fd, path.c_str(), kWatchedEvents);
    if (wd < 0) {
      if (relative.empty()) return false;
      if (errno != ENOENT && errno != ENOTDIR)
        LogLine("watch " + path + ": " + SystemError{errno}.Message());
      return true;
    }
    folders[wd] = relative;
    DIR* listing = opendir(path.c_str());
    if (!listing) return true;
    std::vector<std::string> below;
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        const Result<FileStatus> status = Stat(path + "/" + name);
        folder = status && status->kind == EntryKind::Directory;
      }
      if (folder) below.push_back(name);
    }
    closedir(listing);
    // Descends only after the listing is closed, so one directory stream is open at a time however
    // deep the tree.
    for (const std::string& name : below) add(joined(relative, name));
    return true;
  }
};

FolderWatch::FolderWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete, as unique_ptr needs to delete it. A moved-from watch
// has no State, so Next must not be called on it.
FolderWatch::FolderWatch(FolderWatch&&) noexcept = default;
FolderWatch& FolderWatch::operator=(FolderWatch&&) noexcept = default;
FolderWatch::~FolderWatch() = default;

Result<FolderWatch> FolderWatch::Start(const std::string& folder) {
  auto state = std::make_unique<State>();
  state->fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (state->fd < 0) return LastSystemFailure("inotify_init1");
  state->top = folder;
  if (!state->add({})) return LastSystemFailure("watch " + folder);
  return FolderWatch(std::move(state));
}

// Waits up to patience for the first events, then drains the rest without waiting; an empty list
// means nothing came in time.
Result<std::vector<std::string>> FolderWatch::Next(std::chrono::milliseconds patience) {
  State& state = *state_;
  std::vector<std::string> changed;
  const auto note = [&changed](std::string path) {
    if (std::find(changed.begin(), changed.end(), path) == changed.end())
      changed.push_back(std::move(path));
  };
  pollfd waiting{state.fd, POLLIN, 0};
  int timeout = static_cast<int>(patience.count());
  for (;;) {
    const int ready = poll(&waiting, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return LastSystemFailure("poll");
    if (ready == 0) return changed;
    alignas(inotify_event) char buffer[16 * 1024];
    const ssize_t n = read(state.fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return LastSystemFailure("read inotify");
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events vary in length: with the 16-byte header and a len of 16, the next one starts 32
      // bytes on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // Tested before the lookup: an overflow event carries descriptor -1, which the map never
      // holds, and would be skipped there.
      if (event->mask & IN_Q_OVERFLOW) {
        note(kEverythingChanged);
        continue;
      }
      const auto folder = state.folders.find(event->wd);
      if (folder == state.folders.end()) continue;
      // A copy, because the erase below destroys the map's own string before the top is tested
      // for.
      const std::string relative = folder->second;
      if (event->mask & IN_IGNORED) {
        state.folders.erase(folder);
        if (relative.empty()) return Failed("the watched folder " + state.top + " has gone");
        continue;
      }
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        if (relative.empty()) return Failed("the watched folder " + state.top + " has gone");
        continue;
      }
      const std::string path = joined(relative, event->len ? event->name : "");
      // Adding the path also watches folders already created inside it, which sent no event of
      // their own.
      if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) state.add(path);
      note(path);
    }
    // What else has come already is taken without waiting again.
    timeout = 0;
  }
}

}  // namespace platform
