#include "http/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "http/connection.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
using Acceptor = asio::basic_socket_acceptor<asio::ip::tcp, LoopExecutor>;

// Connections closed on each loop when descriptors run out, those stalled longest first.
constexpr std::size_t kReclaimedPerShortage = 32;

// The threads that handle requests that may block (the form API's saves); more such requests wait
// their turn.
constexpr std::size_t kRequestWorkers = 2;

struct Loop {
  asio::io_context context{1};
  Watchlist watchlist;

  // Runs the loop on the calling thread. The log lines of its work leave together, behind the
  // handlers it already has.
  void Run() {
    platform::QueueLogLinesOnThisThread(
        [this] { asio::post(context, &platform::WriteQueuedLogLines); });
    context.run();
    platform::QueueLogLinesOnThisThread(nullptr);
  }
};

// Closes this loop's overdue connections, often enough that none outlives its limit by much.
Task<> sweep(Loop& loop, Clock::duration every) {
  Timer timer(loop.context.get_executor());
  for (;;) {
    timer.expires_after(every);
    auto [ec] = co_await timer.async_wait(kNoThrow);
    if (ec) co_return;
    loop.watchlist.CloseOverdue(Clock::now());
  }
}

// Answers a connection that another user of the machine made with 403, reading none of its
// request; what it sends is taken and dropped for a moment, so that closing does not reset the
// connection before the client has read the answer.
Task<> refuseOtherUser(Socket accepted) {
  static constexpr std::string_view kAnswer =
      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 44\r\nConnection: close\r\n\r\n"
      "403 Forbidden: connection from another user\n";
  static_assert(kAnswer.size() - kAnswer.find("\r\n\r\n") - 4 == 44);
  constexpr std::size_t kMostDropped = 64 * 1024;
  auto socket = std::make_shared<Socket>(std::move(accepted));
  Timer limit(socket->get_executor(), std::chrono::seconds(1));
  limit.async_wait([socket](boost::system::error_code ec) {
    if (!ec) socket->close(ec);
  });
  [[maybe_unused]] auto [writeFailed, sent] =
      co_await asio::async_write(*socket, asio::buffer(kAnswer), kNoThrow);
  boost::system::error_code ignored;
  if (!writeFailed) socket->shutdown(asio::socket_base::shutdown_send, ignored);
  char dropped[4096];
  for (std::size_t total = 0; !writeFailed && total < kMostDropped;) {
    auto [ec, n] = co_await socket->async_read_some(asio::buffer(dropped), kNoThrow);
    if (ec) break;
    total += n;
  }
  limit.cancel();
  socket->close(ignored);
}

Task<> acceptLoop(Acceptor& acceptor, std::vector<std::unique_ptr<Loop>>& loops,
                  const Handler& handler, const BlockingTest& mayBlock, Workers& workers,
                  const Limits& limits, RequestHold* hold, platform::Result<>& served) {
  std::size_t next = 0;
  for (;;) {
    Loop& loop = *loops[next];
    auto [ec, socket] = co_await acceptor.async_accept(loop.context, kNoThrow);
    if (ec == asio::error::connection_aborted) continue;
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
      // Free descriptors held by clients that have stalled longest, then accept again after a
      // moment.
      for (auto& each : loops)
        asio::post(each->context, [&watchlist = each->watchlist] {
          watchlist.CloseLongestStalled(kReclaimedPerShortage);
        });
      Timer pause(acceptor.get_executor(), std::chrono::milliseconds(20));
      co_await pause.async_wait(kNoThrow);
      continue;
    }
    if (ec) {
      served = platform::Failure("accept tcp", ec.message());
      co_return;
    }
    if (platform::PeerIsThisUser(socket.native_handle()))
      asio::co_spawn(loop.context,
                     ServeConnection(std::move(socket), handler, mayBlock, workers, limits, hold,
                                     loop.watchlist),
                     asio::detached);
    else
      asio::co_spawn(loop.context, refuseOtherUser(std::move(socket)), asio::detached);
    next = (next + 1) % loops.size();
  }
}

}  // namespace

platform::Failure Serve(platform::Listener listener, const Handler& handler, std::size_t threads,
                        const Limits& limits, const BlockingTest& mayBlock, RequestHold* hold) {
  std::vector<std::unique_ptr<Loop>> loops;
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i)
    loops.push_back(std::make_unique<Loop>());
  Acceptor acceptor(loops.front()->context.get_executor());
  boost::system::error_code ec;
  acceptor.assign(asio::ip::tcp::v4(), listener.Release(), ec);
  if (ec) return platform::Failure("listen tcp", ec.message());

  const Clock::duration shortest = std::min({limits.firstHead, limits.nextHead, limits.stalled});
  const Clock::duration sweepEvery = std::clamp<Clock::duration>(
      shortest / 4, std::chrono::milliseconds(10), std::chrono::seconds(1));
  for (auto& loop : loops) asio::co_spawn(loop->context, sweep(*loop, sweepEvery), asio::detached);

  // Made after the loops, so they are stopped and joined before the loops go: no request handed
  // to them outlives its connection.
  Workers workers(kRequestWorkers);
  platform::Result<> served;
  asio::co_spawn(loops.front()->context,
                 acceptLoop(acceptor, loops, handler, mayBlock, workers, limits, hold, served),
                 [&](std::exception_ptr) {
                   if (served) served = platform::Failure("serve", "stopped");
                   for (auto& loop : loops) loop->context.stop();
                 });
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < loops.size(); ++i)
    others.emplace_back([&loop = *loops[i]] { loop.Run(); });
  loops.front()->Run();
  for (auto& thread : others) thread.join();
  return served.error();
}

}  // namespace http
