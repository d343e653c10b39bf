#include "windowshell/devtools_pipe.hpp"

#include "common/thread_annotations.hpp"
#include "platform/platform.hpp"

namespace windowshell {

struct DevToolsPipe::State {
  common::Mutex sendLock;
  platform::Pipe commands GUARDED_BY(sendLock);  // closed by Close
  platform::Pipe events;  // read by one thread at a time: the opener, then the reading thread
  std::string pending;    // bytes read and not yet handed out, from begin on
  std::size_t begin = 0;
  std::size_t scanned = 0;  // bytes after begin already known to hold no NUL
  bool skipping = false;    // inside a message too long to keep
  std::size_t skipped = 0;
  char chunk[1 << 16];
  std::function<void()> onIdle;  // set before the reading thread starts

  // The next whole message, or empty at the pipe's end.
  std::optional<std::string> next() {
    for (;;) {
      if (const std::size_t end = pending.find('\0', begin + scanned); end != std::string::npos) {
        const std::size_t size = end - begin;
        std::optional<std::string> message;
        if (skipping)
          reportSkipped(skipped + size);
        else
          message = pending.substr(begin, size);
        begin = end + 1;
        scanned = 0;
        if (message) return message;
        continue;
      }
      pending.erase(0, begin);
      begin = 0;
      scanned = pending.size();
      if (skipping || pending.size() > kMaxMessageBytes) {
        skipping = true;
        skipped += pending.size();
        pending.clear();
        scanned = 0;
      }
      if (onIdle) onIdle();
      const std::size_t n = events.Read(chunk, sizeof chunk);
      if (n == 0) return std::nullopt;
      pending.append(chunk, n);
    }
  }

  void reportSkipped(std::size_t size) {
    skipping = false;
    skipped = 0;
    platform::LogLine("DevTools message of " + std::to_string(size) +
                      " bytes skipped: longer than " + std::to_string(kMaxMessageBytes));
  }
};

DevToolsPipe::DevToolsPipe(platform::Pipe commands, platform::Pipe events)
    : state_(std::make_shared<State>()) {
  state_->commands = std::move(commands);
  state_->events = std::move(events);
}

DevToolsPipe::~DevToolsPipe() {
  Close();
}

platform::Result<> DevToolsPipe::Send(std::string message) {
  message.push_back('\0');
  common::MutexLock guard(state_->sendLock);
  if (!state_->commands) return platform::Failed("the DevTools pipe is closed");
  if (!state_->commands.Write(message)) return platform::Failed("the DevTools pipe is broken");
  return {};
}

std::optional<std::string> DevToolsPipe::Receive() {
  return state_->next();
}

void DevToolsPipe::StartReading(std::function<bool(std::string&)> onMessage,
                                std::function<void()> onIdle) {
  state_->onIdle = std::move(onIdle);
  // The thread owns a share of the state, so it may outlive the pipe's holder: it ends once the
  // browser has gone and its end of the pipe closes, or with the process.
  platform::StartThread([state = state_, onMessage = std::move(onMessage)] {
    while (std::optional<std::string> message = state->next()) {
      if (!onMessage(*message)) break;
    }
  });
}

void DevToolsPipe::Close() {
  common::MutexLock guard(state_->sendLock);
  state_->commands.Close();
}

}  // namespace windowshell
