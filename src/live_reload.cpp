/*
 * Watches an application's folder on a thread of its own and calls back when a burst of file
 * changes calls for a reload. The thread gathers changed paths until they pause or the burst has
 * lasted too long, then has the burst judged as a whole. One save that touches many files thus
 * leads to one reload.
 */
#include <chrono>

#include "dev_mode.hpp"
#include "platform/platform.hpp"

namespace {

// How long one wait for a first change lasts; the watch then simply waits again.
constexpr std::chrono::milliseconds kIdleWait{60'000};
// The files a log line names; the rest are counted.
constexpr std::size_t kNamedFiles = 3;

// Tests each part of the path between slashes, so a hidden folder rules out all below it:
// "a/.cache/b.js" fails at ".cache", and "a/b.js~" at its last part. An empty path is no file
// either.
bool isApplicationFile(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = std::string_view(path).substr(start, end - start);
    if (part.starts_with('.') || part.ends_with('~')) return false;
    start = end + 1;
  }
  return !path.empty();
}

}  // namespace

BurstVerdict JudgeBurst(const std::vector<std::string>& changed, std::size_t alsoChanged) {
  BurstVerdict verdict;
  std::size_t files = 0;
  for (const std::string& path : changed) {
    // Only the index.json at the top of the folder matches; by itself it sets no reload, and one
    // in a subfolder counts as an ordinary file.
    if (path == "index.json") {
      verdict.settingsChanged = true;
      continue;
    }
    if (path != platform::kEverythingChanged && !isApplicationFile(path)) continue;
    verdict.reload = true;
    if (files++ < kNamedFiles)
      verdict.files += (verdict.files.empty() ? "" : ", ") +
                       (path == platform::kEverythingChanged ? std::string("many files") : path);
  }
  // Names beyond those kept are of the same burst, and may be any file.
  if (alsoChanged > 0) verdict.reload = true;
  files += alsoChanged;
  // With five files listed and two beyond them, files is 7 and three are named, so the text ends
  // in " and 4 more".
  const std::size_t named = std::min(files - alsoChanged, kNamedFiles);
  if (files > named) verdict.files += " and " + std::to_string(files - named) + " more";
  return verdict;
}

platform::Result<> StartLiveReload(const std::string& folder, std::function<void()> reload) {
  platform::Result<platform::FolderWatch> started = platform::FolderWatch::Start(folder);
  if (!started) return started.error();
  platform::StartThread([watch = std::move(*started), reload = std::move(reload)]() mutable {
    std::vector<std::string> burst;
    std::size_t beyond = 0;
    const auto take = [&](std::vector<std::string> changes) {
      for (std::string& path : changes) {
        if (std::find(burst.begin(), burst.end(), path) != burst.end()) continue;
        if (burst.size() < kBurstNamesKept)
          burst.push_back(std::move(path));
        else
          ++beyond;
      }
    };
    for (;;) {
      platform::Result<std::vector<std::string>> changes = watch.Next(kIdleWait);
      // A burst ends after a quiet moment, or once it has gone on too long.
      const auto burstStart = std::chrono::steady_clock::now();
      // An idle wait that ran out gives an empty list and skips this loop. The length is checked
      // after taking the changes, so those that end a long burst still count.
      while (changes && !changes->empty()) {
        take(std::move(*changes));
        if (std::chrono::steady_clock::now() - burstStart >= kLongestBurst) break;
        changes = watch.Next(kReloadQuiet);
      }
      if (!changes) {
        platform::LogLine("live reload stops: " + changes.error().Message());
        return;
      }
      if (burst.empty()) continue;
      const BurstVerdict verdict = JudgeBurst(burst, beyond);
      burst.clear();
      beyond = 0;
      if (verdict.settingsChanged)
        platform::LogLine("index.json changed: restart the launcher for its settings to apply");
      if (!verdict.reload) continue;
      platform::LogLine("reload: " + verdict.files + " changed");
      // Runs on the watching thread, so the next wait begins only once it returns.
      reload();
    }
  });
  return {};
}
