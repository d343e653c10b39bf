// The user file store.
#include <algorithm>

#include "common/percent_encoding.hpp"
#include "index_info.hpp"
#include "kiroapi.hpp"
#include "platform/platform.hpp"

namespace {

// Temporary files of a save start with a byte the name encoding always escapes, so they can never
// be taken for a stored name.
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

Failure failure(const platform::FileFailure& failed, const std::string& path) {
  return {failed.operation + " " + path + ": " + failed.error.Message()};
}

}  // namespace

std::string EncodeName(std::string_view name) {
  if (name.empty()) return std::string(kEmptyNameOnDisk);
  if (name == ".") return "%2E";
  if (name == "..") return "%2E%2E";
  return encodeBytes(name);
}

std::optional<std::string> DecodeName(std::string_view encoded) {
  if (encoded == kEmptyNameOnDisk) return std::string();
  return PercentDecode(encoded, false);
}

std::string GetUserDir() {
  const std::string home = platform::GetEnvOrEmpty("HOMEPATH");
  // The empty id keeps the store in .velmora itself; "." and ".." take the forms names take, so
  // that no id leads out of it.
  const std::string appId = GlobalInfo ? GlobalInfo->AppId : std::string();
  return platform::JoinPath({home, ".velmora", appId.empty() ? appId : EncodeName(appId)});
}

std::string GetUserFilename(std::string_view name) {
  return platform::JoinPath({GetUserDir(), EncodeName(name)});
}

Outcome SaveUserFile(std::string_view name, std::string_view value) {
  const std::string dir = GetUserDir();
  if (!platform::Exists(dir)) platform::CreateDirectories(dir);
  const std::string path = GetUserFilename(name);
  if (auto failed = platform::ReplaceFile(path, value, kTemporaryPrefix))
    return failure(*failed, path);
  return std::nullopt;
}

LoadResult LoadUserFile(std::string_view name) {
  const std::string path = GetUserFilename(name);
  platform::FileContent content = platform::ReadFileWhole(path);
  if (content.failure) return {{}, failure(*content.failure, path)};
  return {std::move(content.data), std::nullopt};
}

ListResult EnumUserFiles() {
  const std::string dir = GetUserDir();
  const platform::DirectoryListing listing = platform::ListDirectory(dir);
  if (listing.failure) return {std::nullopt, failure(*listing.failure, dir)};
  std::vector<std::string> onDisk;
  for (const platform::DirectoryEntry& entry : listing.entries)
    if (entry.name.rfind(kTemporaryPrefix, 0) != 0) onDisk.push_back(entry.name);
  std::sort(onDisk.begin(), onDisk.end());
  std::vector<std::string> names;
  names.reserve(onDisk.size());
  for (const std::string& name : onDisk) names.push_back(DecodeName(name).value_or(""));
  return {std::move(names), std::nullopt};
}
