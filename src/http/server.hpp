// The HTTP transport: accepts connections on a listening socket and hands every parsed request to
// one handler. HTTP/1.1 persistent connections and HTTP/1.0 both work. Each thread runs an event
// loop of its own; accepted connections are handed to the loops in turn, and a connection stays on
// its loop for its whole life.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "http/message.hpp"
#include "http/request_hold.hpp"
#include "platform/platform.hpp"

namespace http {

constexpr std::size_t kHeaderLimit = 64 * 1024;

// How long a connection may wait on its client before it is closed.
struct Limits {
  // A new connection's first request head, from the connection to the head's end.
  std::chrono::milliseconds firstHead{60'000};
  // A kept-alive connection's next request head, from the last answer to the head's end.
  std::chrono::milliseconds nextHead{75'000};
  // A request body being read or an answer being written, with no byte moving.
  std::chrono::milliseconds stalled{60'000};
};

// Serves on an open listening socket until serving fails; gives that failure. A body or an
// answer must keep a minimum rate. When descriptors run short, the connections that have stalled
// longest are closed, whatever they wait for, so that new clients are still served. Requests that
// mayBlock takes are handled on two worker threads, while the event loops go on serving every
// other connection; Serve owns the workers and its loops, and stops and joins them before it
// returns. The request a hold claims waits, on no thread, until the hold is released.
platform::Failure Serve(platform::Listener listener, const Handler& handler, std::size_t threads,
                        const Limits& limits = {}, const BlockingTest& mayBlock = {},
                        RequestHold* hold = nullptr);

}  // namespace http
