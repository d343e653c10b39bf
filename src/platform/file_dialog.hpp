// The desktop's own dialog for choosing files and folders: it gives paths a program can be given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace platform {

enum class DialogMode { Open, Save, Folder };

// One line of a dialog's type list: "Notes" with {"*.md", "*.txt"}.
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

struct FileDialogRequest {
  DialogMode mode = DialogMode::Open;
  std::string title;                // empty: the dialog's own title
  bool multiple = false;            // open only: more than one file may be chosen
  std::vector<FileFilter> filters;  // empty: any file
  std::string suggestedName;        // save only: the name the dialog offers
  // The process whose top-level window owns the dialog, so that the dialog stays above it; 0 for
  // none.
  std::int64_t ownerProcess = 0;
};

// Shows the dialog and waits for the user. The chosen paths, absolute, in the order the dialog
// gives them; none when the user cancels. Fails with "choose: no file dialog on this desktop
// (install zenity)" when the desktop has none.
Result<std::vector<std::string>> ChooseFiles(const FileDialogRequest& request);

}  // namespace platform
