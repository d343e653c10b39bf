// The app window as the launcher uses it: shown at start-up, released when the user closes it.
#pragma once

#include <string>

#include "index_info.hpp"
#include "windowshell/window_shell.hpp"

// The start page address: the published port and the current time in hexadecimal seconds.
std::string GetIndexPageURL();

// Opens the start page in an app window of the configured size, binds the native functions, and
// returns once the window has closed and been released. Ends the process when no window can be
// shown.
void ShowBrowser(const IndexInfo& info);

// Binds the seven native functions in order, each one even when one before it failed; the first
// failure.
platform::Result<> BindApi(windowshell::WindowShell& window);
