// The private DevTools channel to the browser: two pipes that only the launcher and the browser
// hold, each message one JSON text ended by a NUL byte.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace windowshell {

// A message longer than this is skipped whole, and the log says so; reading goes on after it.
constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;

class DevToolsPipe {
 public:
  // Takes over the launcher's ends of the two pipes.
  DevToolsPipe(platform::Pipe commands, platform::Pipe events);
  ~DevToolsPipe();
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  // Writes one message whole, one at a time, from any thread.
  platform::Result<> Send(std::string message);

  // Reads one message; empty at the pipe's end. Only before StartReading.
  std::optional<std::string> Receive();

  // From now on every message goes to onMessage on a thread of the pipe's own, in order of
  // arrival, until onMessage returns false or the pipe ends. onIdle runs on that thread whenever
  // every message that has arrived has been handled, before it waits for more.
  void StartReading(std::function<bool(std::string&)> onMessage, std::function<void()> onIdle);

  // Closes the launcher's writing end, which tells the browser to close.
  void Close();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace windowshell
