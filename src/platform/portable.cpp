// The parts of the contract that both backends share, written once on top of the rest.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>

#include "platform/backend.hpp"
#include "platform/instance.hpp"
#include "platform/path_rules.hpp"
#include "platform/platform.hpp"

namespace platform {

namespace {

// Builds the system-independent operations on top of the calls a backend supplies, such as
// MakeDirectory, Stat, Spawn and LastSystemError. Failures travel as Failure values inside Result,
// and the system's error must be read before another system call can overwrite it. Files are
// replaced in steps: FileReplacement::Begin creates a temporary beside the target, Append fills
// it, and Commit flushes it and renames it over the target, while the destructor removes a
// temporary whose handle is still open. UniqueSuffix names the temporaries so that
// RemoveAbandonedReplacements can later tell which ones belong to a process that is gone.
constexpr PathStyle kNativeStyle = kWindows ? PathStyle::Windows : PathStyle::Posix;

bool isSeparator(char c) {
  return c == '/' || (kNativeStyle == PathStyle::Windows && c == '\\');
}

bool isOneOf(int code, const std::vector<int>& codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

// The backend supplies lists because a system may report one condition under several codes. A code
// found in no list makes all four tests false.
bool SystemError::IsNotFound() const {
  return isOneOf(code, ErrorCodesOfTheSystem().notFound);
}
bool SystemError::IsDenied() const {
  return isOneOf(code, ErrorCodesOfTheSystem().denied);
}
bool SystemError::IsBadName() const {
  return isOneOf(code, ErrorCodesOfTheSystem().badName);
}
bool SystemError::IsNameTooLong() const {
  return isOneOf(code, ErrorCodesOfTheSystem().nameTooLong);
}

std::string Failure::Message() const {
  // Code 0 means that no system error was recorded, so the caller's own text is the reason, as
  // when MakeTemporaryDirectory runs out of names.
  const std::string why = system.code != 0 ? system.Message() : reason;
  return operation.empty() ? why : operation + ": " + why;
}

// Call this straight after the failed system call: closing a handle or checking a path in between
// could replace the error it reads.
Failure LastSystemFailure(std::string operation) {
  return Failure(std::move(operation), LastSystemError());
}

Failure LastFileFailure(std::string_view step, const std::string& path) {
  return LastSystemFailure(std::string(step) + " " + path);
}

// Boost's result type calls this hook when a value is asked of a result that holds an error.
void throw_exception_from_error(const Failure& failure, const boost::source_location&) {
  throw std::runtime_error(failure.Message());
}

std::mutex& EnvironmentLock() {
  static std::mutex lock;
  return lock;
}

namespace {

// The tag part of this process's unique suffixes, "-" included.
const std::string& processTag() {
  static const std::string tag = [] {
    std::random_device device;
    // A process id can be used again by a later process; these 64 drawn bits tell the two apart.
    const std::uint64_t drawn = (std::uint64_t{device()} << 32) | device();
    return "r" + std::to_string(drawn) + "-";
  }();
  return tag;
}

// Whether a suffix made by UniqueSuffix belongs to a process that can no longer be writing under
// it. A suffix of any other form belongs to no one known and is left alone.
bool abandoned(std::string_view suffix) {
  unsigned long id = 0;
  // For "4120-r77-3" the id is 4120 and rest becomes "r77-3". The end is tested before *end is
  // read, so a suffix of digits alone is refused without reading past it.
  const auto [end, error] = std::from_chars(suffix.data(), suffix.data() + suffix.size(), id);
  if (error != std::errc() || id == 0 || end == suffix.data() + suffix.size() || *end != '-')
    return false;
  const std::string_view rest(end + 1, suffix.data() + suffix.size() - (end + 1));
  // The same id with another tag was left by an earlier process that had this id. The tag's
  // closing "-" keeps "r7-" from matching "r77-".
  if (id == CurrentProcessId()) return rest.rfind(processTag(), 0) != 0;
  return !ProcessIsRunning(id);
}

}  // namespace

Result<std::string> SecureRandomToken(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (Result<> filled = FillSecureRandom(reinterpret_cast<unsigned char*>(raw.data()), bytes);
      !filled)
    return filled.error();
  constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const char byte : raw) {
    // The byte 0xA5 becomes "a5", so the token is twice as long as bytes. Without the cast a
    // negative char would give a negative index.
    token += kHex[static_cast<unsigned char>(byte) >> 4];
    token += kHex[static_cast<unsigned char>(byte) & 15];
  }
  return token;
}

std::string UniqueSuffix() {
  static std::atomic<unsigned long> counter{0};
  // The counter separates the threads of one process, the id and tag separate processes.
  // abandoned() parses this form, so the two must change together.
  return std::to_string(CurrentProcessId()) + "-" + processTag() + std::to_string(counter++);
}

void RemoveAbandonedReplacements(const std::string& directory, std::string_view temporaryPrefix) {
  const Result<std::vector<DirectoryEntry>> listing = ListDirectory(directory);
  if (!listing) return;
  for (const DirectoryEntry& entry : *listing) {
    const std::string_view name = entry.name;
    if (entry.kind == EntryKind::File && name.rfind(temporaryPrefix, 0) == 0 &&
        abandoned(name.substr(temporaryPrefix.size())))
      RemoveFile(JoinPath({directory, name}));
  }
}

std::string InstanceName(std::string_view key) {
  // FNV-1a: short and stable across builds and systems; the channel itself is the user's alone,
  // so the name need not resist a chosen collision.
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
  constexpr char kDigits[] = "0123456789abcdef";
  std::string name = "velmora-";
  // Leading zeros are kept, so the hash part is always sixteen digits long.
  for (int shift = 60; shift >= 0; shift -= 4) name.push_back(kDigits[(hash >> shift) & 15]);
  return name;
}

std::string InstancePipeName(std::string_view key, std::string_view user, unsigned long session) {
  return "\\\\.\\pipe\\" + InstanceName(key) + "-" + std::string(user) + "-" +
         std::to_string(session);
}

bool HolderIsLauncher(const std::string& holder, const std::string& own,
                      const LauncherTest& isLauncher) {
  // Without this test an unknown holder would match an own path that is empty too.
  if (holder.empty()) return false;
  if (AsciiLowered(holder) == AsciiLowered(own)) return true;
  return isLauncher && isLauncher(holder);
}

bool IsSettled(const FileVersion& version) {
  // Two seconds cover the coarse clock's tick, the file system's time-stamp granularity and lazy
  // updates of the stamps.
  constexpr std::int64_t kMargin = 2'000'000'000;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // Two changes within one tick can carry the same stamp, so a recent one proves little. With now
  // at 10.0 s, a change at 7.9 s is settled and one at 8.5 s is not.
  return version.changedNanoseconds < now - kMargin;
}

Result<std::string> MakeTemporaryDirectory(std::string_view prefix) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string parent = TemporaryDirectory();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path =
        JoinPath({parent, std::string(prefix) + std::to_string(random() % 10000000000)});
    // Only a taken name is worth another draw; another failure would most likely repeat, so it
    // ends the loop at once.
    switch (MakeDirectory(path, true)) {
      case DirectoryCreation::Created:
        return path;
      case DirectoryCreation::AlreadyThere:
        continue;
      case DirectoryCreation::Failed:
        return LastSystemFailure("mkdir " + path);
    }
  }
  return Failure("mkdir in " + parent, "every name tried was taken");
}

