// The Windows shell's file dialog as the Windows backend prepares it, shared with its tests.
#pragma once

#include <functional>

#include "platform/file_dialog_rules.hpp"
#include "platform/result.hpp"

struct IFileDialog;

namespace platform {

// Runs the work on a thread of its own, which COM knows as single-threaded (the shell's dialogs
// need one, and the caller may be any thread), and waits for it.
Result<> OnDialogThread(const std::function<void()>& work);

// The shell's dialog for the plan (IFileSaveDialog or IFileOpenDialog), its options, types, title
// and file name set, not shown; the caller releases it. On the dialog thread only.
Result<IFileDialog*> PreparedShellDialog(const ShellDialogPlan& plan);

}  // namespace platform
