// What each backend gives the parts of the layer that are written once for both.
#pragma once

#include <ctime>
#include <string_view>

namespace platform {

// Writes all of the text to the process's standard error or output; false when that fails first.
bool WriteToStandardError(std::string_view text);
bool WriteToStandardOutput(std::string_view text);

// The broken-down local time of a moment.
std::tm LocalTime(std::time_t seconds);

// Hands an interrupt (Ctrl+C, a stop request, the end of the session) to the handler set by
// OnInterrupt, once: later interrupts are ignored. Without a handler the process ends with
// status 130. Returns when the handler has returned.
void DeliverInterrupt();

}  // namespace platform
