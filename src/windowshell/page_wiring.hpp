// What an app window's page session is wired to, the first window's and every other one's alike.
#pragma once

#include <memory>

#include "windowshell/devtools_session.hpp"
#include "windowshell/other_windows.hpp"
#include "windowshell/page_bridge.hpp"

namespace windowshell {

// Subscribes to the page's events: its console output, uncaught exceptions and failed loads are
// logged as the logging says, its binding calls and script contexts go to its bridge, and its
// frames and the windows it opens to the other windows, for as long as those are there.
void WirePage(const std::shared_ptr<DevToolsSession>& page, std::shared_ptr<PageBridge> bridge,
              std::weak_ptr<OtherWindows> others, PageLogging logging);

}  // namespace windowshell
