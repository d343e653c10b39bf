/*
 * Decides whether a path may be used by testing its resolved form against two lists: the paths
 * RememberChosen stored and the patterns in GlobalInfo. AllowedFilePath resolves the path itself
 * before the test, while OpenedFileCheck wraps the same test for a path reported once a file is
 * open. Both end in one refusal that logs and reports.
 */
#include "file_access.hpp"

#include <mutex>

#include "index_info.hpp"
#include "platform/file_rules.hpp"
#include "platform/platform.hpp"

namespace {

struct Chosen {
  std::mutex lock;
  std::vector<std::string> files, folders;  // resolved; guarded by lock
};

Chosen& chosen() {
  // Built at the first call, which C++ guarantees happens once even when several threads arrive
  // together.
  static Chosen kept;
  return kept;
}

constexpr bool kWindowsRules = platform::kWindowsFileNames;

bool samePath(const std::string& a, const std::string& b) {
  // Each path lying within the other means they are equal, under the same platform rules as the
  // folder test in wasChosen.
  return platform::PathIsWithin(a, b, kWindowsRules) && platform::PathIsWithin(b, a, kWindowsRules);
}

bool wasChosen(const std::string& resolved) {
  Chosen& kept = chosen();
  std::lock_guard guard(kept.lock);
  for (const std::string& folder : kept.folders)
    if (platform::PathIsWithin(resolved, folder, kWindowsRules)) return true;
  for (const std::string& file : kept.files)
    if (samePath(resolved, file)) return true;
  return false;
}

// A pattern with its home in place and its part before the wildcards as the system resolves it, so
// that it names what its author meant where folders are links or have short names.
std::string resolvedPattern(const std::string& entry) {
  const std::string pattern = platform::ExpandHome(entry, platform::HomePath(), kWindowsRules);
  const std::string_view fixed = platform::FixedStartOf(pattern, kWindowsRules);
  if (fixed.empty()) return pattern;
  // Only the part before the wildcards can name something real. When it cannot be resolved, the
  // pattern is matched as written.
  const platform::Result<std::string> start = platform::ResolvePath(std::string(fixed));
  if (!start) return pattern;
  const std::string rest = pattern.substr(fixed.size());
  return rest.empty() ? *start : platform::JoinPath({*start, rest});
}

bool listed(const std::string& resolved) {
  if (!GlobalInfo || !GlobalInfo->Files) return false;
  for (const std::string& entry : *GlobalInfo->Files)
    if (!entry.empty() &&
        platform::FilePatternMatch(resolvedPattern(entry), resolved, kWindowsRules))
      return true;
  return false;
}

platform::Failure refusal(const std::string& given, const std::string& resolved) {
  const std::string reason =
      given + " was not chosen by the user and is not among the files this application may use";
  // The resolved path is added to the log line alone; the returned message keeps to the path as
  // given.
  platform::LogLine(resolved == given ? reason : reason + " (" + resolved + ")");
  return platform::Failed(reason);
}

}  // namespace

void RememberChosen(const std::vector<std::string>& paths, bool folders) {
  // Resolving happens before the lock is taken, so lookups do not wait for the file system. A path
  // that cannot be resolved is not remembered.
  std::vector<std::string> resolved;
  for (const std::string& path : paths)
    if (platform::Result<std::string> found = platform::ResolvePath(path))
      resolved.push_back(std::move(*found));
  Chosen& kept = chosen();
  std::lock_guard guard(kept.lock);
  for (std::string& path : resolved)
    (folders ? kept.folders : kept.files).push_back(std::move(path));
}

platform::Result<std::string> AllowedFilePath(const std::string& path) {
  platform::Result<std::string> resolved = platform::ResolvePath(path);
  if (!resolved) return resolved;
  if (wasChosen(*resolved) || listed(*resolved)) return resolved;
  return refusal(path, *resolved);
}

platform::OpenedPathCheck OpenedFileCheck(const std::string& given) {
  return [given](const std::string& opened) -> platform::Result<> {
    // An empty opened path is refused without a lookup, and the given path then stands in for it
    // in the log.
    if (!opened.empty() && (wasChosen(opened) || listed(opened))) return {};
    return refusal(given, opened.empty() ? given : opened);
  };
}
