// The DevTools session of the window's page: the page target found and attached over the private
// channel, the ids of the commands sent through it, the replies still waited for, and the routing
// of what the browser sends to whoever subscribed.
//
// Threads: AttachToPage, the On... subscriptions and StartReading run once, in that order, on the
// thread that opens the window. From then on the handlers run on the reading thread, one message
// at a time in order of arrival. SendCommand may be called from any thread but the reading one
// (it would wait for itself); Send, Close, FailWaiting and Gone from any thread.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "windowshell/devtools_pipe.hpp"
#include "windowshell/protocol.hpp"

namespace windowshell {

class DevToolsSession : public std::enable_shared_from_this<DevToolsSession> {
 public:
  // An event of the page session: its method and params, and the message's text as it arrived.
  using PageEventHandler = std::function<void(
      const std::string& method, const boost::json::object& params, const std::string& text)>;
  // An event of the browser itself; false stops reading.
  using BrowserEventHandler =
      std::function<bool(const std::string& method, const boost::json::object& params)>;

  explicit DevToolsSession(std::unique_ptr<DevToolsPipe> pipe);
  DevToolsSession(const DevToolsSession&) = delete;
  DevToolsSession& operator=(const DevToolsSession&) = delete;

  // Finds the page target and attaches a flat session to it. Fails when the channel ends first or
  // the browser answers with something else.
  platform::Result<> AttachToPage();
  // The attached page target; set by AttachToPage.
  const std::string& TargetId() const { return targetId_; }
  const std::string& SessionId() const { return sessionId_; }

  void OnPageEvent(PageEventHandler handler);
  void OnBrowserEvent(BrowserEventHandler handler);
  // Runs on the reading thread whenever every message that has arrived has been handled.
  void OnIdle(std::function<void()> handler);
  // Hands every later message to the reply it answers or to the subscribers, until a message is
  // malformed, a browser-event handler says stop, or the channel ends.
  void StartReading();

  // Sends a page-session command and waits, without time-out, for its reply.
  Reply SendCommand(const std::string& method, const boost::json::value& params);
  // Sends a page-session command whose reply nobody waits for.
  void Send(const std::string& method, const boost::json::value& params);

  // Once the browser has gone no reply can come: commands still waiting, and any sent later, fail.
  void FailWaiting();
  bool Gone();

  // Closes the launcher's writing end, which tells the browser to close.
  void Close();

 private:
  bool onMessage(const std::string& text);
  void onPageMessage(const boost::json::object& message, const std::string& text);

  std::unique_ptr<DevToolsPipe> pipe_;
  // Written by AttachToPage before the reading starts, read only after.
  std::string targetId_;
  std::string sessionId_;
  std::vector<PageEventHandler> pageHandlers_;
  BrowserEventHandler browserHandler_;
  std::function<void()> idleHandler_;
  std::atomic<std::int64_t> counter_{kFirstPageCommandId};

  // Held for a single lookup, insertion or removal, never while sending, reading or waiting.
  std::mutex lock_;
  bool gone_ = false;                                    // guarded by lock_
  std::map<std::int64_t, std::promise<Reply>> waiting_;  // guarded by lock_
};

}  // namespace windowshell