Result<> CreateDirectories(const std::string& path, Access access) {
  // A NUL byte would cut the parts short at the system, which would then create others.
  if (path.find('\0') != std::string::npos)
    return Failure("mkdir " + path, SystemError{ErrorCodesOfTheSystem().badName.front()});
  // Keeps the first real failure. Later parts are still tried, but their failures do not replace
  // it.
  Result<> first;
  // Starting at 1 keeps a leading separator from yielding an empty part: "/a/b" gives "/a", then
  // "/a/b".
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && !isSeparator(path[i])) continue;
    const std::string part = path.substr(0, i);
    if (MakeDirectory(part, access == Access::OwnerOnly) != DirectoryCreation::Failed || !first)
      continue;
    // Taken before Exists, whose own system call could overwrite the error.
    Failure failure = LastSystemFailure("mkdir " + part);
    // A part that cannot be created but is there (a drive, say) is no failure.
    if (!Exists(part)) first = std::move(failure);
  }
  return first;
}

std::string Listener::LocalAddress() const {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  if (!LocalIpv4Address(socket_.get(), address, port)) return {};
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255) + ":" +
         std::to_string(port);
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  return JoinPathAs(kNativeStyle, std::vector<std::string_view>(parts));
}

std::string DirectoryPart(std::string_view path) {
  return DirectoryPartAs(kNativeStyle, path);
}

