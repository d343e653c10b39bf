// A WebSocket connection to a browser's DevTools endpoint, for tests that drive a page beside the
// launcher: one JSON text per frame. All I/O
// runs on a thread of the connection's own; the calls below may come from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace windowshell {

constexpr std::size_t kMaxFrameBytes = 32 * 1024 * 1024;

class DevToolsConnection {
 public:
  // Connects to "ws://host:port/path" without a subprotocol and without an Origin field (the
  // browser refuses origins it has not been told to allow). Null with the error on failure.
  static std::unique_ptr<DevToolsConnection> Open(const std::string& endpoint, std::string& error);
  ~DevToolsConnection();

  // Writes one message whole, one at a time on the connection; the error when it fails.
  std::optional<std::string> Send(std::string message);

  // Reads one message; empty when the read fails. Only before StartReading.
  std::optional<std::string> Receive();

  // From now on every message goes to onMessage on the connection's thread, in order of arrival,
  // until onMessage returns false or a read fails.
  void StartReading(std::function<bool(std::string&)> onMessage);

  // Closes the connection at once; the error when closing fails. Safe on the connection's thread.
  std::optional<std::string> Close();

 private:
  struct State;
  explicit DevToolsConnection(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace windowshell
