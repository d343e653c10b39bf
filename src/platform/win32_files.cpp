// Files, directories and paths on Windows, through the W functions.
#include <windows.h>
// windows.h would rename the contract's ReplaceFile to a system function of its own.
#undef ReplaceFile

#include <algorithm>
#include <vector>

#include "platform/backend.hpp"
#include "platform/platform.hpp"
#include "platform/win32_internal.hpp"

namespace platform {

namespace {

// A path for the W functions: made whole against the current directory, then in the
// extended-length form, so that it may pass 260 characters.
std::wstring widePath(const std::string& path) {
  const std::wstring wide = Wide(path);
  DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  size = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) return wide;
  full.resize(size);
  return Wide(WindowsLongPath(Narrow(full)));
}

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochOffset = 116444736000000000;

std::int64_t nanosecondsOf(std::int64_t fileTime) {
  return (fileTime - kEpochOffset) * 100;
}
std::int64_t nanosecondsOf(const FILETIME& time) {
  return nanosecondsOf(static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime));
}

// Readers share everything, so a save can always rename over a file being read.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A NUL byte would cut the path short at the system call, which would then act on another file.
// Every file operation here checks its path with this first: such a path fails as invalid, with
// the error the system gives for a name it cannot take.
bool cutShort(const std::string& path) {
  if (path.find('\0') == std::string::npos) return false;
  ::SetLastError(ERROR_INVALID_NAME);
  return true;
}

