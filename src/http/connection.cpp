#include "http/connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "http/response_writer.hpp"
#include "http/url.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// A failure the transport answers itself, before any route sees the request; the connection
// closes after it.
Task<> refuse(Socket& socket, unsigned status, std::string_view message, Watch& watch,
              Clock::duration stalled) {
  Response response;
  SetError(response, status, message);
  co_await WriteResponse(socket, response, false, false, watch, stalled);
}

struct Refusal {
  unsigned status;
  std::string_view message;
};

// Room read at once: a browser's request head (about 600 bytes, more with cookies) comes in one
// read rather than in a first piece of 512 bytes and the rest.
constexpr std::size_t kReadRoom = 4096;

constexpr Refusal kUnsupportedCoding{501, "501 Not Implemented: unsupported transfer encoding"};

// A head whose framing is read differently by different servers: its body's end, or which host
// it is for, would be guessed. Answered and closed before its body is read.
std::optional<Refusal> framingFault(const beast::http::request_header<>& head) {
  const auto codings = head.equal_range(beast::http::field::transfer_encoding);
  if (codings.first != codings.second && (std::next(codings.first) != codings.second ||
                                          !beast::iequals(codings.first->value(), "chunked")))
    return kUnsupportedCoding;
  if (head.version() < 11) return std::nullopt;
  const auto hosts = head.equal_range(beast::http::field::host);
  if (hosts.first == hosts.second)
    return Refusal{400, "400 Bad Request: missing required Host header"};
  if (std::next(hosts.first) != hosts.second)
    return Refusal{400, "400 Bad Request: too many Host headers"};
  return std::nullopt;
}

// Reads one request into the parser: its head within the watch's deadline, then its body for as
// long as bytes keep coming, unless the head's framing is refused.
Task<beast::error_code> readRequest(Socket& socket, beast::flat_buffer& buffer,
                                    beast::http::request_parser<CappedBody>& parser, Watch& watch,
                                    Clock::duration stalled, std::optional<Refusal>& refusal) {
  auto [ec, n] = co_await beast::http::async_read_header(socket, buffer, parser, kNoThrow);
  if (!ec) refusal = framingFault(parser.get());
  if (ec || refusal || parser.is_done()) co_return ec;
  watch.StartTransfer(parser.content_length().value_or(kBodyLimit), stalled);
  // A client that waits to be asked for its body is asked at once.
  if (beast::iequals(parser.get()[beast::http::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    watch.Progress(stalled);
    std::tie(ec, n) = co_await asio::async_write(socket, asio::buffer(kContinue), kNoThrow);
  }
  while (!ec && !parser.is_done()) {
    watch.Progress(stalled);
    std::tie(ec, n) = co_await beast::http::async_read_some(socket, buffer, parser, kNoThrow);
  }
  co_return ec;
}

// Handles the request on one of the workers; the loop serves its other connections meanwhile.
Task<> handleOffLoop(Workers& workers, const Handler& handler, Response& response,
                     const Request& request) {
  using WorkerExecutor = Workers::executor_type;
  co_await asio::co_spawn(
      workers.get_executor(),
      [&]() -> asio::awaitable<void, WorkerExecutor> {
        handler(response, request);
        co_return;
      },
      asio::use_awaitable_t<LoopExecutor>{});
}

// Waits until the hold is released. The loop serves its other connections meanwhile.
Task<> awaitRelease(RequestHold& hold) {
  const LoopExecutor loop = co_await asio::this_coro::executor;
  // Shared with the waker, which may run on another thread after this wait has ended.
  auto released = std::make_shared<Timer>(loop, Clock::time_point::max());
  hold.OnRelease([loop, released] { asio::post(loop, [released] { released->cancel(); }); });
  co_await released->async_wait(kNoThrow);
}

}  // namespace

void Watch::Await(Clock::duration limit) {
  lastMoved = Clock::now();
  deadline = lastMoved + limit;
  transferDeadline = Clock::time_point::max();
}

void Watch::StartTransfer(std::uint64_t bytes, Clock::duration limit) {
  transferDeadline = Clock::now() + limit + std::chrono::seconds(bytes / kMinBytesPerSecond);
}

void Watch::Progress(Clock::duration limit) {
  lastMoved = Clock::now();
  deadline = std::min(lastMoved + limit, transferDeadline);
}

Watchlist::Entry Watchlist::Add(Socket& socket) {
  watches_.emplace_front().socket = &socket;
  return watches_.begin();
}

void Watchlist::Remove(Entry entry) {
  watches_.erase(entry);
}

void Watchlist::CloseOverdue(Clock::time_point now) {
  boost::system::error_code ignored;
  for (Watch& watch : watches_)
    if (watch.deadline <= now) watch.socket->close(ignored);
}

void Watchlist::CloseLongestStalled(std::size_t count) {
  std::vector<Watch*> open;
  for (Watch& watch : watches_)
    if (watch.socket->is_open()) open.push_back(&watch);
  count = std::min(count, open.size());
  std::partial_sort(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(count), open.end(),
                    [](const Watch* a, const Watch* b) { return a->lastMoved < b->lastMoved; });
  boost::system::error_code ignored;
  for (std::size_t i = 0; i < count; ++i) open[i]->socket->close(ignored);
}

Task<> ServeConnection(Socket socket, const Handler& handler, const BlockingTest& mayBlock,
                       Workers& workers, const Limits& limits, RequestHold* hold,
                       Watchlist& watchlist) {
  const Watchlist::Entry entry = watchlist.Add(socket);
  struct Leave {
    Watchlist& list;
    Watchlist::Entry entry;
    ~Leave() { list.Remove(entry); }
  } leave{watchlist, entry};
  Watch& watch = *entry;
  boost::system::error_code ignored;
  socket.native_non_blocking(true, ignored);
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);

  beast::flat_buffer buffer;
  buffer.reserve(kReadRoom);
  Clock::duration headLimit = limits.firstHead;
  for (;;) {
    beast::http::request_parser<CappedBody> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // a body past the cap is read and dropped
    watch.Await(headLimit);
    headLimit = limits.nextHead;
    std::optional<Refusal> refusal;
    const beast::error_code ec =
        co_await readRequest(socket, buffer, parser, watch, limits.stalled, refusal);
    if (!socket.is_open()) break;  // closed for lack of progress or of descriptors
    if (ec == beast::http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset || (ec && !parser.got_some()))
      break;
    // The parser refuses some codings itself ("chunked" twice, or not last).
    if (ec == beast::http::error::bad_transfer_encoding) refusal = kUnsupportedCoding;
    if (ec == beast::http::error::header_limit) {
      co_await refuse(socket, 431, "431 Request Header Fields Too Large", watch, limits.stalled);
      break;
    } else if (refusal) {
      co_await refuse(socket, refusal->status, refusal->message, watch, limits.stalled);
      break;
    } else if (ec) {
      co_await refuse(socket, 400, "400 Bad Request", watch, limits.stalled);
      break;
    }
    Request request;
    request.message = parser.release();
    auto target = ParseTarget(request.message.target());
    if (!target) {
      co_await refuse(socket, 400, "400 Bad Request", watch, limits.stalled);
      break;
    }
    request.path = std::move(target->path);
    request.rawQuery = std::move(target->rawQuery);

    if (hold && hold->Claim(request)) co_await awaitRelease(*hold);
    Response response;
    if (mayBlock && mayBlock(request))
      co_await handleOffLoop(workers, handler, response, request);
    else
      handler(response, request);
    if (request.message.method() == beast::http::verb::head) response.omitBody = true;
    const bool keepAlive = request.message.keep_alive();
    const bool written = co_await WriteResponse(
        socket, response, keepAlive, request.message.version() == 10, watch, limits.stalled);
    if (!written || !keepAlive) break;
  }
  socket.shutdown(Socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace http