std::string FileNamePart(std::string_view path) {
  const std::size_t slash = path.find_last_of(kWindowsFileNames ? "/\\" : "/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool Exists(const std::string& path) {
  const Result<FileStatus> status = Stat(path);
  // Only a clear "not found" counts as absent; a path that cannot be examined is taken to exist.
  return status || !status.error().system.IsNotFound();
}

std::string GetEnvOrEmpty(std::string_view name) {
  return GetEnv(name).value_or("");
}

std::string HomePath() {
  const std::string path = GetEnvOrEmpty("HOMEPATH");
  // HOMEPATH wins on either system when it is set: "C:" and "\Users\me" give "C:\Users\me".
  if (path.empty() && !kWindows) return GetEnvOrEmpty("HOME");
  return GetEnvOrEmpty("HOMEDRIVE") + path;
}

HostAndPort SplitHostAndPort(const std::string& address) {
  // The last colon splits, so a host with colons of its own keeps the earlier ones. Without a
  // colon the whole text is the host.
  const size_t colon = address.rfind(':');
  HostAndPort split{address.substr(0, colon)};
  if (colon == std::string::npos) return split;
  const char* first = address.data() + colon + 1;
  const char* last = address.data() + address.size();
  int port = -1;
  auto [end, ec] = std::from_chars(first, last, port);
  // from_chars accepts a minus sign and stops at the first character that is no digit, so both
  // range and end are tested: "80x" leaves the port at its default.
  if (ec == std::errc() && end == last && first != last && port >= 0 && port <= 65535)
    split.port = port;
  return split;
}

int RunAndWait(const std::string& program, std::vector<std::string> argv) {
  Result<Process> helper = Spawn({program, std::move(argv)});
  if (!helper) return -1;
  return helper->Collect();
}

Result<HelperAnswer> RunForAnswer(const std::string& program, std::vector<std::string> argv,
                                  std::size_t outputLimit) {
  Result<Process> helper = Spawn({program, std::move(argv), true});
  if (!helper) return helper.error();
  // Output is read before the exit is collected, because a helper blocked on a full pipe would
  // never exit. After a failed read it is terminated first, so that Collect does not wait for it
  // to finish by itself.
  Result<std::string> output = helper->ReadOutputToEnd(outputLimit);
  if (!output) helper->Terminate();
  const int status = helper->Collect();
  if (!output) return output.error();
  return HelperAnswer{status, std::move(*output)};
}

Result<> ReplaceFile(const std::string& path, std::string_view data,
                     std::string_view temporaryPrefix, Access access) {
  Result<FileReplacement> replacement = FileReplacement::Begin(path, temporaryPrefix, access);
  if (!replacement) return replacement.error();
  // Returning early destroys the replacement, which removes the temporary and leaves the target as
  // it was.
  if (Result<> appended = replacement->Append(data); !appended) return appended;
  return replacement->Commit();
}

Result<> ReplaceCheckedFile(const std::string& path, std::string_view data,
                            std::string_view temporaryPrefix, const OpenedPathCheck& check) {
  Result<FileReplacement> replacement =
      FileReplacement::Begin(path, temporaryPrefix, Access::Everyone);
  if (!replacement) return replacement.error();
  const std::string opened = replacement->OpenedPath();
  const std::string name = path.substr(path.find_last_of(kWindows ? "/\\" : "/") + 1);
  // The check runs before any data is written. OpenedPath names the temporary, so its directory is
  // joined with the target's name; an empty path tells the check that the location is unknown.
  if (Result<> allowed = check(opened.empty() ? opened : JoinPath({DirectoryPart(opened), name}));
      !allowed)
    return allowed;
  // Done while the file is still empty, since Begin created it with Access::Everyone: the data
  // goes in only once the target's access applies.
  if (Result<> kept = replacement->TakeAccessOfTarget(); !kept) return kept;
  if (Result<> appended = replacement->Append(data); !appended) return appended;
  return replacement->Commit();
}

Result<FileReplacement> FileReplacement::Begin(const std::string& path,
                                               std::string_view temporaryPrefix, Access access) {
  if (!MayReplace(path)) return LastFileFailure("open", path);
  // Lying in the target's directory, the temporary can be renamed over it without crossing file
  // systems.
  std::string temporary =
      JoinPath({DirectoryPart(path), std::string(temporaryPrefix) + UniqueSuffix()});
  FileHandle file(CreateNewFile(temporary, access));
  if (!file) return LastFileFailure("open", path);
  return FileReplacement(std::move(file), std::move(temporary), path);
}

FileReplacement::FileReplacement(FileHandle file, std::string temporary, std::string target)
    : file_(std::move(file)), temporary_(std::move(temporary)), target_(std::move(target)) {}

// The destructor of other must find its handle empty, or it would remove the temporary that now
// belongs to this object.
FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : file_(std::move(other.file_)),
      temporary_(std::move(other.temporary_)),
      target_(std::move(other.target_)),
      size_(other.size_) {}

FileReplacement::~FileReplacement() {
  if (!file_) return;
  // Closed before the removal, because Windows may refuse to delete an open file.
  file_.Reset();
  RemoveFile(temporary_);
}

Result<> FileReplacement::Append(std::string_view data) {
  if (Result<> written = WriteAt(data, size_); !written) return written;
  // Advances only after a full write, so a failed Append can be repeated at the same offset.
  // WriteAt leaves size_ alone, which lets it overwrite earlier bytes.
  size_ += static_cast<std::int64_t>(data.size());
  return {};
}

Result<> FileReplacement::WriteAt(std::string_view data, std::int64_t offset) {
  if (!file_ || !WriteAllAt(file_.get(), data, offset)) return LastFileFailure("write", target_);
  return {};
}

std::string FileReplacement::ReadBack(std::int64_t offset, std::size_t size) const {
  return ReadAt(file_, size, offset);
}

std::string FileReplacement::OpenedPath() const {
  return file_ ? PathOfOpenFile(file_.get()) : std::string();
}

Result<> FileReplacement::TakeAccessOfTarget() {
  if (!file_ || !TakeAccessOf(file_.get(), target_)) return LastFileFailure("open", target_);
  return {};
}

Result<> FileReplacement::Commit() {
  // Flushed before the rename, so that a crash cannot leave the target's name on data that never
  // reached the disk.
  if (!file_ || !FlushToDisk(file_.get())) return LastFileFailure("write", target_);
  if (!RenameNewFileOver(file_, temporary_, target_)) {
    // The error is captured before the handle is closed and the file removed, as both could
    // overwrite it. After Reset the destructor has nothing left to do.
    Failure failure = LastFileFailure("open", target_);
    file_.Reset();
    RemoveFile(temporary_);
    return failure;
  }
  return {};
}

Process::Process(Process&& other) noexcept
    : input(std::move(other.input)),
      output(std::move(other.output)),
      errors(std::move(other.errors)),
      channelIn(std::move(other.channelIn)),
      channelOut(std::move(other.channelOut)),
      process_(std::exchange(other.process_, kNoHandle)),
      group_(std::exchange(other.group_, kNoHandle)),
      collected_(other.collected_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this == &other) return *this;
  // The old handles are closed before they are overwritten and lost. The test above keeps
  // self-assignment from closing the very handles it is about to keep.
  closeHandles();
  input = std::move(other.input);
  output = std::move(other.output);
  errors = std::move(other.errors);
  channelIn = std::move(other.channelIn);
  channelOut = std::move(other.channelOut);
  process_ = std::exchange(other.process_, kNoHandle);
  group_ = std::exchange(other.group_, kNoHandle);
  collected_ = other.collected_;
  return *this;
}

}  // namespace platform