HANDLE openExisting(const std::string& path, DWORD access) {
  if (cutShort(path)) return INVALID_HANDLE_VALUE;
  // Backup semantics let a directory be opened like a file.
  return ::CreateFileW(widePath(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::optional<FileStatus> statusOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandle(handle, &info) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
    return std::nullopt;
  FileStatus status;
  status.kind =
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Directory : EntryKind::File;
  status.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                          info.nFileSizeLow);
  const std::int64_t modified = nanosecondsOf(info.ftLastWriteTime);
  status.modifiedSeconds = modified / 1'000'000'000;
  status.version = {info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                    modified, nanosecondsOf(basic.ChangeTime.QuadPart)};
  return status;
}

// FILE_RENAME_INFO as FileRenameInfoEx takes it (Windows 10 1607 and later).
struct RenameInfo {
  DWORD flags;
  HANDLE root;
  DWORD nameBytes;
  wchar_t name[1];
};
constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2;

// Renames an open file over the target with POSIX semantics: readers that hold the target keep
// reading the old bytes and never stand in the way. False where the system lacks them.
bool renameOver(HANDLE file, const std::wstring& target) {
  std::wstring full(32768, L'\0');
  full.resize(
      ::GetFullPathNameW(target.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
  if (full.empty()) return false;
  std::vector<char> buffer(sizeof(RenameInfo) + full.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<RenameInfo*>(buffer.data());
  info->flags = kReplaceIfExists | kPosixSemantics;
  info->root = nullptr;
  info->nameBytes = static_cast<DWORD>(full.size() * sizeof(wchar_t));
  std::copy(full.begin(), full.end(), info->name);
  return ::SetFileInformationByHandle(file, kRenameInfoEx, info, static_cast<DWORD>(buffer.size()));
}

// The classic rename over a target, retried for a while as long as a reader holds the target.
bool moveOver(const std::wstring& source, const std::wstring& target) {
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(source.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    const DWORD error = ::GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 200)
      return false;
    ::Sleep(10);
  }
}

}  // namespace

Result<FileStatus> Stat(const std::string& path) {
  const HANDLE handle = openExisting(path, FILE_READ_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return LastFileFailure("stat", path);
  const std::optional<FileStatus> status = statusOf(handle);
  Result<FileStatus> result = status ? Result<FileStatus>(*status) : LastFileFailure("stat", path);
  ::CloseHandle(handle);
  return result;
}

std::string CurrentDirectory() {
  std::wstring buffer(::GetCurrentDirectoryW(0, nullptr), L'\0');
  const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length == 0 || length >= buffer.size()) return {};
  buffer.resize(length);
  return Narrow(buffer);
}

std::string ExecutablePath() {
  std::wstring buffer(32768, L'\0');
  const DWORD length =
      ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return {};
  buffer.resize(length);
  return Narrow(buffer);
}

std::string TemporaryDirectory() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  std::string path = Narrow(std::wstring_view(buffer, length));
  if (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

DirectoryCreation MakeDirectory(const std::string& path, bool) {
  if (cutShort(path)) return DirectoryCreation::Failed;
  if (::CreateDirectoryW(widePath(path).c_str(), nullptr)) return DirectoryCreation::Created;
  return ::GetLastError() == ERROR_ALREADY_EXISTS ? DirectoryCreation::AlreadyThere
                                                  : DirectoryCreation::Failed;
}

namespace {

// Removes a tree, going on past the system's failures: the first, an empty one when there was
// none. A tree past the limits is left where it exceeds them, with the failure that says so.
Failure removeTree(const std::string& path, const RemovalLimits& limits, std::size_t depth,
                   std::size_t& entries) {
  Failure first;
  const Result<std::vector<DirectoryEntry>> listing = ListDirectory(path);
  if (!listing && !listing.error().system.IsNotFound()) first = listing.error();
  for (const DirectoryEntry& entry : listing ? *listing : std::vector<DirectoryEntry>{}) {
    if (++entries > limits.mostEntries)
      return Failure("", "more than " + std::to_string(limits.mostEntries) + " entries");
    const std::string child = JoinPath({path, entry.name});
    const std::wstring wide = widePath(child);
    // A junction or a directory link goes itself; what its target holds is not the tree's.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    const bool link =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    Failure error;
    const bool directory = entry.kind == EntryKind::Directory;
    if (directory && !link && depth >= limits.deepest)
      return Failure("", "more than " + std::to_string(limits.deepest) + " levels deep");
    if (directory && !link)
      error = removeTree(child, limits, depth + 1, entries);
    else if (!(directory ? ::RemoveDirectoryW(wide.c_str()) : ::DeleteFileW(wide.c_str())))
      error = Failure("", LastSystemError());
    if (!error.reason.empty()) return error;
    if (first.system.code == 0) first = error;
  }
  if (!::RemoveDirectoryW(widePath(path).c_str()) && first.system.code == 0)
    first = Failure("", LastSystemError());
  return first;
}

}  // namespace

Result<> RemoveTree(const std::string& path, const RemovalLimits& limits) {
  if (cutShort(path)) return LastFileFailure("remove", path);
  std::size_t entries = 0;
  Failure failure = removeTree(path, limits, 0, entries);
  if (failure.system.code == 0 && failure.reason.empty()) return {};
  failure.operation = "remove " + path;
  return failure;
}

bool IsOwnDirectory(const std::string& path) {
  const DWORD attributes =
      cutShort(path) ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(widePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

Result<> RemoveOwnTree(const std::string& path, const RemovalLimits& limits) {
  if (!IsOwnDirectory(path)) return Failure("remove " + path, "not the user's own");
  return RemoveTree(path, limits);
}

Result<std::string> ReadFileWhole(const std::string& path) {
  const HANDLE handle = openExisting(path, GENERIC_READ);
  if (handle == INVALID_HANDLE_VALUE) return LastFileFailure("open", path);
  Result<std::string> content;
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(handle, buffer, sizeof buffer, &read, nullptr)) {
      content = LastFileFailure("read", path);
      break;
    }
    if (read == 0) break;
    content->append(buffer, read);
  }
  if (!::CloseHandle(handle) && content) content = LastFileFailure("close", path);
  return content;
}

namespace {

// Reads a regular file; the check, when given, is asked about the file as opened (links at any
// place followed, which the path the system gives for it shows) before a byte is read.
Result<std::string> readRegular(const std::string& path, std::size_t maxBytes,
                                const OpenedPathCheck* check) {
  const HANDLE opened = openExisting(path, GENERIC_READ);
  if (opened == INVALID_HANDLE_VALUE) return LastFileFailure("open", path);
  const FileHandle file(opened);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return LastFileFailure("open", path);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    ::SetLastError(ERROR_ACCESS_DENIED);  // what opening a directory as a file gives
    return LastFileFailure("open", path);
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK)
    return Failure("open " + path, "not a regular file");
  if (check)
    if (Result<> allowed = (*check)(PathOfOpenFile(file.get())); !allowed) return allowed.error();
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  std::string content(static_cast<std::size_t>(std::min<std::uint64_t>(size, maxBytes)) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      if (filled > maxBytes) {
        ::SetLastError(ERROR_FILE_TOO_LARGE);
        return LastFileFailure("read", path);
      }
      content.resize(std::min(content.size() * 2, maxBytes + 1));
    }
    DWORD read = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(content.size() - filled, 1 << 30));
    if (!::ReadFile(file.get(), content.data() + filled, want, &read, nullptr))
      return LastFileFailure("read", path);
    if (read == 0) break;
    filled += read;
  }
  content.resize(filled);
  return content;
}

}  // namespace

