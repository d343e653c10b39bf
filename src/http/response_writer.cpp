#include "http/response_writer.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <span>

#include "http/conditional.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
using Buffers = boost::container::small_vector<asio::const_buffer, 8>;

// Tells the system that more bytes follow at once, so a head and the file bytes after it can share
// a segment.
#ifdef MSG_MORE
constexpr int kMoreFollows = MSG_MORE;
#else
constexpr int kMoreFollows = 0;
#endif

// The Date field, formatted once a second per thread.
const std::string& currentDate() {
  thread_local std::time_t cachedSecond = 0;
  thread_local std::string cached;
  const std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    cached = FormatHttpDate(now);
    cachedSecond = now;
  }
  return cached;
}

// Sends every byte of the buffers and empties them; false when the connection failed.
Task<bool> sendAll(Socket& socket, Buffers& buffers, bool moreFollows, Watch& watch,
                   Clock::duration stalled) {
  std::size_t first = 0;
  while (first < buffers.size()) {
    if (buffers[first].size() == 0) {
      ++first;
      continue;
    }
    watch.Progress(stalled);
    auto [ec, sent] = co_await socket.async_send(std::span(buffers).subspan(first),
                                                 moreFollows ? kMoreFollows : 0, kNoThrow);
    if (ec) co_return false;
    while (sent > 0) {
      const std::size_t step = std::min(sent, buffers[first].size());
      buffers[first] += step;
      sent -= step;
      if (buffers[first].size() == 0) ++first;
    }
  }
  buffers.clear();
  co_return true;
}

Task<bool> sendFileRange(Socket& socket, int fd, std::int64_t offset, std::int64_t length,
                         Watch& watch, Clock::duration stalled) {
  off_t position = static_cast<off_t>(offset);
  while (length > 0) {
    watch.Progress(stalled);
    const ssize_t sent = ::sendfile(socket.native_handle(), fd, &position,
                                    static_cast<size_t>(std::min<std::int64_t>(length, 1 << 30)));
    if (sent > 0) {
      length -= sent;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto [ec] = co_await socket.async_wait(Socket::wait_write, kNoThrow);
      if (ec) co_return false;
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      co_return false;  // the file shrank or the peer has gone
    }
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
  if (response.status != 304 && response.status >= 200) {
    head += "Content-Length: ";
    head += std::to_string(response.ContentLength());
    head += "\r\n";
  }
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
  Buffers pending{asio::buffer(head)};
  if (!response.omitBody && response.status != 304) {
    for (const BodyPiece& piece : response.body) {
      if (piece.fileOffset < 0) {
        pending.push_back(asio::buffer(piece.text));
        continue;
      }
      if (!co_await sendAll(socket, pending, true, watch, stalled) ||
          !co_await sendFileRange(socket, response.file.get(), piece.fileOffset, piece.length,
                                  watch, stalled))
        co_return false;
    }
  }
  co_return co_await sendAll(socket, pending, false, watch, stalled);
}

}  // namespace http
