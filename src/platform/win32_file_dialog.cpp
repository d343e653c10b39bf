// The desktop's file dialog on Windows: the shell's IFileOpenDialog and IFileSaveDialog, owned by
// a top-level window of the given process so that they stay above it.
#include "platform/win32_file_dialog.hpp"

#include <shobjidl.h>
#include <windows.h>

#include <thread>
#include <utility>

#include "platform/file_dialog.hpp"
#include "platform/win32_text.hpp"

namespace platform {

namespace {

// A COM interface pointer released when it goes.
template <typename Interface>
class Com {
 public:
  Com() = default;
  explicit Com(Interface* held) : held_(held) {}
  ~Com() {
    if (held_) held_->Release();
  }
  // A copy would release the same reference a second time.
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Interface* operator->() const { return held_; }
  Interface* get() const { return held_; }
  // For calls that fill in the pointer. It releases nothing, so it is for an empty holder only.
  Interface** out() { return &held_; }
  // Hands the pointer to a new owner, which releases it.
  Interface* Detach() { return std::exchange(held_, nullptr); }

 private:
  Interface* held_ = nullptr;
};

// The HRESULT itself is kept as the error code, and the step follows a fixed prefix, as in
// "choose: Show".
Failure comFailure(const std::string& step, HRESULT result) {
  return Failure("choose: " + step, SystemError{static_cast<int>(result)});
}

struct OwnerSearch {
  DWORD process;
  HWND found = nullptr;
};

// The first visible top-level window of the process that no other window owns.
HWND ownerWindow(std::int64_t process) {
  // Without a process there is no owner, and the dialog opens unowned.
  if (process <= 0) return nullptr;
  OwnerSearch search{static_cast<DWORD>(process)};
  ::EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto& search = *reinterpret_cast<OwnerSearch*>(param);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        // TRUE goes on to the next window, so hidden windows, owned ones and those of other
        // processes are passed over.
        if (owner != search.process || !::IsWindowVisible(window) || ::GetWindow(window, GW_OWNER))
          return TRUE;
        search.found = window;
        // Ends the enumeration at the first match; found stays null when no window matches.
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

Result<std::string> pathOf(IShellItem* item) {
  wchar_t* path = nullptr;
  const HRESULT got = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(got)) return comFailure("GetDisplayName", got);
  // The shell allocated the path, so it is copied into a string before being freed.
  std::string narrow = Narrow(path);
  ::CoTaskMemFree(path);
  return narrow;
}

// Reads the choice after Show has succeeded. One item without a readable path fails the whole
// choice, so no partial list is returned.
Result<std::vector<std::string>> chosenPaths(IFileDialog* dialog, const ShellDialogPlan& plan) {
  std::vector<std::string> paths;
  if (!plan.allowMultiSelect) {
    Com<IShellItem> item;
    if (const HRESULT got = dialog->GetResult(item.out()); FAILED(got))
      return comFailure("GetResult", got);
    Result<std::string> path = pathOf(item.get());
    if (!path) return path.error();
    paths.push_back(std::move(*path));
    return paths;
  }
  Com<IShellItemArray> items;
  // The cast holds only for a dialog created as the open one, so a plan must not combine save with
  // allowMultiSelect.
  if (const HRESULT got = static_cast<IFileOpenDialog*>(dialog)->GetResults(items.out());
      FAILED(got))
    return comFailure("GetResults", got);
  DWORD count = 0;
  items->GetCount(&count);
  for (DWORD i = 0; i < count; ++i) {
    Com<IShellItem> item;
    if (const HRESULT got = items->GetItemAt(i, item.out()); FAILED(got))
      return comFailure("GetItemAt", got);
    Result<std::string> path = pathOf(item.get());
    if (!path) return path.error();
    paths.push_back(std::move(*path));
  }
  return paths;
}

// Runs on the thread OnDialogThread sets up, since everything here needs COM. The holder releases
// the dialog on each way out, before that thread closes COM.
Result<std::vector<std::string>> showDialog(const FileDialogRequest& request) {
  const ShellDialogPlan plan = ShellDialogFor(request);
  Result<IFileDialog*> prepared = PreparedShellDialog(plan);
  if (!prepared) return prepared.error();
  Com<IFileDialog> dialog(*prepared);
  const HRESULT shown = dialog->Show(ownerWindow(request.ownerProcess));
  // Cancelling is an answer and not a failure: the caller gets an empty list.
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::vector<std::string>();
  if (FAILED(shown)) return comFailure("Show", shown);
  return chosenPaths(dialog.get(), plan);
}

}  // namespace

// COM's apartment belongs to a thread, so a fresh one is used whatever the caller's thread has set
// up. The join lets the work capture the caller's locals by reference, and blocks the caller until
// the work is done. The result tells only whether COM started; the work reports its own outcome
// through its captures.
Result<> OnDialogThread(const std::function<void()>& work) {
  Result<> started;
  std::thread([&] {
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // The work is skipped, and CoUninitialize with it, as that call pairs only with a successful
    // start.
    if (FAILED(com)) {
      started = comFailure("CoInitializeEx", com);
      return;
    }
    // The work must release its COM pointers before it returns, because COM is closed for the
    // thread right after.
    work();
    ::CoUninitialize();
  }).join();
  return started;
}

// Needs COM started on the calling thread. On success the caller takes over one reference and must
// release it; on a failure the local holder releases the dialog.
Result<IFileDialog*> PreparedShellDialog(const ShellDialogPlan& plan) {
  Com<IFileDialog> dialog;
  // Both interfaces derive from IFileDialog, so either pointer can be kept as one; chosenPaths
  // casts back to the open dialog for several results.
  const HRESULT made =
      plan.save ? ::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IFileSaveDialog, reinterpret_cast<void**>(dialog.out()))
                : ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.out()));
  if (FAILED(made)) return comFailure("CoCreateInstance", made);
  FILEOPENDIALOGOPTIONS options = 0;
  if (const HRESULT got = dialog->GetOptions(&options); FAILED(got))
    return comFailure("GetOptions", got);
  // Flags are added to the dialog's defaults, which stay in force. This one limits the choice to
  // items with a file system path, which pathOf asks for.
  options |= FOS_FORCEFILESYSTEM;
  if (plan.pickFolders) options |= FOS_PICKFOLDERS;
  if (plan.allowMultiSelect) options |= FOS_ALLOWMULTISELECT;
  if (plan.overwritePrompt) options |= FOS_OVERWRITEPROMPT;
  if (const HRESULT set = dialog->SetOptions(options); FAILED(set))
    return comFailure("SetOptions", set);
  if (!plan.fileTypes.empty()) {
    // All texts are stored before any pointer to them is taken, as growing the vector could move
    // them. Two file types give four texts, paired as 0 with 1 and 2 with 3.
    std::vector<std::wstring> texts;
    for (const auto& [name, patterns] : plan.fileTypes) {
      texts.push_back(Wide(name));
      texts.push_back(Wide(patterns));
    }
    std::vector<COMDLG_FILTERSPEC> types;
    for (std::size_t i = 0; i < texts.size(); i += 2)
      types.push_back({texts[i].c_str(), texts[i + 1].c_str()});
    if (const HRESULT set = dialog->SetFileTypes(static_cast<UINT>(types.size()), types.data());
        FAILED(set))
      return comFailure("SetFileTypes", set);
  }
  if (!plan.title.empty())
    if (const HRESULT set = dialog->SetTitle(Wide(plan.title).c_str()); FAILED(set))
      return comFailure("SetTitle", set);
  if (!plan.fileName.empty())
    if (const HRESULT set = dialog->SetFileName(Wide(plan.fileName).c_str()); FAILED(set))
      return comFailure("SetFileName", set);
  return dialog.Detach();
}

Result<std::vector<std::string>> ChooseFiles(const FileDialogRequest& request) {
  Result<std::vector<std::string>> chosen = std::vector<std::string>();
  // A failure to start COM is returned here; otherwise chosen holds what showDialog gave, be it
  // paths, an empty list or its own failure.
  if (Result<> ran = OnDialogThread([&] { chosen = showDialog(request); }); !ran)
    return ran.error();
  return chosen;
}

}  // namespace platform