Result<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes) {
  return readRegular(path, maxBytes, nullptr);
}

Result<std::string> ReadCheckedFile(const std::string& path, std::size_t maxBytes,
                                    const OpenedPathCheck& check) {
  return readRegular(path, maxBytes, &check);
}

std::string PathOfOpenFile(NativeHandle file) {
  std::wstring resolved(32768, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(
      file, resolved.data(), static_cast<DWORD>(resolved.size()), FILE_NAME_NORMALIZED);
  if (length == 0 || length >= resolved.size()) return {};
  resolved.resize(length);
  // The long form's prefix: \\?\C:\... and \\?\UNC\server\share\...
  if (resolved.rfind(L"\\\\?\\UNC\\", 0) == 0)
    resolved = L"\\" + resolved.substr(7);
  else if (resolved.rfind(L"\\\\?\\", 0) == 0)
    resolved = resolved.substr(4);
  return Narrow(resolved);
}

Result<std::string> ResolvePath(const std::string& path) {
  if (cutShort(path)) return LastFileFailure("resolve", path);
  // The system's own reading first: whole against the current directory, ".." taken lexically as
  // Win32 takes it, trailing dots and blanks dropped.
  const std::wstring wide = Wide(path);
  DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  if (size == 0 || (size = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr)) == 0 ||
      size >= full.size())
    return LastFileFailure("resolve", path);
  full.resize(size);
  // The longest start that exists, as the disk names it (long names, its letter case, links and
  // junctions followed); what follows it does not exist and is appended.
  std::string start = Narrow(full), rest;
  for (;;) {
    const HANDLE opened = openExisting(start, 0);
    if (opened != INVALID_HANDLE_VALUE) {
      const std::string resolved = PathOfOpenFile(opened);
      ::CloseHandle(opened);
      if (resolved.empty()) return LastFileFailure("resolve", path);
      return rest.empty() ? resolved : JoinPathAs(PathStyle::Windows, {resolved, rest});
    }
    if (!LastSystemError().IsNotFound()) return LastFileFailure("resolve", path);
    const std::size_t separator = start.find_last_of('\\');
    // The root of a drive or of a share (\\server\share) that is not there.
    const bool shareRoot =
        start.rfind("\\\\", 0) == 0 && std::count(start.begin(), start.end(), '\\') <= 3;
    if (separator == std::string::npos || separator + 1 == start.size() || shareRoot)
      return LastFileFailure("resolve", path);
    const std::string last = start.substr(separator + 1);
    rest = rest.empty() ? last : last + "\\" + rest;
    start = start.substr(0, separator);
    if (start.size() == 2 && start[1] == ':') start += '\\';
  }
}

bool RemoveFile(const std::string& path) {
  return !cutShort(path) && ::DeleteFileW(widePath(path).c_str());
}

