// The page bridge's scheduling, driven through a stand-in for the page's channel: the test thread
// plays the session's reading thread, and every script the bridge sends is kept.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/launcher.hpp"
#include "support/pace.hpp"
#include "windowshell/devtools_session.hpp"
#include "windowshell/page_bridge.hpp"

using namespace windowshell;

namespace {

constexpr const char* kOrigin = "http://127.0.0.1:8888";

// Keeps every command the bridge sends; the settle statements found in them, in order of sending.
class RecordingChannel : public PageChannel {
 public:
  Reply SendCommand(const std::string&, const boost::json::value&) override {
    return Reply(boost::json::value());
  }
  void Send(const std::string& method, const boost::json::value& params) override {
    if (method != "Runtime.evaluate") return;
    const std::string expression(params.at("expression").as_string());
    static const std::regex kSettle(R"re(s\("(\w+)",(\d+),)re");
    std::lock_guard guard(lock_);
    for (std::sregex_iterator it(expression.begin(), expression.end(), kSettle), end; it != end;
         ++it)
      settled_.push_back((*it)[1].str() + "#" + (*it)[2].str());
  }
  std::vector<std::string> Settled() {
    std::lock_guard guard(lock_);
    return settled_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> settled_;
};

// One call as the page makes it: the function's name, its sequence number and, for the functions
// that work on a named entry, the entry.
struct PageCall {
  std::string function;
  int seq;
  std::string entry;
};
// The calls one task makes of one function: the first goes alone, the rest as one batch after it,
// all through that function's binding.
using Task = std::vector<PageCall>;

// The functions the page calls, one of each dispatch. Calls that run on a pool wait at a gate the
// test opens once it has sent every task, so that the pools' queues fill as far as they can.
class Functions {
 public:
  ProgressingCallAdapter Adapter(const std::string& function) {
    return [this, function](const boost::json::array& args, const CallProgress&) -> CallResult {
      const std::string entry(args.at(0).as_string());
      const std::string call = function + ":" + entry;
      {
        std::unique_lock guard(lock_);
        started_[call].push_back(static_cast<int>(args.at(1).as_int64()));
        if (++running_[call] > 1) overlapped_.insert(call);
        if (function != "getenv") opened_.wait(guard, [this] { return open_; });
      }
      std::lock_guard guard(lock_);
      --running_[call];
      return ValueOf(true);
    };
  }
  void Open() {
    std::lock_guard guard(lock_);
    open_ = true;
    opened_.notify_all();
  }
  // The sequence numbers of a function's calls on one entry, in the order they started.
  std::vector<int> Started(const std::string& function, const std::string& entry) {
    std::lock_guard guard(lock_);
    return started_[function + ":" + entry];
  }
  std::set<std::string> Overlapped() {
    std::lock_guard guard(lock_);
    return overlapped_;
  }

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = false;
  std::map<std::string, std::vector<int>> started_;
  std::map<std::string, int> running_;
  std::set<std::string> overlapped_;
};

std::string recordOf(const PageCall& call) {
  boost::json::array args;
  args.emplace_back(call.entry);
  args.emplace_back(call.seq);
  boost::json::object record;
  record["name"] = call.function;
  record["seq"] = call.seq;
  record["args"] = std::move(args);
  return boost::json::serialize(record);
}

boost::json::object bindingCall(const std::string& function, std::string payload) {
  return {{"name", function}, {"executionContextId", 1}, {"payload", std::move(payload)}};
}

// Sends the task as the page's wrapper does: its first call alone, the others in one batch.
void sendTask(PageBridge& bridge, const Task& task) {
  bridge.OnPageEvent("Runtime.bindingCalled",
                     bindingCall(task.front().function, recordOf(task.front())));
  if (task.size() == 1) return;
  std::string batch = "[";
  for (std::size_t i = 1; i < task.size(); ++i) batch += (i > 1 ? "," : "") + recordOf(task[i]);
  bridge.OnPageEvent("Runtime.bindingCalled", bindingCall(task.front().function, batch + "]"));
}

// A task of `count` calls of one function, numbered from `first`, all on one entry.
Task manyCalls(const std::string& function, int first, int count, const std::string& entry) {
  Task task;
  for (int seq = first; seq < first + count; ++seq) task.push_back({function, seq, entry});
  return task;
}

struct Case {
  const char* what;
  std::vector<Task> tasks;
  // A call answered at once that must wait, while the pools' calls are held, behind records that
  // found no room: its function and entry.
  std::optional<std::pair<std::string, std::string>> heldBack = std::nullopt;
};

}  // namespace

// Whatever the mix of tasks: every call settles exactly once; the calls of a name that runs in
// order per name start one at a time in the order the page made them; calls answered at once run
// and settle in page order, and their replies wait until the reader has handled all that arrived.
TEST(PageBridge, SchedulesEachTableOfCalls) {
  const std::vector<Case> cases = {
      {"one task per function",
       {{{"save", 1, "a"}}, {{"getenv", 2, "HOME"}}, {{"files", 3, ""}}, {{"exec", 4, "x"}}}},
      {"saves of one name across tasks",
       {{{"save", 1, "a"}}, {{"save", 2, "a"}, {"save", 3, "b"}}, {{"save", 4, "a"}}}},
      {"one task's saves, batched after its first",
       {{{"save", 1, "a"},
         {"save", 2, "a"},
         {"save", 3, "a"},
         {"save", 4, "b"},
         {"save", 5, "a"}}}},
      {"five names, more than the pool has threads",
       {{{"save", 1, "a"},
         {"save", 2, "b"},
         {"save", 3, "c"},
         {"save", 4, "d"},
         {"save", 5, "e"},
         {"save", 6, "a"},
         {"save", 7, "e"}}}},
      {"calls answered at once between blocked ones",
       {{{"getenv", 1, "A"}},
        {{"save", 2, "a"}},
        {{"getenv", 3, "B"}},
        {{"save", 4, "a"}},
        {{"getenv", 5, "C"}, {"getenv", 6, "D"}, {"getenv", 7, "E"}}}},
      {"a batch beyond what a pool holds, then a call answered at once",
       {manyCalls("files", 1, static_cast<int>(kPoolCallsHeld) + 2, "f"),
        {{"getenv", 5000, "LAST"}},
        {{"save", 5001, "a"}, {"save", 5002, "a"}}},
       std::pair<std::string, std::string>("getenv", "LAST")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto channel = std::make_shared<RecordingChannel>();
    const auto bridge = std::make_shared<PageBridge>(channel, kOrigin);
    Functions functions;
    ASSERT_TRUE(bridge->BindProgressing("save", functions.Adapter("save"),
                                        CallDispatch::BlockingInOrderPerName));
    ASSERT_TRUE(
        bridge->BindProgressing("getenv", functions.Adapter("getenv"), CallDispatch::Immediate));
    ASSERT_TRUE(
        bridge->BindProgressing("files", functions.Adapter("files"), CallDispatch::Blocking));
    ASSERT_TRUE(
        bridge->BindProgressing("exec", functions.Adapter("exec"), CallDispatch::LongRunning));
    bridge->OnPageEvent("Runtime.executionContextCreated",
                        {{"context",
                          {{"id", 1},
                           {"origin", kOrigin},
                           {"uniqueId", "u1"},
                           {"auxData", {{"isDefault", true}}}}}});

    // What the page made, in order: every call, and per function and entry its calls.
    std::vector<std::string> made;
    std::map<std::pair<std::string, std::string>, std::vector<int>> madePerEntry;
    for (const Task& task : c.tasks) {
      for (const PageCall& call : task) {
        made.push_back(call.function + "#" + std::to_string(call.seq));
        madePerEntry[{call.function, call.entry}].push_back(call.seq);
      }
      sendTask(*bridge, task);
    }
    // The calls answered at once that ran on the reader: none is sent until it goes idle.
    EXPECT_EQ(channel->Settled(), std::vector<std::string>());
    bridge->SendReplies();
    const std::vector<std::string> flushed = channel->Settled();
    // Bounded hand-off: what came after records the pools had no room for waits, in order.
    if (c.heldBack) {
      EXPECT_EQ(functions.Started(c.heldBack->first, c.heldBack->second), std::vector<int>());
    }
    functions.Open();
    ASSERT_TRUE(WaitUntil([&] { return channel->Settled().size() >= made.size(); },
                          std::chrono::milliseconds(10000)))
        << channel->Settled().size() << " of " << made.size() << " settled";
    bridge->FinishCalls(Scaled(std::chrono::milliseconds(5000)));

    // Settled once: each call's settle statement reached the page exactly once.
    std::vector<std::string> settled = channel->Settled();
    std::map<std::string, int> times;
    for (const std::string& call : settled) ++times[call];
    for (const std::string& call : made) EXPECT_EQ(times[call], 1) << "settles of " << call;
    EXPECT_EQ(settled.size(), made.size());

    // Per name: one at a time, in page order.
    for (const auto& [key, seqs] : madePerEntry) {
      const auto& [function, entry] = key;
      if (function == "save" || function == "getenv") {
        EXPECT_EQ(functions.Started(function, entry), seqs) << function << " of " << entry;
      }
    }
    for (const std::string& call : functions.Overlapped()) {
      EXPECT_TRUE(call.starts_with("files:") || call.starts_with("exec:"))
          << call << " ran twice at once";
    }

    // Per task and across tasks: calls answered at once settle in page order, and those that ran
    // before the first flush went with it.
    std::vector<std::string> immediateMade, immediateSettled;
    for (const std::string& call : made)
      if (call.starts_with("getenv#")) immediateMade.push_back(call);
    for (const std::string& call : settled)
      if (call.starts_with("getenv#")) immediateSettled.push_back(call);
    EXPECT_EQ(immediateSettled, immediateMade);
    for (const std::string& call : flushed) EXPECT_TRUE(call.starts_with("getenv#")) << call;
  }
}

// A call of a binding nobody bound, or from a context the browser never announced, is never
// answered; a call from a context of another origin is refused.
TEST(PageBridge, AnswersOnlyAnnouncedContextsAndRefusesOtherOrigins) {
  const auto channel = std::make_shared<RecordingChannel>();
  const auto bridge = std::make_shared<PageBridge>(channel, kOrigin);
  Functions functions;
  ASSERT_TRUE(
      bridge->BindProgressing("getenv", functions.Adapter("getenv"), CallDispatch::Immediate));
  bridge->OnPageEvent("Runtime.bindingCalled", bindingCall("getenv", recordOf({"getenv", 1, "A"})));
  bridge->OnPageEvent(
      "Runtime.executionContextCreated",
      {{"context", {{"id", 1}, {"origin", "http://elsewhere"}, {"uniqueId", "u2"}}}});
  bridge->OnPageEvent("Runtime.bindingCalled", bindingCall("nobody", recordOf({"nobody", 2, "A"})));
  bridge->OnPageEvent("Runtime.bindingCalled", bindingCall("getenv", recordOf({"getenv", 3, "B"})));
  bridge->SendReplies();
  EXPECT_EQ(channel->Settled(), std::vector<std::string>{"getenv#3"});
  EXPECT_EQ(functions.Started("getenv", "B"), std::vector<int>());
}

TEST(PageBridge, ANameIsBoundOnce) {
  // A channel with no browser behind it: a binding that gets as far as telling the browser fails
  // there, and says so.
  const auto session = std::make_shared<DevToolsSession>(
      std::make_unique<DevToolsPipe>(platform::Pipe(), platform::Pipe()));
  const auto bridge = std::make_shared<PageBridge>(session, "http://127.0.0.1:1");
  const ProgressingCallAdapter adapter = [](const boost::json::array&, const CallProgress&) {
    return CallResult(platform::Failed("unused"));
  };
  const std::string sendFailed = "the DevTools pipe is closed";
  const platform::Result<> first = bridge->BindProgressing("f", adapter, CallDispatch::Immediate);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(), sendFailed);
  const platform::Result<> again = bridge->BindProgressing("f", adapter, CallDispatch::Blocking);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "bind f: a function is bound under the name already");
  const platform::Result<> other = bridge->BindProgressing("g", adapter, CallDispatch::Immediate);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message(), sendFailed);
}
