/*
 * Opens a WebSocket over a plain TCP socket and serves it from one io_context run by one thread.
 * Open resolves, connects and shakes hands on the caller's thread, then starts the connection's
 * thread. From there on, calls are dispatched to that thread, so the socket, the buffer and the
 * queue of outgoing messages need no lock. Send, Receive and Close wait on a future for their
 * result, while StartReading leaves a chain of reads running behind it. A call made on the
 * connection's own thread, as from onMessage, runs its step in place.
 */
#include "e2e/devtools_websocket.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <future>
#include <thread>

namespace windowshell {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct DevToolsConnection::State {
  asio::io_context context{1};
  // Keeps run() from returning while no operation is pending, as between Open and the first Send;
  // the destructor releases it.
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  beast::websocket::stream<tcp::socket> socket{context};
  beast::flat_buffer buffer;
  struct Outgoing {
    std::string text;
    // Settled when the write ends: nullopt for success, otherwise the error's text.
    std::promise<std::optional<std::string>> written;
  };
  std::deque<Outgoing> outgoing;  // touched on the connection's thread only
  std::function<bool(std::string&)> onMessage;
  std::thread thread;

  bool onOwnThread() { return context.get_executor().running_in_this_thread(); }

  // Runs a step on the connection's thread and waits for its value.
  template <typename T, typename Step>
  T onThread(Step step) {
    // A step posted from this thread and then waited for could never run, so it is run directly.
    // Other callers block until the step is done, which keeps the captured references valid.
    if (onOwnThread()) return step();
    std::promise<T> done;
    auto future = done.get_future();
    asio::dispatch(context, [&] { done.set_value(step()); });
    return future.get();
  }

  // Writes the front message and, from its handler, the one after it, so two writes never overlap
  // on the stream. The front stays queued until its handler runs because the write reads from its
  // text. A failed write still settles its own promise, and the queue moves on.
  void writeNext() {
    if (outgoing.empty()) return;
    socket.text(true);
    socket.async_write(asio::buffer(outgoing.front().text),
                       [this](beast::error_code ec, std::size_t) {
                         std::optional<std::string> error;
                         if (ec) error = ec.message();
                         outgoing.front().written.set_value(error);
                         outgoing.pop_front();
                         writeNext();
                       });
  }

  // Each read is started by the handler of the one before, after onMessage returns, so messages
  // are handed over one by one.
  void readNext() {
    socket.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      if (ec) return;  // the reader stops without a word
      std::string message = beast::buffers_to_string(buffer.data());
      // Empties the buffer, or the next message would be appended to this one.
      buffer.consume(buffer.size());
      if (onMessage(message)) readNext();
    });
  }
};

DevToolsConnection::DevToolsConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<DevToolsConnection> DevToolsConnection::Open(const std::string& endpoint,
                                                             std::string& error) {
  constexpr std::string_view kScheme = "ws://";
  if (endpoint.rfind(kScheme, 0) != 0) {
    error = "malformed ws or wss URL";
    return nullptr;
  }
  const size_t pathStart = endpoint.find('/', kScheme.size());
  const std::string authority = endpoint.substr(
      kScheme.size(), pathStart == std::string::npos ? pathStart : pathStart - kScheme.size());
  const std::string path = pathStart == std::string::npos ? "/" : endpoint.substr(pathStart);
  const size_t colon = authority.rfind(':');
  const std::string host = authority.substr(0, colon);
  const std::string port = colon == std::string::npos ? "80" : authority.substr(colon + 1);

  auto state = std::make_shared<State>();
  beast::error_code ec;
  tcp::resolver resolver(state->context);
  const auto addresses = resolver.resolve(host, port, ec);
  // Each step runs only if those before it succeeded, so ec holds the first failure.
  if (!ec) asio::connect(state->socket.next_layer(), addresses, ec);
  if (!ec) {
    state->socket.read_message_max(kMaxFrameBytes);
    state->socket.handshake(authority, path, ec);
  }
  if (ec) {
    error = ec.message();
    return nullptr;
  }
  // Started last: the blocking steps above use the socket on the caller's thread, and a failed
  // Open has no thread to end.
  state->thread = std::thread([raw = state.get()] { raw->context.run(); });
  return std::unique_ptr<DevToolsConnection>(new DevToolsConnection(std::move(state)));
}

DevToolsConnection::~DevToolsConnection() {
  // Comes before stop(), since Close waits for a step that only a running context can carry out.
  Close();
  state_->work.reset();
  state_->context.stop();
  if (state_->thread.joinable()) {
    if (state_->thread.get_id() == std::this_thread::get_id())
      state_->thread.detach();
    else
      state_->thread.join();
  }
}

std::optional<std::string> DevToolsConnection::Send(std::string message) {
  std::promise<std::optional<std::string>> written;
  auto future = written.get_future();
  asio::dispatch(state_->context, [state = state_.get(), &message, &written] {
    state->outgoing.push_back({std::move(message), std::move(written)});
    // A size of 1 means no write was under way, so this one starts the chain; otherwise the
    // running write's handler gets to it.
    if (state->outgoing.size() == 1) state->writeNext();
  });
  // On the connection's own thread the write has only begun; waiting here would stall it.
  if (state_->onOwnThread()) return std::nullopt;
  return future.get();
}

std::optional<std::string> DevToolsConnection::Receive() {
  return state_->onThread<std::optional<std::string>>([state = state_.get()] {
    beast::error_code ec;
    // Blocks the connection's thread until a message arrives, so queued writes wait meanwhile.
    state->socket.read(state->buffer, ec);
    if (ec) return std::optional<std::string>();
    std::optional<std::string> message = beast::buffers_to_string(state->buffer.data());
    state->buffer.consume(state->buffer.size());
    return message;
  });
}

void DevToolsConnection::StartReading(std::function<bool(std::string&)> onMessage) {
  asio::dispatch(state_->context, [state = state_.get(), onMessage = std::move(onMessage)] {
    state->onMessage = onMessage;
    state->readNext();
  });
}

std::optional<std::string> DevToolsConnection::Close() {
  return state_->onThread<std::optional<std::string>>([state = state_.get()] {
    beast::error_code ec;
    auto& lowest = beast::get_lowest_layer(state->socket);
    // An already closed socket counts as success, which lets the destructor call Close again after
    // the user did.
    if (!lowest.is_open()) return std::optional<std::string>();
    // Shuts the TCP socket down without a WebSocket closing handshake. The shutdown's error is
    // dropped, and only that of close is reported.
    lowest.shutdown(tcp::socket::shutdown_both, ec);
    ec = {};
    lowest.close(ec);
    return ec ? std::optional<std::string>(ec.message()) : std::nullopt;
  });
}

}  // namespace windowshell
