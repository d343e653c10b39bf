// Puts a response on the wire: its head and in-memory pieces leave together in one gathered write;
// file pieces follow straight from the file, the bytes before them held back for the same segment.
#pragma once

#include <string>

#include "http/connection.hpp"
#include "http/message.hpp"

namespace http {

// The status line and fields, with Date, Content-Length and the connection field the request calls
// for, ending in the blank line.
std::string SerializeHead(const Response& response, bool keepAlive, bool http10);

// Writes the response; false when the connection can no longer be used. The watch is moved on
// with every write that makes progress.
Task<bool> WriteResponse(Socket& socket, const Response& response, bool keepAlive, bool http10,
                         Watch& watch, Clock::duration stalled);

}  // namespace http
