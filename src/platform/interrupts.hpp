// The interrupt and termination signals, taken over for the rest of the process and handed to one
// handler.
#pragma once

#include <functional>

namespace platform {

// Takes over the interrupt and termination signals (Ctrl+C, a stop request; on Windows also the
// console's closing and the end of the user's session) for the rest of the process, and makes a
// write to a peer that has gone fail instead of ending the process; call before any other thread
// starts. Until a handler is set they end the process with
// status 130; then the first one calls the handler and later ones are ignored.
void WatchInterrupts();
void OnInterrupt(std::function<void()> handler);

}  // namespace platform
