// Watching a folder tree for changes: inotify on Linux, ReadDirectoryChangesW on Windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace platform {

// The folders watched at most below and with the top one (each takes one of the user's inotify
// watches on Linux); a folder beyond is logged once and left unwatched, the others are watched on.
inline constexpr std::size_t kMostWatchedFolders = 4096;

// What a wait for changes heard: the changed entries' paths relative to the watched folder, with
// '/' between their parts, each at most once in the order first heard. Changes beyond what the
// system kept are told as one entry, kEverythingChanged.
inline constexpr const char* kEverythingChanged = "*";

class FolderWatch {
 public:
  // Watches the folder and every folder below it, including those made later.
  static Result<FolderWatch> Start(const std::string& folder);

  FolderWatch(FolderWatch&&) noexcept;
  FolderWatch& operator=(FolderWatch&&) noexcept;
  ~FolderWatch();

  // Waits at most the time for changes and takes every one that has come: empty when none came;
  // a failure when the watch can go on no longer (the folder has gone, say).
  Result<std::vector<std::string>> Next(std::chrono::milliseconds patience);

  struct State;

 private:
  explicit FolderWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform
