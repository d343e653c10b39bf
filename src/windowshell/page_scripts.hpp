// The page side of bound functions, as pure functions: the installer that wraps a raw binding
// into an asynchronous global function, the call records it sends, the settle statements that
// answer them, and the adapters that turn a call's JSON arguments into a native call and its result
// back into JSON.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace windowshell {

// The longest call record, in UTF-16 code units, that the page passes on: the browser silently
// drops binding calls much larger than this, so the wrapper rejects them itself.
constexpr std::size_t kMaxCallRecordUnits = 8 * 1024 * 1024;
// The browser takes commands of about 80 MB; a reply script longer than this is refused instead.
constexpr std::size_t kMaxReplyBytes = 32 * 1024 * 1024;
// The rejection of a call whose reply would take so many bytes.
std::string TooLargeToCarry(std::size_t bytes);

// Runs once per document; run again in the same document it leaves the wrapper as it is. The first
// call a task makes goes to the binding at once, the task's later calls together when its script
// ends, in batches within the record limit. The calls that a reply script's answers resume (within
// three promise steps) all wait for the end of that script's task, the first among them.
std::string BindingInstaller(const std::string& name);

struct CallRecord {
  std::string name;
  std::int64_t seq = 0;
  // The arguments, or why they cannot be read (nesting too deep, say) though the record names its
  // call: the call is then rejected with that.
  platform::Result<boost::json::array> args;
};
// The records a binding call carries, taken one at a time: the elements of a batch (a JSON array
// of records, as the wrapper sends the calls of one task after its first), else the payload itself
// as one record. Found without decoding them, so that one record that cannot be read spoils no
// other, and only as they are taken, so that a batch of millions costs nothing before its first.
class CallRecordReader {
 public:
  explicit CallRecordReader(std::string_view payload);
  // The next record; none once the payload has been read to its end.
  std::optional<std::string_view> Next();
  // The part of the payload not read yet, and a reader that goes on from there in a copy of it.
  std::string_view Unread() const { return payload_.substr(next_); }
  CallRecordReader ContinuedIn(std::string_view copyOfUnread) const;

 private:
  CallRecordReader() = default;
  std::string_view payload_;
  std::size_t next_ = 0;
  bool batch_ = false;
  bool ended_ = false;
};
// Members that are missing or do not decode stay empty. An escaped lone surrogate reads as U+FFFD.
CallRecord DecodeCallRecord(std::string_view payload);

// A call's result as the function gave it, not yet written as JSON: null, a truth value, a text or
// a list of texts.
using CallValue = std::variant<std::nullptr_t, bool, std::string, std::vector<std::string>>;
CallValue ValueOf(bool value);
CallValue ValueOf(std::string value);
CallValue ValueOf(std::vector<std::string> value);
CallValue ValueOf(std::optional<std::vector<std::string>> value);  // null when empty

// The outcome of one call: its value, or the failure whose message rejects it.
using CallResult = platform::Result<CallValue>;

// The statement that answers one call through the settling function the wrapper puts in place:
// it rejects the call with the failure's message, else resolves it with the value written by the
// system's HTML-safe JSON writer; both entries are then removed. Its size is known before anything
// is written: a statement longer than kMaxReplyBytes rejects the call with TooLargeToCarry
// instead, so a program's output, which may grow several times over as JSON, is never written
// whole only to be dropped.
std::string SettleCall(const std::string& name, std::int64_t seq, const CallResult& result);
// The script that runs settling calls, in order, in the document that made the calls.
std::string SettlingScript(const std::string& calls);

using CallAdapter = std::function<CallResult(const boost::json::array& args)>;
// What a call has of the page that made it: a way to send a statement to its document, ahead of the
// call's settle statement and in the batches replies travel in (waiting while the replies waiting
// to leave are at their bound), and the app window it came from, one number for every document the
// window shows.
struct CallProgress {
  std::function<void(std::string statement)> send;
  std::uint64_t window = 0;
  void operator()(std::string statement) const { send(std::move(statement)); }
};
// The adapter of a function whose calls tell their page of their progress before they settle.
using ProgressingCallAdapter =
    std::function<CallResult(const boost::json::array& args, const CallProgress& progress)>;

// Where a bound function's calls run. A call that may block runs off the reading thread, so it
// never holds up the calls of functions that do not; each pool runs so many at once and queues
// the rest.
enum class CallDispatch {
  Immediate,  // quick and never blocking: answered at once, in order of arrival
  Blocking,   // file I/O and the like: a shared pool of four
  // File I/O of a named entry: as Blocking, but the calls whose first argument is the same text
  // (of every function so dispatched) run one after another, in the order they came.
  BlockingInOrderPerName,
  LongRunning,  // may take any time (a program run): a pool of its own, of 64
};

// Decoding one argument: a text from a string (null gives the empty text), a list of texts from an
// array of such (null gives the empty list). Fails with the decoder's message for any other kind.
platform::Result<> DecodeArgument(const boost::json::value& json, std::string& out);
platform::Result<> DecodeArgument(const boost::json::value& json, std::vector<std::string>& out);

constexpr const char* kArgumentsMismatch = "function arguments mismatch";

// The adapter of a native function whose parameters are texts or lists of texts and whose one
// result is a value, or a Result<> (resolved with null, or rejected with the failure's message).
template <typename Returned, typename... Params>
CallAdapter MakeCallAdapter(Returned (*function)(Params...)) {
  return [function](const boost::json::array& args) -> CallResult {
    if (args.size() != sizeof...(Params)) return platform::Failed(kArgumentsMismatch);
    std::tuple<std::decay_t<Params>...> values;
    platform::Result<> decoded;
    size_t index = 0;
    std::apply(
        [&](auto&... value) {
          ((decoded = decoded ? DecodeArgument(args[index++], value) : decoded), ...);
        },
        values);
    if (!decoded) return decoded.error();
    if constexpr (std::is_same_v<Returned, platform::Result<>>) {
      const platform::Result<> done = std::apply(function, std::move(values));
      if (!done) return done.error();
      return CallValue(nullptr);
    } else {
      return ValueOf(std::apply(function, std::move(values)));
    }
  };
}

}  // namespace windowshell
