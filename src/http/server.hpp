// The HTTP transport: accepts connections on a listening socket and hands every parsed request to
// one handler. HTTP/1.1 persistent connections and HTTP/1.0 both work; connections are served
// concurrently on a pool of I/O threads.
#pragma once

#include <cstddef>
#include <string>

#include "http/message.hpp"

namespace http {

constexpr std::size_t kHeaderLimit = 64 * 1024;

// Serves on an open listening socket until serving fails; gives the error's text.
std::string Serve(int listenerHandle, const Handler& handler, std::size_t threads);

}  // namespace http