bool MayReplace(const std::string& path) {
  // The target must take a write as it stands; a missing one is simply new.
  const HANDLE target = openExisting(path, GENERIC_WRITE);
  if (target == INVALID_HANDLE_VALUE) return LastSystemError().IsNotFound();
  BY_HANDLE_FILE_INFORMATION info{};
  const bool directory = ::GetFileInformationByHandle(target, &info) &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  ::CloseHandle(target);
  if (directory) ::SetLastError(ERROR_ACCESS_DENIED);
  return !directory;
}

bool TakeAccessOf(NativeHandle, const std::string&) {
  return true;
}

NativeHandle CreateNewFile(const std::string& path, Access) {
  const HANDLE handle = ::CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                      0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? kNoHandle : handle;
}

bool WriteAllAt(NativeHandle file, std::string_view data, std::int64_t offset) {
  while (!data.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 30));
    if (!::WriteFile(file, data.data(), piece, &written, &at) || written == 0) return false;
    data.remove_prefix(written);
    offset += written;
  }
  return true;
}

bool FlushToDisk(NativeHandle file) {
  return ::FlushFileBuffers(file);
}

bool RenameNewFileOver(FileHandle& file, const std::string& path, const std::string& target) {
  const std::wstring wideTarget = widePath(target);
  const bool renamed = renameOver(file.get(), wideTarget);
  if (!::CloseHandle(file.Release())) return false;
  return renamed || moveOver(widePath(path), wideTarget);
}

Result<FileHandle> DuplicateFile(const FileHandle& file) {
  HANDLE copy = nullptr;
  const HANDLE process = ::GetCurrentProcess();
  if (!::DuplicateHandle(process, file.get(), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return LastSystemFailure("dup");
  return FileHandle(copy);
}

Result<std::vector<DirectoryEntry>> ListDirectory(const std::string& path) {
  if (cutShort(path)) return LastFileFailure("open", path);
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(widePath(JoinPath({path, "*"})).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return LastFileFailure("open", path);
  Result<std::vector<DirectoryEntry>> listing;
  do {
    const std::string name = Narrow(found.cFileName);
    if (name == "." || name == "..") continue;
    const EntryKind kind = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                               ? EntryKind::Directory
                           : (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) ? EntryKind::Other
                                                                              : EntryKind::File;
    listing->push_back({name, kind});
  } while (::FindNextFileW(search, &found));
  if (::GetLastError() != ERROR_NO_MORE_FILES) listing = LastFileFailure("read", path);
  ::FindClose(search);
  return listing;
}

Result<OpenedFile> OpenForReading(const std::string& path) {
  const HANDLE opened = openExisting(path, GENERIC_READ);
  if (opened == INVALID_HANDLE_VALUE) return LastFileFailure("open", path);
  FileHandle handle(opened);
  const std::optional<FileStatus> status = statusOf(opened);
  if (!status) return LastFileFailure("open", path);
  return OpenedFile{std::move(handle), *status};
}

Result<FileHandle> CreateHeldLock(const std::string& path) {
  if (cutShort(path)) return LastFileFailure("open", path);
  // Open without sharing: created and held in one step, and no other opening succeeds while the
  // handle lives.
  const HANDLE created = ::CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                       nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (created == INVALID_HANDLE_VALUE) return LastFileFailure("open", path);
  return FileHandle(created);
}

Result<FileHandle> HoldLock(const std::string& path) {
  if (cutShort(path)) return LastFileFailure("open", path);
  const HANDLE opened = ::CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened != INVALID_HANDLE_VALUE) return FileHandle(opened);
  if (::GetLastError() == ERROR_SHARING_VIOLATION)
    return Failure("lock " + path, "held by another process");
  return LastFileFailure("open", path);
}

bool LockIsAbandoned(const std::string& path) {
  if (cutShort(path)) return false;
  // While the lock is held, the opening fails with a sharing violation.
  const HANDLE opened = ::CreateFileW(widePath(path).c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(opened);
  return true;
}

std::string ReadAt(const FileHandle& file, std::size_t size, std::int64_t offset) {
  std::string data(size, '\0');
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD read = 0;
  if (!::ReadFile(file.get(), data.data(), static_cast<DWORD>(size), &read, &at)) read = 0;
  data.resize(read);
  return data;
}

}  // namespace platform
