// Development mode: what `velmora --dev [ADDRESS]` asks for, the rule for the development server's
// address, and the live reload of the application's windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/result.hpp"

struct DevMode {
  bool on = false;
  // A development server's address, checked by DevServerAddress; empty for the launcher's own
  // server.
  std::string server;
};

// The address of a development server the window may open: http or https, a host on this machine
// (localhost, an IPv4 address in 127.0.0.0/8 written in plain decimal, or [::1]), an optional port,
// and a path. Nothing is resolved. The address with its scheme and host in lower case, a default
// port dropped and "/" for a missing path, as the browser writes it; or why it is refused.
platform::Result<std::string> DevServerAddress(const std::string& given);

// The quiet after a burst of changes before the windows are reloaded, and the longest a burst may
// go on before they are reloaded all the same.
inline constexpr std::chrono::milliseconds kReloadQuiet{120};
inline constexpr std::chrono::milliseconds kLongestBurst{2000};
// The changed names a burst keeps to log; the rest are counted.
inline constexpr std::size_t kBurstNamesKept = 64;

// What a burst of changes to the application's folder asks for: a reload for any change of the
// application's own files, and a restart for one to index.json, whose settings are read at the
// start alone. Entries whose name, or a folder's on their path, starts with "." (a version
// control's store, an editor's swap file) or ends with "~" (an editor's backup) are no part of the
// application.
struct BurstVerdict {
  bool reload = false;
  bool settingsChanged = false;
  std::string files;  // the files that ask for the reload, for the log: "a.js, b.css and 3 more"
};
BurstVerdict JudgeBurst(const std::vector<std::string>& changed, std::size_t alsoChanged = 0);

// Watches the folder and what lies below it on a thread of its own, for as long as the process
// runs, and calls reload after each burst that asks for one; a change to index.json is logged as
// needing a restart. A failure when the folder cannot be watched; a watch that fails later is
// logged and ends.
platform::Result<> StartLiveReload(const std::string& folder, std::function<void()> reload);
