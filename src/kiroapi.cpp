// The user file store.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <boost/uuid/detail/sha1.hpp>

#include "common/percent_encoding.hpp"
#include "index_info.hpp"
#include "kiroapi.hpp"
#include "platform/platform.hpp"

namespace {

// The launcher's own entries in the user directory (a save's temporary file, the window record,
// the browser profile) start with a byte the name encoding always escapes: no name reaches them,
// and listings leave them out.
constexpr char kLauncherEntryMark = '#';
constexpr std::string_view kTemporaryPrefix = "#save-";

bool keptInName(unsigned char c) {
  if (IsAsciiAlphanumeric(c)) return true;
  return std::string_view("-._~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

// The plain encoding: every byte outside the kept set escaped.
std::string encodeBytes(std::string_view text) {
  return PercentEncode(text, keptInName);
}

// The on-disk name of the empty name: a lone percent sign, which the plain encoding never writes.
constexpr std::string_view kEmptyNameOnDisk = "%";

// Under Windows rules: letter case folds, ":" opens a stream, "~" makes short names.
bool keptInWindowsName(unsigned char c) {
  return keptInName(c) && !(c >= 'A' && c <= 'Z') && c != ':' && c != '~';
}

// Whether Windows takes the name for a device; the name's letters are lower case already. COM0
// and LPT0 count too; the superscript digits of COM¹ and the like are escaped before this.
bool isDeviceName(std::string_view encoded) {
  const std::string_view base = encoded.substr(0, encoded.find('.'));
  for (const std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
    if (base == device) return true;
  return base.size() == 4 && (base.substr(0, 3) == "com" || base.substr(0, 3) == "lpt") &&
         base[3] >= '0' && base[3] <= '9';
}

std::string escaped(char c) {
  return PercentEncode(std::string_view(&c, 1), [](unsigned char) { return false; });
}

std::string encodeForWindows(std::string_view name) {
  std::string encoded = PercentEncode(name, keptInWindowsName);
  // The system drops a final dot (a final blank is escaped already).
  if (encoded.back() == '.') encoded.replace(encoded.size() - 1, 1, escaped('.'));
  if (isDeviceName(encoded)) encoded.replace(0, 1, escaped(encoded.front()));
  return encoded;
}

}  // namespace

std::string EncodeNameFor(std::string_view name, bool windowsRules) {
  if (name.empty()) return std::string(kEmptyNameOnDisk);
  if (name == ".") return "%2E";
  if (name == "..") return "%2E%2E";
  return windowsRules ? encodeForWindows(name) : encodeBytes(name);
}

std::string EncodeName(std::string_view name) {
  return EncodeNameFor(name, platform::kWindowsFileNames);
}

namespace {

// File systems take names of at most 255 units (UTF-16 units on NTFS, bytes on Linux); stored
// names are ASCII.
constexpr std::size_t kMaxStoredName = 255;
// Between a long name's readable start and its digest: an escape that no encoding writes.
constexpr std::string_view kDigestMark = "%~";
constexpr std::size_t kDigestLength = 40;

std::string digestOf(std::string_view text) {
  boost::uuids::detail::sha1 sha1;
  sha1.process_bytes(text.data(), text.size());
  boost::uuids::detail::sha1::digest_type digest;
  sha1.get_digest(digest);
  std::string hex;
  for (const unsigned int word : digest) {
    char piece[9];
    std::snprintf(piece, sizeof piece, "%08x", word);
    hex += piece;
  }
  return hex;
}

bool isLongForm(std::string_view stored) {
  return stored.find(kDigestMark) != std::string_view::npos;
}

}  // namespace

std::string StoredNameFor(std::string_view name, bool windowsRules) {
  std::string encoded = EncodeNameFor(name, windowsRules);
  if (encoded.size() <= kMaxStoredName) return encoded;
  std::size_t start = kMaxStoredName - kDigestMark.size() - kDigestLength;
  // Never an escape cut in two.
  if (const std::size_t escape = encoded.rfind('%', start - 1);
      escape != std::string::npos && escape + 3 > start)
    start = escape;
  encoded.resize(start);
  return encoded + std::string(kDigestMark) + digestOf(name);
}

std::string StoredName(std::string_view name) {
  return StoredNameFor(name, platform::kWindowsFileNames);
}

namespace {

// Where Windows rules hold, what was saved before them is kept under the plain form: the path of
// such an entry when one stands under exactly that name (not one the system's folding finds).
std::optional<std::string> earlierEntry(const std::string& dir, std::string_view name,
                                        platform::EntryKind kind) {
  if (!platform::kWindowsFileNames) return std::nullopt;
  const std::string earlier = EncodeNameFor(name, false);
  if (earlier == EncodeName(name)) return std::nullopt;
  const platform::Result<std::vector<platform::DirectoryEntry>> listing =
      platform::ListDirectory(dir);
  if (!listing) return std::nullopt;
  for (const platform::DirectoryEntry& entry : *listing)
    if (entry.name == earlier && entry.kind == kind) return platform::JoinPath({dir, earlier});
  return std::nullopt;
}

}  // namespace

std::optional<std::string> DecodeName(std::string_view encoded) {
  if (encoded == kEmptyNameOnDisk) return std::string();
  return PercentDecode(encoded, false);
}

namespace {

std::string userDirUnder(const std::string& home, std::string_view appId) {
  // The empty id keeps the store in .velmora itself; "." and ".." take the forms names take, so
  // that no id leads out of it.
  const std::string store = platform::JoinPath({home, ".velmora"});
  if (appId.empty()) return store;
  // A long id takes the long form a long text name takes, which the file system accepts.
  const std::string dir = platform::JoinPath({store, StoredName(appId)});
  if (platform::kWindowsFileNames && !platform::Exists(dir))
    if (auto earlier = earlierEntry(store, appId, platform::EntryKind::Directory))
      return std::move(*earlier);
  return dir;
}

// Before the home drive stood in front of HOMEPATH, texts went under HOMEPATH alone: on the drive
// of the current directory, when the launcher was started from another drive. That directory, where
// a home drive is set; it may be the user directory itself.
std::optional<std::string> earlierUserDir() {
  const std::string homePath = platform::GetEnvOrEmpty("HOMEPATH");
  if (platform::GetEnvOrEmpty("HOMEDRIVE").empty() || homePath.empty()) return std::nullopt;
  return userDirUnder(homePath, GlobalInfo ? GlobalInfo->AppId : std::string());
}

}  // namespace

std::string GetUserDir() {
  return UserDirOf(GlobalInfo ? GlobalInfo->AppId : std::string());
}

std::string UserDirOf(std::string_view appId) {
  // HOMEPATH holds no drive (\Users\me): alone it would name a folder on the drive of the current
  // directory, so the home drive stands before it; on POSIX the home is HOME unless HOMEPATH is
  // set.
  return userDirUnder(platform::HomePath(), appId);
}

std::string GetUserFilename(std::string_view name) {
  return platform::JoinPath({GetUserDir(), StoredName(name)});
}

std::string GetLauncherEntryPath(std::string_view entry) {
  return LauncherEntryPathOf(GlobalInfo ? GlobalInfo->AppId : std::string(), entry);
}

std::string LauncherEntryPathOf(std::string_view appId, std::string_view entry) {
  return platform::JoinPath(
      {UserDirOf(appId), std::string(1, kLauncherEntryMark) + std::string(entry)});
}

namespace {

// A launcher stopped during a save leaves the save's temporary file behind. Saves look for such
// files in their directory now and then: at the first save there, and at most once a minute after.
void removeAbandonedSavesNowAndThen(const std::string& dir) {
  constexpr auto kInterval = std::chrono::minutes(1);
  static std::mutex lock;
  static std::unordered_map<std::string, std::chrono::steady_clock::time_point> lastLooked;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard guard(lock);
    const auto [entry, first] = lastLooked.try_emplace(dir, now);
    if (!first && now - entry->second < kInterval) return;
    entry->second = now;
  }
  platform::RemoveAbandonedReplacements(dir, kTemporaryPrefix);
}

// A file under a long name's stored form begins with the name's whole form and a line end.
std::string longFormHeader(std::string_view name) {
  return EncodeName(name) + "\n";
}

// The name a file under a long form holds, read from its start; absent when it holds none.
std::optional<std::string> nameInFile(const std::string& path) {
  platform::Result<platform::OpenedFile> file = platform::OpenForReading(path);
  if (!file) return std::nullopt;
  std::string header;
  while (header.find('\n') == std::string::npos) {
    const std::string piece = platform::ReadAt(file->handle, 4096, header.size());
    if (piece.empty()) return std::nullopt;
    header += piece;
  }
  return DecodeName(header.substr(0, header.find('\n')));
}

}  // namespace

platform::Result<> SaveUserFile(std::string_view name, std::string_view value) {
  const std::string dir = GetUserDir();
  // A directory that cannot be made fails the save that follows, which says why.
  if (!platform::Exists(dir)) (void)platform::CreateDirectories(dir, kStoreAccess);
  const std::string path = GetUserFilename(name);
  const bool longForm = isLongForm(StoredName(name));
  platform::Result<> saved =
      longForm ? platform::ReplaceFile(path, longFormHeader(name) + std::string(value),
                                       kTemporaryPrefix, kStoreAccess)
               : platform::ReplaceFile(path, value, kTemporaryPrefix, kStoreAccess);
  if (saved) removeAbandonedSavesNowAndThen(dir);
  return saved;
}

platform::Result<std::string> LoadUserFile(std::string_view name) {
  const std::string path = GetUserFilename(name);
  const bool longForm = isLongForm(StoredName(name));
  const std::string header = longForm ? longFormHeader(name) : std::string();
  platform::Result<std::string> content =
      platform::ReadRegularFile(path, kLongestText + header.size());
  if (content && longForm) {
    if (content->compare(0, header.size(), header) != 0)
      return platform::Failure("read " + path, "the file holds another name's text");
    content->erase(0, header.size());
  }
  if (!content && content.error().system.IsNotFound()) {
    if (const auto earlier = earlierEntry(GetUserDir(), name, platform::EntryKind::File)) {
      if (platform::Result<std::string> kept = platform::ReadRegularFile(*earlier, kLongestText))
        return kept;
    }
    if (const auto earlierDir = earlierUserDir()) {
      if (platform::Result<std::string> kept = platform::ReadRegularFile(
              platform::JoinPath({*earlierDir, EncodeName(name)}), kLongestText))
        return kept;
      if (const auto earlier = earlierEntry(*earlierDir, name, platform::EntryKind::File))
        if (platform::Result<std::string> kept = platform::ReadRegularFile(*earlier, kLongestText))
          return kept;
    }
  }
  return content;
}

platform::Result<std::vector<std::string>> EnumUserFiles() {
  std::vector<std::string> dirs{GetUserDir()};
  if (auto earlier = earlierUserDir(); earlier && *earlier != dirs.front())
    dirs.push_back(std::move(*earlier));
  // Each stored name with the directory that holds it.
  std::vector<std::pair<std::string, std::string>> onDisk;
  std::optional<platform::Failure> failed;
  bool listed = false;
  for (const std::string& dir : dirs) {
    const platform::Result<std::vector<platform::DirectoryEntry>> listing =
        platform::ListDirectory(dir);
    if (!listing) {
      if (!failed) failed = listing.error();
      continue;
    }
    listed = true;
    for (const platform::DirectoryEntry& entry : *listing)
      if (entry.kind == platform::EntryKind::File && !entry.name.starts_with(kLauncherEntryMark))
        onDisk.emplace_back(entry.name, dir);
  }
  if (!listed) return *failed;
  std::sort(onDisk.begin(), onDisk.end());
  std::vector<std::string> names;
  names.reserve(onDisk.size());
  for (const auto& [name, dir] : onDisk)
    names.push_back(
        (isLongForm(name) ? nameInFile(platform::JoinPath({dir, name})) : DecodeName(name))
            .value_or(""));
  if (platform::kWindowsFileNames || dirs.size() > 1) {
    // A name saved again since it was kept under an earlier form or in the earlier place stands
    // twice.
    std::unordered_set<std::string> seen;
    std::erase_if(names, [&](const std::string& name) { return !seen.insert(name).second; });
  }
  return names;
}
