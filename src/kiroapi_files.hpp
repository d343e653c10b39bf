// The page's file functions: Kiroapi_choose shows the desktop's dialog and resolves with the chosen
// paths; Kiroapi_readFile and Kiroapi_writeFile read and replace a file whole, as text or base64;
// Kiroapi_open hands a file, a folder or a web address to the desktop. Which files the three may
// reach is file_access.hpp's rule. Failures reject with a text.
#pragma once

#include <cstdint>

#include "windowshell/page_scripts.hpp"

// Kiroapi_choose(options): a list of paths, empty when the user cancels. One dialog at a time per
// app window: a second call while one is open rejects at once.
windowshell::CallResult ChooseCall(const boost::json::array& args,
                                   const windowshell::CallProgress& progress);
// Kiroapi_readFile(path, options): the text (invalid UTF-8 as U+FFFD), or with {encoding:
// "base64"} the bytes in base64.
windowshell::CallResult ReadFileCall(const boost::json::array& args);
// Kiroapi_writeFile(path, data, options): null once the file holds the data whole.
windowshell::CallResult WriteFileCall(const boost::json::array& args);
// Kiroapi_open(target): null once the desktop has taken it.
windowshell::CallResult OpenCall(const boost::json::array& args);

// The process whose windows the dialogs stay above: the browser's, set once its window is open.
void SetDialogOwner(std::int64_t processId);
