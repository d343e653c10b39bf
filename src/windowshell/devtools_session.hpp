// The DevTools session of the window's page: the page target found and attached over the private
// channel, the ids of the commands sent through it, the replies still waited for, and the routing
// of what the browser sends to whoever subscribed. The sessions of the browser's other pages share
// the channel, its ids and its replies.
//
// Threads: AttachToPage, the On... subscriptions and StartReading run once, in that order, on the
// thread that opens the window. From then on the handlers run on the reading thread, one message
// at a time in order of arrival. SendCommand may be called from any thread but the reading one
// (it would wait for itself); Send, SendToBrowser, Close, FailWaiting and Gone from any thread.
// Another page's session is made, subscribed to, listened to and stopped on the reading thread.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/thread_annotations.hpp"
#include "platform/result.hpp"
#include "windowshell/devtools_pipe.hpp"
#include "windowshell/page_channel.hpp"
#include "windowshell/protocol.hpp"

namespace windowshell {

class DevToolsSession : public std::enable_shared_from_this<DevToolsSession>, public PageChannel {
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
  Reply SendCommand(const std::string& method, const boost::json::value& params) override;
  // Sends a page-session command whose reply nobody waits for.
  void Send(const std::string& method, const boost::json::value& params) override;

  // Sends a command to the browser itself, whose reply nobody waits for.
  void SendToBrowser(const std::string& method, const boost::json::value& params);

  // The session of another page target that the browser attached by itself, on the same channel.
  // Its OnPageEvent handlers hear its events from Listen until StopListening; its commands go to
  // its page.
  std::shared_ptr<DevToolsSession> OtherPage(std::string targetId, std::string sessionId);
  void Listen();
  void StopListening();

  // Once the browser has gone no reply can come: commands still waiting, and any sent later, fail.
  void FailWaiting();
  bool Gone();

  // Closes the launcher's writing end, which tells the browser to close.
  void Close();

 private:
  // What every session of the channel shares.
  struct Channel {
    explicit Channel(std::unique_ptr<DevToolsPipe> channelPipe) : pipe(std::move(channelPipe)) {}
    std::unique_ptr<DevToolsPipe> pipe;
    BrowserEventHandler browserHandler;
    std::function<void()> idleHandler;
    std::atomic<std::int64_t> counter{kFirstPageCommandId};
    // Set by Close: a command that cannot be sent after it is no news.
    std::atomic<bool> closing{false};
    // The thread that reads the channel, once it reads.
    common::ThreadRole reader;
    // The sessions whose events are handed on, by session id; only on the reading thread, or
    // before it starts.
    std::map<std::string, std::weak_ptr<DevToolsSession>> listening GUARDED_BY(reader);

    // Held for a single lookup, insertion or removal, never while sending, reading or waiting.
    common::Mutex lock;
    bool gone GUARDED_BY(lock) = false;
    std::map<std::int64_t, std::promise<Reply>> waiting GUARDED_BY(lock);
  };

  DevToolsSession(std::shared_ptr<Channel> channel, std::string targetId, std::string sessionId);
  bool onMessage(const std::string& text);
  void onPageMessage(const boost::json::object& message, const std::string& text);
  // Hands the reply to the command waiting for it; false when none is.
  bool settle(const boost::json::object& reply);
  // A command sent without waiting: its failure is logged, unless the channel was closed here or
  // the browser has gone (nothing is news then).
  void sendWithoutReply(std::string command);

  const std::shared_ptr<Channel> channel_;
  // Written by AttachToPage before the reading starts (or given to another page's session), read
  // only after.
  std::string targetId_;
  std::string sessionId_;
  std::vector<PageEventHandler> pageHandlers_;
};

}  // namespace windowshell
