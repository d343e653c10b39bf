#include "windowshell/profile.hpp"

#include <chrono>
#include <thread>

namespace windowshell {
namespace {

constexpr std::string_view kProfilePrefix = "velmora-profile-";
// Inside the profile, beside the browser's own files.
constexpr const char* kLockName = "velmora.lock";
// Helper processes may write into the profile for a moment after the browser has gone.
constexpr auto kProfileRemovalPatience = std::chrono::seconds(5);

}  // namespace

platform::Result<Profile> MakeProfile() {
  platform::Result<std::string> created = platform::MakeTemporaryDirectory(kProfilePrefix);
  if (!created) return created.error();
  platform::Result<platform::FileHandle> lock =
      platform::CreateHeldLock(platform::JoinPath({*created, kLockName}));
  if (!lock) {
    (void)platform::RemoveTree(*created);
    return lock.error();
  }
  return Profile{std::move(*created), std::move(*lock)};
}

void RemoveAbandonedProfiles() {
  const std::string temporary = platform::TemporaryDirectory();
  const platform::Result<std::vector<platform::DirectoryEntry>> listing =
      platform::ListDirectory(temporary);
  if (!listing) return;
  for (const platform::DirectoryEntry& entry : *listing) {
    if (entry.kind != platform::EntryKind::Directory || !entry.name.starts_with(kProfilePrefix))
      continue;
    const std::string path = platform::JoinPath({temporary, entry.name});
    // The temporary directory is shared: another account may plant a directory of this name
    // there, and what it holds is none of this launcher's business.
    if (!platform::IsOwnDirectory(path)) continue;
    if (!platform::LockIsAbandoned(platform::JoinPath({path, kLockName}))) continue;
    if (platform::Result<> removed = platform::RemoveOwnTree(path); !removed)
      platform::LogLine("left by a launcher that has gone: " + removed.error().Message());
  }
}

platform::Result<platform::FileHandle> HoldKeptProfile(const std::string& path) {
  return platform::HoldLock(platform::JoinPath({path, kLockName}));
}

platform::Result<> RemoveProfile(Profile& profile, const platform::Process& browser) {
  const auto deadline = std::chrono::steady_clock::now() + kProfileRemovalPatience;
  // The browser's helpers outlive it by a moment and may still write into the profile.
  if (browser) browser.WaitForGroupToEnd(kProfileRemovalPatience);
  // Windows removes no file that is open.
  profile.lock.Reset();
  for (;;) {
    platform::Result<> removed = platform::RemoveTree(profile.path);
    if (removed || removed.error().system.IsNotFound()) return {};
    // A limit the tree exceeds stays exceeded; only the system's failures may pass.
    if (removed.error().system.code == 0 || std::chrono::steady_clock::now() >= deadline)
      return removed;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void AwaitProfileWriters(const platform::Process& browser) {
  if (browser) browser.WaitForGroupToEnd(kProfileRemovalPatience);
}

}  // namespace windowshell
