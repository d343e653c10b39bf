// Folder watching with ReadDirectoryChangesW over the whole tree, one overlapped read at a time.
#include <windows.h>

#include <algorithm>

#include "platform/folder_watch.hpp"
#include "platform/win32_internal.hpp"

namespace platform {

// Reports which paths under a folder have changed since the last call. Start opens the folder and
// issues the first read; Next waits for a read to finish, turns its records into paths and issues
// another, until a wait runs out. The state holds the buffer and OVERLAPPED that the system writes
// to while a read is pending, so they must neither move nor be freed before it ends.
struct FolderWatch::State {
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE arrived = nullptr;  // the overlapped read's event
  OVERLAPPED read{};
  bool reading = false;
  // DWORD-aligned, as the system asks; within 64 KiB, as it allows for a folder on the network.
  alignas(DWORD) char buffer[32 * 1024];

  ~State() {
    // Cancelling only asks: the blocking wait below it holds the memory and handles until the
    // system has let go of them.
    if (reading) {
      ::CancelIoEx(folder, &read);
      DWORD ignored;
      ::GetOverlappedResult(folder, &read, &ignored, TRUE);
    }
    if (folder != INVALID_HANDLE_VALUE) ::CloseHandle(folder);
    if (arrived) ::CloseHandle(arrived);
  }

  bool startReading() {
    // The event is reset by hand: not every system resets it as the read starts.
    ::ResetEvent(arrived);
    read = OVERLAPPED{};
    read.hEvent = arrived;
    reading = ::ReadDirectoryChangesW(folder, buffer, sizeof buffer, TRUE,
                                      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                          FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                          FILE_NOTIFY_CHANGE_CREATION,
                                      nullptr, &read, nullptr);
    return reading;
  }
};

// Moving a watch moves only the pointer, so a pending read's addresses stay valid.
FolderWatch::FolderWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
FolderWatch::FolderWatch(FolderWatch&&) noexcept = default;
FolderWatch& FolderWatch::operator=(FolderWatch&&) noexcept = default;
FolderWatch::~FolderWatch() = default;

Result<FolderWatch> FolderWatch::Start(const std::string& folder) {
  auto state = std::make_unique<State>();
  state->folder =
      ::CreateFileW(Wide(folder).c_str(), FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (state->folder == INVALID_HANDLE_VALUE) return LastSystemFailure("watch " + folder);
  // Manual reset: once signalled, it stays so until startReading resets it.
  state->arrived = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!state->arrived) return LastSystemFailure("CreateEventW");
  // Reading starts here, so changes made before the first Next are caught too.
  if (!state->startReading()) return LastSystemFailure("ReadDirectoryChangesW " + folder);
  return FolderWatch(std::move(state));
}

// Gives an empty list when the patience passes without a change.
Result<std::vector<std::string>> FolderWatch::Next(std::chrono::milliseconds patience) {
  State& state = *state_;
  std::vector<std::string> changed;
  const auto note = [&changed](std::string path) {
    if (std::find(changed.begin(), changed.end(), path) == changed.end())
      changed.push_back(std::move(path));
  };
  DWORD timeout = static_cast<DWORD>(patience.count());
  for (;;) {
    if (!state.reading && !state.startReading()) return LastSystemFailure("ReadDirectoryChangesW");
    const DWORD waited = ::WaitForSingleObject(state.arrived, timeout);
    // The one successful way out; the read stays pending for the next call.
    if (waited == WAIT_TIMEOUT) return changed;
    if (waited != WAIT_OBJECT_0) return LastSystemFailure("WaitForSingleObject");
    DWORD bytes = 0;
    // The read has ended, even if in failure: the destructor must not wait for it, and the next
    // turn starts another.
    state.reading = false;
    if (!::GetOverlappedResult(state.folder, &state.read, &bytes, FALSE)) {
      // The system lost track of the single changes, so the caller is told that everything
      // changed.
      if (::GetLastError() == ERROR_NOTIFY_ENUM_DIR) {
        note(kEverythingChanged);
        timeout = 0;
        continue;
      }
      return LastSystemFailure("watch the folder");
    }
    // No bytes: more changed than the buffer could hold.
    if (bytes == 0) note(kEverythingChanged);
    for (DWORD at = 0; bytes > 0;) {
      const auto* entry = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(state.buffer + at);
      // The name has no terminator and its length is in bytes: 18 bytes are the 9 characters of
      // src\a.txt, noted as src/a.txt.
      std::string path =
          Narrow(std::wstring_view(entry->FileName, entry->FileNameLength / sizeof(wchar_t)));
      std::replace(path.begin(), path.end(), '\\', '/');
      note(std::move(path));
      if (entry->NextEntryOffset == 0) break;
      // The offset counts from this record, not from the buffer's start.
      at += entry->NextEntryOffset;
    }
    // What else has come already is taken without waiting again.
    timeout = 0;
  }
}

}  // namespace platform
