// The app window as the launcher uses it: shown at start-up, released when the user closes it.
#pragma once

#include <cstddef>
#include <string>

#include "dev_mode.hpp"
#include "http/request_hold.hpp"
#include "index_info.hpp"
#include "platform/instance.hpp"
#include "store/window_record.hpp"
#include "windowshell/window_shell.hpp"

// The random bytes of the start page's token.
inline constexpr std::size_t kStartPageTokenBytes = 16;

// The start page address: the published port, the current time in hexadecimal seconds, and a
// token drawn from the system's secure random source, new at every call. Ends the process when
// the system gives no random bytes.
std::string GetIndexPageURL();

// Opens the start page in an app window of the configured size, binds the native functions, and
// returns once the window has closed and been released. The server holds the start page's answer
// in startPage until the functions are bound. Ends the process when no window can be shown.
// With rememberWindow the window opens at the place given (the one kept at the last close, read at
// start), and its place is kept for the next start; with keepBrowserData the browser keeps the
// application's own profile. A later start's request through the instance channel, when one is
// given, brings the window to the front.
//
// In development the pages never come from the browser's cache and show their errors, and every
// window is reloaded when a file of the application's folder changes; with a development server's
// address the window opens that address instead, with the functions bound into its origin, and the
// server's own reloading is left to it.
void ShowBrowser(const IndexInfo& info, http::RequestHold& startPage,
                 const std::optional<WindowRecord>& place,
                 platform::InstanceChannel* instance = nullptr, const DevMode& dev = {});

// Binds the seven native functions in order, each one even when one before it failed; the first
// failure.
platform::Result<> BindApi(windowshell::WindowShell& window);
