/*
 * Turns a pipe of JSON texts into commands matched with their replies and events routed by session
 * id. While attaching, the opening thread reads the pipe itself; after StartReading each text
 * passes through onMessage, which tries a waiting command first, then a listening page, then the
 * browser handler. Sessions made by OtherPage share one Channel and draw their ids from its
 * counter, so a reply finds its waiter whichever session sent the command.
 */
#include "windowshell/devtools_session.hpp"

#include <boost/json/serialize.hpp>

#include "platform/platform.hpp"

namespace windowshell {
namespace {

constexpr const char* kBrowserGone = "browser has exited";

// Reads messages until one that the predicate takes; fails when the pipe ends first or a message
// is not one.
platform::Result<boost::json::object> receiveUntil(
    DevToolsPipe& pipe, const std::function<bool(const boost::json::object&)>& wanted) {
  // Messages the predicate turns down are dropped, not queued: no handler hears them later.
  for (;;) {
    const auto text = pipe.Receive();
    if (!text) return platform::Failed("the browser closed its DevTools pipe");
    auto message = ReadMessage(*text);
    if (!message) return platform::Failed("malformed DevTools message");
    if (wanted(*message)) return std::move(*message);
  }
}

}  // namespace

DevToolsSession::DevToolsSession(std::unique_ptr<DevToolsPipe> pipe)
    : channel_(std::make_shared<Channel>(std::move(pipe))) {}

DevToolsSession::DevToolsSession(std::shared_ptr<Channel> channel, std::string targetId,
                                 std::string sessionId)
    : channel_(std::move(channel)),
      targetId_(std::move(targetId)),
      sessionId_(std::move(sessionId)) {}

platform::Result<> DevToolsSession::AttachToPage() {
  DevToolsPipe& pipe = *channel_->pipe;
  boost::json::object discover;
  discover["discover"] = true;
  // The browser reports targets that already exist as well as later ones, so the loop below finds
  // the page whether it opened before or after this command. The command's own reply is passed
  // over by the predicates.
  if (platform::Result<> sent =
          pipe.Send(CommandJson(kDiscoverTargetsId, "Target.setDiscoverTargets", discover));
      !sent)
    return sent;
  // Targets of other types leave targetId_ empty and the loop reads on; the first page reported
  // wins.
  while (targetId_.empty()) {
    const platform::Result<boost::json::object> created =
        receiveUntil(pipe, [](const auto& message) {
          return TextMember(message, "method") == "Target.targetCreated";
        });
    if (!created) return created.error();
    const auto* params = ObjectMember(*created, "params");
    const auto* info = params ? ObjectMember(*params, "targetInfo") : nullptr;
    if (!info) return platform::Failed("malformed target info");
    if (TextMember(*info, "type") == "page") targetId_ = TextMember(*info, "targetId");
  }

  boost::json::object attach;
  attach["targetId"] = targetId_;
  // With a flat session, the page's messages travel on this same pipe with a top-level sessionId,
  // which onMessage routes by.
  attach["flatten"] = true;
  if (platform::Result<> sent =
          pipe.Send(CommandJson(kAttachToTargetId, "Target.attachToTarget", attach));
      !sent)
    return sent;
  // Events that arrive ahead of the reply, such as the one announcing the attachment, carry no id
  // and are passed over.
  const platform::Result<boost::json::object> reply = receiveUntil(pipe, [](const auto& message) {
    return message.contains("id") && IntegerMember(message, "id") == kAttachToTargetId &&
           !message.contains("sessionId");
  });
  if (!reply) return reply.error();
  if (const auto* error = reply->if_contains("error"))
    return platform::Failed("Target error: " + boost::json::serialize(*error));
  const auto* result = ObjectMember(*reply, "result");
  sessionId_ = result ? TextMember(*result, "sessionId") : std::string();
  if (sessionId_.empty()) return platform::Failed("attach reply without a session");
  // Registered before reading starts, so that no page event reaches onMessage without its
  // listener.
  Listen();
  return {};
}

void DevToolsSession::OnPageEvent(PageEventHandler handler) {
  pageHandlers_.push_back(std::move(handler));
}

void DevToolsSession::OnBrowserEvent(BrowserEventHandler handler) {
  channel_->browserHandler = std::move(handler);
}

void DevToolsSession::OnIdle(std::function<void()> handler) {
  channel_->idleHandler = std::move(handler);
}

void DevToolsSession::StartReading() {
  // The reading thread holds a share of the session, so the session lives as long as it reads.
  channel_->pipe->StartReading(
      [self = shared_from_this()](std::string& message) {
        self->channel_->reader.Claim();
        return self->onMessage(message);
      },
      [channel = channel_] {
        if (channel->idleHandler) channel->idleHandler();
      });
}

Reply DevToolsSession::SendCommand(const std::string& method, const boost::json::value& params) {
  Channel& channel = *channel_;
  const std::int64_t id = channel.counter++;
  std::future<Reply> reply;
  {
    common::MutexLock guard(channel.lock);
    // Checked under the same lock as the insertion: either FailWaiting has already run and the
    // command fails here, or its slot is in the map for FailWaiting to find. Between the two a
    // command could wait forever.
    if (channel.gone) return platform::Failed(kBrowserGone);
    // The slot must exist before the command is sent, since the reading thread may receive the
    // reply before Send returns.
    reply = channel.waiting[id].get_future();
  }
  if (platform::Result<> sent = channel.pipe->Send(CommandJson(id, method, params, sessionId_));
      !sent) {
    common::MutexLock guard(channel.lock);
    // Does nothing if FailWaiting has already taken the slot.
    channel.waiting.erase(id);
    return sent.error();
  }
  return reply.get();
}

void DevToolsSession::Send(const std::string& method, const boost::json::value& params) {
  // The id never enters the waiting map, so settle declines the reply and onPageMessage drops it.
  sendWithoutReply(CommandJson(channel_->counter++, method, params, sessionId_));
}

void DevToolsSession::SendToBrowser(const std::string& method, const boost::json::value& params) {
  sendWithoutReply(CommandJson(channel_->counter++, method, params));
}

void DevToolsSession::sendWithoutReply(std::string command) {
  if (platform::Result<> sent = channel_->pipe->Send(std::move(command));
      !sent && !channel_->closing && !Gone())
    platform::LogLine("DevTools command not sent: " + sent.error().Message());
}

std::shared_ptr<DevToolsSession> DevToolsSession::OtherPage(std::string targetId,
                                                            std::string sessionId) {
  // The constructor used here is private, out of reach of std::make_shared.
  return std::shared_ptr<DevToolsSession>(
      new DevToolsSession(channel_, std::move(targetId), std::move(sessionId)));
}

void DevToolsSession::Listen() {
  channel_->reader.Check();
  // The session must already be owned by a shared_ptr; otherwise this weak pointer is empty and
  // its events are dropped.
  channel_->listening[sessionId_] = weak_from_this();
}

void DevToolsSession::StopListening() {
  channel_->reader.Check();
  channel_->listening.erase(sessionId_);
}

void DevToolsSession::FailWaiting() {
  std::map<std::int64_t, std::promise<Reply>> orphaned;
  {
    common::MutexLock guard(channel_->lock);
    channel_->gone = true;
    // Taken out under the lock but fulfilled after it, so woken senders don't contend for it. A
    // late reply then finds no slot, and a second call finds an empty map.
    orphaned.swap(channel_->waiting);
  }
  for (auto& [id, slot] : orphaned) slot.set_value(platform::Failed(kBrowserGone));
}

bool DevToolsSession::Gone() {
  common::MutexLock guard(channel_->lock);
  return channel_->gone;
}

void DevToolsSession::Close() {
  // Set before the pipe closes, so that a send on another thread that fails because of the closing
  // already sees it and stays out of the log.
  channel_->closing = true;
  channel_->pipe->Close();
}

bool DevToolsSession::onMessage(const std::string& text) {
  const auto message = ReadMessage(text);
  if (!message) return false;
  // A reply goes to whoever waits for it, whatever session it names: also one whose page has gone
  // (no longer listened to), or none when the browser answers for a session it no longer knows.
  if (!message->contains("method") && settle(*message)) return true;
  const std::string session = TextMember(*message, "sessionId");
  if (!session.empty()) {
    channel_->reader.Check();
    // Targets a page opens (frames of other sites, workers) have sessions of their own, which
    // nobody listens to.
    const auto listener = channel_->listening.find(session);
    if (listener == channel_->listening.end()) return true;
    // The map doesn't keep sessions alive; the locked pointer does so while the handlers run.
    if (const std::shared_ptr<DevToolsSession> page = listener->second.lock())
      page->onPageMessage(*message, text);
    return true;
  }
  static const boost::json::object kNoParams;
  const boost::json::object* params = ObjectMember(*message, "params");
  // Replies to SendToBrowser end up here too, with an empty method, so a handler must return true
  // for methods it doesn't know or reading stops.
  return !channel_->browserHandler ||
         channel_->browserHandler(TextMember(*message, "method"), params ? *params : kNoParams);
}

void DevToolsSession::onPageMessage(const boost::json::object& message, const std::string& text) {
  // Replies nobody waits for end here.
  if (!message.contains("method")) return;
  // Events carry no id; an exception report is passed on whatever it carries.
  const std::string method = TextMember(message, "method");
  if (IntegerMember(message, "id") != 0 && method != "Runtime.exceptionThrown") return;
  static const boost::json::object kNoParams;
  const boost::json::object* params = ObjectMember(message, "params");
  // A handler must not subscribe another on the same session from here: growing the vector would
  // invalidate this loop.
  for (const PageEventHandler& handler : pageHandlers_)
    handler(method, params ? *params : kNoParams, text);
}

bool DevToolsSession::settle(const boost::json::object& reply) {
  std::promise<Reply> slot;
  {
    common::MutexLock guard(channel_->lock);
    const auto it = channel_->waiting.find(IntegerMember(reply, "id"));
    if (it == channel_->waiting.end()) return false;
    // Removing the slot under the lock leaves it to either settle or FailWaiting, never both;
    // fulfilling a promise twice throws.
    slot = std::move(it->second);
    channel_->waiting.erase(it);
  }
  slot.set_value(ReplyOf(reply));
  return true;
}

}  // namespace windowshell
