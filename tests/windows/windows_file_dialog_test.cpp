// The shell's file dialog as the Windows backend makes it: the plan's options, types, title and
// name reach the dialog object, and a shown dialog that is cancelled chooses nothing.
#include <windows.h>
// After windows.h.
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/file_dialog.hpp"
#include "platform/win32_file_dialog.hpp"
#include "support/pace.hpp"

using platform::DialogMode;
using platform::FileDialogRequest;

namespace {

// Every mode gets the same request, with multiple choice and a suggested name both set, so the
// cases can show that multiple choice takes effect only for Open and the name only for Save.
FileDialogRequest notesRequest(DialogMode mode) {
  FileDialogRequest request;
  request.mode = mode;
  request.title = "Pick notes";
  request.multiple = true;
  request.filters = {{"Notes", {"*.md", "*.txt"}}};
  request.suggestedName = "notes.md";
  return request;
}

// The dialog of this process that is shown now, if any.
HWND shownDialog() {
  // The callback handed to EnumWindows must be a lambda without captures, so its input and its
  // result travel through LPARAM in this struct.
  struct Search {
    DWORD process = ::GetCurrentProcessId();
    HWND found = nullptr;
  } search;
  ::EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto& search = *reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        // A class name longer than 15 characters is cut to fit, which cannot make it equal to the
        // six characters compared below.
        wchar_t name[16] = {};
        ::GetClassNameW(window, name, 16);
        // TRUE moves on to the next top-level window; FALSE below ends the search at the first
        // match.
        if (owner != search.process || std::wstring(name) != L"#32770") return TRUE;
        search.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

TEST(ShellFileDialog, ThePlanReachesTheDialogObject) {
  struct Case {
    DialogMode mode;
    // Bits in set must all be on and bits in unset all off; an option in neither is not checked.
    FILEOPENDIALOGOPTIONS set, unset;
    const wchar_t* fileName;
  };
  const Case cases[] = {
      {DialogMode::Open, FOS_FORCEFILESYSTEM | FOS_ALLOWMULTISELECT,
       FOS_PICKFOLDERS | FOS_OVERWRITEPROMPT, L""},
      {DialogMode::Save, FOS_FORCEFILESYSTEM | FOS_OVERWRITEPROMPT,
       FOS_PICKFOLDERS | FOS_ALLOWMULTISELECT, L"notes.md"},
      {DialogMode::Folder, FOS_FORCEFILESYSTEM | FOS_PICKFOLDERS, FOS_ALLOWMULTISELECT, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    const platform::ShellDialogPlan plan = platform::ShellDialogFor(notesRequest(c.mode));
    // A failed ASSERT inside the lambda leaves only the lambda, so the loop still goes on to the
    // next mode.
    ASSERT_TRUE(platform::OnDialogThread([&] {
      auto prepared = platform::PreparedShellDialog(plan);
      ASSERT_TRUE(prepared) << prepared.error().Message();
      IFileDialog* dialog = *prepared;
      FILEOPENDIALOGOPTIONS options = 0;
      ASSERT_EQ(dialog->GetOptions(&options), S_OK);
      EXPECT_EQ(options & c.set, c.set);
      EXPECT_EQ(options & c.unset, 0u);
      // Only a save dialog answers to this interface, so the query tells which kind of object was
      // made. Success adds a reference, released below.
      IFileSaveDialog* save = nullptr;
      EXPECT_EQ(
          SUCCEEDED(dialog->QueryInterface(IID_IFileSaveDialog, reinterpret_cast<void**>(&save))),
          c.mode == DialogMode::Save);
      if (save) save->Release();
      wchar_t* name = nullptr;
      // A failed call or a null name counts as the empty name that Open and Folder expect.
      if (SUCCEEDED(dialog->GetFileName(&name)) && name) {
        EXPECT_STREQ(name, c.fileName);
        ::CoTaskMemFree(name);
      } else {
        EXPECT_STREQ(L"", c.fileName);
      }
      dialog->Release();
    }));
  }
}

TEST(ShellFileDialog, AShownDialogThatIsCancelledChoosesNothing) {
  // ChooseFiles does not return while its dialog is open, so it needs a thread of its own; a
  // deferred launch would start only at get(), and the loop below would find no dialog.
  std::future<platform::Result<std::vector<std::string>>> chosen = std::async(
      std::launch::async, [] { return platform::ChooseFiles(notesRequest(DialogMode::Open)); });
  const auto limit = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(30));
  HWND dialog = nullptr;
  while (!(dialog = shownDialog()) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(dialog, nullptr) << "no dialog was shown";
  wchar_t title[64] = {};
  ::GetWindowTextW(dialog, title, 64);
  EXPECT_STREQ(title, L"Pick notes");
  ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  const auto result = chosen.get();
  // Cancelling is a success with an empty list, not an error.
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_TRUE(result->empty());
}
