// How a file dialog request becomes what each desktop's dialog is given, and how what it answers
// becomes paths: pure rules, tested on any system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_dialog.hpp"

namespace platform {

// zenity's arguments after its name. Every value from the request is inside an option's own
// argument ("--title=..."), so that no value can be read as an option of its own. Several chosen
// paths come one a line.
std::vector<std::string> ZenityArguments(const FileDialogRequest& request);

// kdialog's arguments after its name: the values the dialog takes as arguments of their own (the
// suggested name, the type list) follow "--", which ends its options. Several chosen paths come
// one a line.
std::vector<std::string> KdialogArguments(const FileDialogRequest& request);

// The paths in a helper's answer, one a line, the last line's end dropped; none for an empty
// answer.
std::vector<std::string> ChosenLines(std::string_view answer);

// The local path of a "file://" address ("file:///home/a%20b" is "/home/a b"); nothing for any
// other address, one that names another host, or one whose escapes are broken.
std::optional<std::string> PathOfFileUri(std::string_view uri);

// The text with each byte that is not part of a UTF-8 character (overlong forms, surrogates and
// code points past U+10FFFF included) replaced by U+FFFD, as a D-Bus string must be.
std::string ValidUtf8(std::string_view text);

// What the Windows shell's file dialog is given for a request.
struct ShellDialogPlan {
  bool save = false;              // IFileSaveDialog; otherwise IFileOpenDialog
  bool pickFolders = false;       // FOS_PICKFOLDERS
  bool allowMultiSelect = false;  // FOS_ALLOWMULTISELECT
  bool overwritePrompt = false;   // FOS_OVERWRITEPROMPT
  // FOS_FORCEFILESYSTEM is always set: only items with a path may be chosen.
  // SetFileTypes: each line's name and its patterns joined with ';' ("*.md;*.txt").
  std::vector<std::pair<std::string, std::string>> fileTypes;
  std::string title;     // SetTitle, unless empty
  std::string fileName;  // SetFileName, unless empty
};
ShellDialogPlan ShellDialogFor(const FileDialogRequest& request);

}  // namespace platform
