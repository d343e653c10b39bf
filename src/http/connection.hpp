// One connection's life on its event loop, and the watch its loop keeps over it.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>

#include "http/message.hpp"
#include "http/server.hpp"

namespace http {

using LoopExecutor = boost::asio::io_context::executor_type;
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, LoopExecutor>;
template <class T = void>
using Task = boost::asio::awaitable<T, LoopExecutor>;
inline constexpr auto kNoThrow =
    boost::asio::as_tuple(boost::asio::use_awaitable_t<LoopExecutor>{});
using Clock = std::chrono::steady_clock;
using Timer =
    boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>, LoopExecutor>;
// The threads that handle the requests that may block, off the event loops.
using Workers = boost::asio::thread_pool;

// A body or an answer must move at least this fast on average, beyond the stall limit: a byte now
// and then does not hold a connection for good.
inline constexpr std::uint64_t kMinBytesPerSecond = 4096;

// What a loop knows of one of its connections: the time by which it must move on, and when it last
// did (began to wait for a request, or to move bytes).
struct Watch {
  Socket* socket = nullptr;
  Clock::time_point deadline = Clock::time_point::max();
  Clock::time_point lastMoved;
  Clock::time_point transferDeadline = Clock::time_point::max();

  void Await(Clock::duration limit);  // waits for a request head, for at most `limit`
  // A body or an answer of so many bytes begins: it must be done within `limit` and the time the
  // minimum rate gives it.
  void StartTransfer(std::uint64_t bytes, Clock::duration limit);
  void Progress(Clock::duration limit);  // moves bytes, and must again within `limit`
};

// The connections of one loop; used on that loop's thread only.
class Watchlist {
 public:
  using Entry = std::list<Watch>::iterator;
  Entry Add(Socket& socket);
  void Remove(Entry entry);
  // Closes every connection past its deadline.
  void CloseOverdue(Clock::time_point now);
  // Closes up to `count` connections, those that have not moved for longest first, whatever they
  // wait for: a request, a body or the reading of an answer.
  void CloseLongestStalled(std::size_t count);

 private:
  std::list<Watch> watches_;
};

// Reads requests from the socket and answers each through the handler (on one of the workers when
// mayBlock takes the request; once released when the hold claims it), until the client or a limit
// ends the connection. The workers must outlast every request handed to them: their owner stops
// and joins them before the connection's loop goes.
Task<> ServeConnection(Socket socket, const Handler& handler, const BlockingTest& mayBlock,
                       Workers& workers, const Limits& limits, RequestHold* hold,
                       Watchlist& watchlist);

}  // namespace http
