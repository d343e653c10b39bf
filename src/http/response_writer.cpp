/*
 * Serializes a response's head and sends it with the body over a socket. WriteResponse gathers the
 * head and in-memory pieces in one list of buffers, flushes it through sendAll before each file
 * piece, and lets sendFileRange send that piece from the response's file. The buffers only point
 * at bytes, so the response must stay alive and unchanged until the coroutine ends. Both senders
 * report to the watch before each attempt, and a failure in either ends the writing with false.
 */
#include "http/response_writer.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <ctime>
#include <span>

#include "http/conditional.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
using Buffers = boost::container::small_vector<asio::const_buffer, 8>;

// The Date field, formatted once a second per thread.
const std::string& currentDate() {
  thread_local std::time_t cachedSecond = 0;
  thread_local std::string cached;
  const std::time_t now = std::time(nullptr);
  // The first call on a thread also formats, since the current time differs from the initial 0.
  if (now != cachedSecond) {
    cached = FormatHttpDate(now);
    cachedSecond = now;
  }
  return cached;
}

// Sends every byte of the buffers and empties them; false when the connection failed.
Task<bool> sendAll(Socket& socket, Buffers& buffers, bool moreFollows, Watch& watch,
                   Clock::duration stalled) {
  // Index of the first buffer with bytes still to send; those before it are done.
  std::size_t first = 0;
  while (first < buffers.size()) {
    // Skipping empty buffers ensures that each send below has at least one byte to offer.
    if (buffers[first].size() == 0) {
      ++first;
      continue;
    }
    watch.Progress(stalled);
    auto [ec, sent] =
        co_await socket.async_send(std::span(buffers).subspan(first),
                                   moreFollows ? platform::SendFlagMoreFollows() : 0, kNoThrow);
    if (ec) co_return false;
    while (sent > 0) {
      // A send may stop anywhere. With buffers of 100 and 50 bytes and 120 sent, the first is used
      // up and the second moves on by 20, leaving 30 for the next turn.
      const std::size_t step = std::min(sent, buffers[first].size());
      buffers[first] += step;
      sent -= step;
      if (buffers[first].size() == 0) ++first;
    }
  }
  // Emptied so that WriteResponse can gather the pieces after a file piece in the same list.
  buffers.clear();
  co_return true;
}

Task<bool> sendFileRange(Socket& socket, const platform::FileHandle& file, std::int64_t offset,
                         std::int64_t length, Watch& watch, Clock::duration stalled) {
  while (length > 0) {
    watch.Progress(stalled);
    const platform::Result<platform::FileSend> send =
        platform::SendFileBytes(socket.native_handle(), file, offset, length);
    if (!send) co_return false;  // the file shrank or the peer has gone
    // A full socket is no failure: wait until it can be written to, then go round again for the
    // rest.
    if (send->wouldBlock) {
      auto [ec] = co_await socket.async_wait(Socket::wait_write, kNoThrow);
      if (ec) co_return false;
    }
    // Counted after a wait too, so bytes that left before the socket filled up are not sent twice.
    offset += send->sent;
    length -= send->sent;
  }
  co_return true;
}

}  // namespace

std::string SerializeHead(const Response& response, bool keepAlive, bool http10) {
  std::string head;
  head.reserve(256);
  head += "HTTP/1.1 ";
  head += std::to_string(response.status);
  head += ' ';
  head += boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(response.status));
  head += "\r\n";
  for (const auto& [name, value] : response.fields) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "Date: ";
  head += currentDate();
  head += "\r\n";
  // 1xx and 304 answers go without a length. For HEAD the length is still that of the GET body, as
  // omitBody is not looked at here.
  if (response.status != 304 && response.status >= 200) {
    head += "Content-Length: ";
    head += std::to_string(response.ContentLength());
    head += "\r\n";
  }
  // HTTP/1.1 keeps connections open by default, so staying open needs saying only to an HTTP/1.0
  // client.
  if (!keepAlive)
    head += "Connection: close\r\n";
  else if (http10)
    head += "Connection: keep-alive\r\n";
  head += "\r\n";
  return head;
}

Task<bool> WriteResponse(Socket& socket, const Response& response, bool keepAlive, bool http10,
                         Watch& watch, Clock::duration stalled) {
  const std::string head = SerializeHead(response, keepAlive, http10);
  watch.StartTransfer(head.size() + static_cast<std::uint64_t>(response.ContentLength()), stalled);
  Buffers pending{asio::buffer(head)};
  if (!response.omitBody && response.status != 304) {
    for (const BodyPiece& piece : response.body) {
      if (piece.fileOffset < 0) {
        pending.push_back(asio::buffer(piece.Bytes()));
        continue;
      }
      // The bytes gathered so far must go out before the file's to keep the body in order. Between
      // two adjacent file pieces the list is empty and sendAll returns true at once.
      if (!co_await sendAll(socket, pending, true, watch, stalled) ||
          !co_await sendFileRange(socket, response.file, piece.fileOffset, piece.length, watch,
                                  stalled))
        co_return false;
    }
  }
  // Sends what came after the last file piece, or the whole answer when there was none.
  co_return co_await sendAll(socket, pending, false, watch, stalled);
}

}  // namespace http
