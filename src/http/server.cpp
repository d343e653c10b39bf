#include "http/server.hpp"

#include <netinet/tcp.h>
#include <sys/sendfile.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <cerrno>
#include <ctime>
#include <thread>
#include <tuple>

#include "http/conditional.hpp"
#include "http/url.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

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

std::string serializeHead(const Response& response, bool keepAlive, bool http10) {
  std::string head;
  head.reserve(256);
  head += "HTTP/1.1 ";
  head += std::to_string(response.status);
  head += ' ';
  head += beast::http::obsolete_reason(beast::http::int_to_status(response.status));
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

asio::awaitable<bool> sendFileRange(tcp::socket& socket, int fd, std::int64_t offset,
                                    std::int64_t length) {
  off_t position = static_cast<off_t>(offset);
  while (length > 0) {
    const ssize_t sent = ::sendfile(socket.native_handle(), fd, &position,
                                    static_cast<size_t>(std::min<std::int64_t>(length, 1 << 30)));
    if (sent > 0) {
      length -= sent;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, kNoThrow);
      if (ec) co_return false;
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      co_return false;  // the file shrank or the peer has gone
    }
  }
  co_return true;
}

asio::awaitable<bool> writePieces(tcp::socket& socket, const Response& response,
                                  std::string pending) {
  const bool withBody = !response.omitBody && response.status != 304;
  for (const BodyPiece& piece : withBody ? response.body : std::vector<BodyPiece>{}) {
    if (piece.fileOffset < 0) {
      pending += piece.text;
      continue;
    }
    if (!pending.empty()) {
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(pending), kNoThrow);
      if (ec) co_return false;
      pending.clear();
    }
    if (!co_await sendFileRange(socket, response.file.get(), piece.fileOffset, piece.length))
      co_return false;
  }
  if (!pending.empty()) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(pending), kNoThrow);
    if (ec) co_return false;
  }
  co_return true;
}

// Holds partial segments back while a response is written in pieces, so its head and its first
// bytes leave in one segment.
void cork(tcp::socket& socket, bool on) {
  const int value = on ? 1 : 0;
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

asio::awaitable<bool> writeResponse(tcp::socket& socket, const Response& response, bool keepAlive,
                                    bool http10) {
  std::string pending = serializeHead(response, keepAlive, http10);
  const bool streamsFile = response.file.get() >= 0 && !response.omitBody;
  if (streamsFile) cork(socket, true);
  const bool written = co_await writePieces(socket, response, std::move(pending));
  if (streamsFile) cork(socket, false);
  co_return written;
}

// A failure the transport answers itself, before any route sees the request.
asio::awaitable<void> refuse(tcp::socket& socket, unsigned status, std::string_view message) {
  Response response;
  SetError(response, status, message);
  co_await writeResponse(socket, response, false, false);
}

asio::awaitable<void> serveConnection(tcp::socket socket, const Handler& handler) {
  socket.native_non_blocking(true);
  socket.set_option(tcp::no_delay(true));
  beast::flat_buffer buffer;
  for (;;) {
    beast::http::request_parser<CappedBody> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // a body past the cap is read and dropped
    auto [ec, n] = co_await beast::http::async_read_header(socket, buffer, parser, kNoThrow);
    if (!ec && !parser.is_done()) {
      // A client that waits to be asked for its body is asked at once.
      if (beast::iequals(parser.get()[beast::http::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        std::tie(ec, n) = co_await asio::async_write(socket, asio::buffer(kContinue), kNoThrow);
      }
      if (!ec) std::tie(ec, n) = co_await beast::http::async_read(socket, buffer, parser, kNoThrow);
    }
    if (ec == beast::http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset || (ec && !parser.got_some()))
      break;
    if (ec == beast::http::error::header_limit) {
      co_await refuse(socket, 431, "431 Request Header Fields Too Large");
      break;
    } else if (ec) {
      co_await refuse(socket, 400, "400 Bad Request");
      break;
    }
    Request request;
    request.message = parser.release();
    auto target = ParseTarget(request.message.target());
    if (!target) {
      co_await refuse(socket, 400, "400 Bad Request");
      break;
    }
    request.path = std::move(target->path);
    request.rawQuery = std::move(target->rawQuery);

    Response response;
    handler(response, request);
    if (request.message.method() == beast::http::verb::head) response.omitBody = true;
    const bool keepAlive = request.message.keep_alive();
    const bool written =
        co_await writeResponse(socket, response, keepAlive, request.message.version() == 10);
    if (!written || !keepAlive) break;
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, const Handler& handler,
                                 std::string& failure) {
  for (;;) {
    auto [ec, socket] =
        co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), kNoThrow);
    if (ec == asio::error::connection_aborted) continue;
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
      // A passing shortage: wait a moment for connections to close, then accept again.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(kNoThrow);
      continue;
    }
    if (ec) {
      failure = "accept tcp: " + ec.message();
      co_return;
    }
    asio::co_spawn(socket.get_executor(), serveConnection(std::move(socket), handler),
                   asio::detached);
  }
}

}  // namespace

std::string Serve(int listenerHandle, const Handler& handler, std::size_t threads) {
  asio::io_context context(static_cast<int>(threads));
  tcp::acceptor acceptor(context);
  boost::system::error_code ec;
  acceptor.assign(tcp::v4(), listenerHandle, ec);
  if (ec) return "listen tcp: " + ec.message();
  std::string failure;
  asio::co_spawn(context, acceptLoop(acceptor, handler, failure), [&](std::exception_ptr) {
    if (failure.empty()) failure = "serve: stopped";
    context.stop();
  });
  std::vector<std::thread> pool;
  for (std::size_t i = 1; i < threads; ++i) pool.emplace_back([&] { context.run(); });
  context.run();
  for (auto& thread : pool) thread.join();
  return failure;
}

}  // namespace http
