/*
 * Writes the JavaScript that carries calls between a page and its native functions, and reads what
 * the page sends back. The installer's wrapper numbers a call, keeps its resolve and reject under
 * that number and sends a JSON record, alone or in an array with others. CallRecordReader cuts
 * such a payload into records, DecodeCallRecord reads one, and DecodeArgument turns its arguments
 * into C++ values. The answer goes back through ValueOf and SettleCall, whose statements
 * SettlingScript hands to the page's settle function. Name and number must survive the whole way,
 * since they alone lead an answer to its promise.
 */
#include "windowshell/page_scripts.hpp"

#include <boost/json/parse.hpp>

#include <initializer_list>
#include <string_view>
#include <utility>

#include "common/json_text.hpp"
#include "windowshell/protocol.hpp"

namespace windowshell {
namespace {

// Integers and doubles share one word, since JavaScript knows a single number type here.
const char* kindOf(const boost::json::value& json) {
  switch (json.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "number";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
  }
  return "value";
}

// Worded as the launcher has always rejected such a call, in the style of the runtime it first ran
// on: pages written for it may match the text.
platform::Failure cannotDecode(const boost::json::value& json, const char* type) {
  // A number given for a text reads "json: cannot unmarshal number into value of type string".
  return platform::Failed(std::string("json: cannot unmarshal ") + kindOf(json) +
                          " into value of type " + type);
}

// The installer, with its substitutions named in double braces: {{name}} the binding's name as a
// JSON text, {{limit}} kMaxCallRecordUnits.
constexpr std::string_view kInstallerTemplate = R"js((() => {
  const name = {{name}};
  const marker = Symbol.for('velmora.callWrapper');
  const settleKey = Symbol.for('velmora.settle');
  // Set while the code that answers resume runs: the calls it makes, its first too, leave
  // together once it has run, one message where the first alone would make two.
  const answeringKey = Symbol.for('velmora.answering');
  if (!globalThis[answeringKey]) {
    const later = queueMicrotask.bind(globalThis);
    let steps = 0;
    // Three promise steps on: past the callbacks an answer resumes, and the awaits of the async
    // functions that made the calls.
    const step = () => {
      if (--steps) later(step);
      else answering.now = false;
    };
    const answering = {now: false, begin: () => {
      if (answering.now) return;
      answering.now = true;
      steps = 3;
      later(step);
    }};
    Object.defineProperty(globalThis, answeringKey, {value: answering});
  }
  if (!globalThis[settleKey]) {
    const answering = globalThis[answeringKey];
    // A number that waits for nothing (a batch the page made itself) is passed over without a
    // throw: a million thrown errors would keep the page busy for most of a minute.
    const settle = (name, seq, error, result) => {
      answering.begin();
      try {
        const fn = globalThis[name];
        const answer = error ? fn.errors.get(seq) : fn.callbacks.get(seq);
        fn.callbacks.delete(seq);
        fn.errors.delete(seq);
        if (answer) answer(error ? error : result);
      } catch (e) {}
    };
    Object.defineProperty(globalThis, settleKey, {value: settle});
  }
  // One way out for the calls of every function, so that they leave in the order they were made:
  // the first call of a task at once (unless answers are being settled), the task's later calls
  // together when its script ends, in batches within the record limit, each batch through the
  // binding of the calls it carries.
  const outboxKey = Symbol.for('velmora.outbox');
  if (!globalThis[outboxKey]) {
    const later = queueMicrotask.bind(globalThis);
    const answering = globalThis[answeringKey];
    // The later calls' bindings and records; null while no call of the task has gone out.
    let waiting = null, waitingUnits = 1;
    const sendWaiting = () => {
      let run = [], runBinding = null;
      const sendRun = () => {
        if (run.length === 1) runBinding(run[0]);
        else if (run.length > 1) runBinding('[' + run.join(',') + ']');
        run = [];
      };
      for (const [binding, record] of waiting) {
        if (binding !== runBinding) sendRun();
        runBinding = binding;
        run.push(record);
      }
      sendRun();
      waiting = [];
      waitingUnits = 1;
    };
    const send = (binding, record) => {
      if (waiting === null) {
        waiting = [];
        later(() => { sendWaiting(); waiting = null; });
        if (!answering.now) {
          binding(record);
          return;
        }
      }
      if (waiting.length && waitingUnits + record.length + 1 > {{limit}}) sendWaiting();
      waiting.push([binding, record]);
      waitingUnits += record.length + 1;
    };
    Object.defineProperty(globalThis, outboxKey, {value: send});
  }
  const binding = globalThis[name];
  if (binding && binding[marker]) return;
  const outbox = globalThis[outboxKey];
  const wrapper = async (...args) => {
    const me = globalThis[name];
    if (!me.callbacks) me.callbacks = new Map();
    if (!me.errors) me.errors = new Map();
    const seq = (me.lastSeq || 0) + 1;
    me.lastSeq = seq;
    const promise = new Promise((resolve, reject) => {
      me.callbacks.set(seq, resolve);
      me.errors.set(seq, reject);
    });
    const record = JSON.stringify({name, seq, args});
    if (record.length > {{limit}}) {
      const reject = me.errors.get(seq);
      me.callbacks.delete(seq);
      me.errors.delete(seq);
      reject('call too large to carry: ' + record.length + ' characters of JSON, at most {{limit}}');
    } else {
      outbox(binding, record);
    }
    return promise;
  };
  wrapper[marker] = true;
  globalThis[name] = wrapper;
})())js";

// The template with every "{{key}}" replaced by its value.
std::string substitute(std::string_view text,
                       std::initializer_list<std::pair<std::string_view, std::string>> values) {
  // One pass from left to right: values go to the output and are not searched again, so a name
  // that contains "{{limit}}" stays as it is. Each "{{" in the text must have its "}}", and a key
  // without a value leaves nothing behind.
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t open = text.find("{{", at);
    if (open == std::string_view::npos) return out.append(text.substr(at));
    const std::size_t close = text.find("}}", open);
    // In "a{{name}}b" open is 1 and close is 7, so the key is the 4 characters from 3, and reading
    // goes on at 9.
    const std::string_view key = text.substr(open + 2, close - open - 2);
    out.append(text.substr(at, open - at));
    for (const auto& [name, value] : values)
      if (name == key) out += value;
    at = close + 2;
  }
}

}  // namespace

// The name becomes a JavaScript string literal through its JSON form. The limit is compared with
// record.length, so it counts UTF-16 units, not bytes. The script may run again in the same
// context: the answering, settle and outbox objects are made once and shared by the wrappers of
// all names, and a wrapper carrying the marker is left in place with its pending calls.
std::string BindingInstaller(const std::string& name) {
  return substitute(kInstallerTemplate,
                    {{"name", JsonString(name)}, {"limit", std::to_string(kMaxCallRecordUnits)}});
}

namespace {

// Arguments are texts and lists of texts; anything nested deeper is refused before it is built.
constexpr std::size_t kMaxRecordDepth = 64;

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of the escape "\uXXXX" at the position, or -1.
long escapedUnit(std::string_view text, std::size_t at) {
  // The length is tested before any character is read, so callers may ask about a position at or
  // past the end, as the search for a pair's second half does.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  // The digits are checked here because stol would also accept a sign or leading blanks. Four hex
  // digits give at most 0xFFFF, which a long holds.
  for (std::size_t i = at + 2; i < at + 6; ++i)
    if (!isHex(text[i])) return -1;
  return std::stol(std::string(text.substr(at + 2, 4)), nullptr, 16);
}

// The page's serializer escapes a lone surrogate as "\udXXX", which the JSON reader refuses; it
// reads as U+FFFD instead, as every other text that is not valid Unicode does.
std::string replaceLoneSurrogates(std::string_view text) {
  std::string out;
  // Enough for the whole result: a replacement has six characters, like the escape it replaces.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Unescaped characters, and a backslash that ends the text, are copied one at a time.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const long unit = escapedUnit(text, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = escapedUnit(text, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 12;
      } else {
        // Only the high half is replaced and skipped. What follows is looked at afresh, since it
        // may itself begin a valid pair.
        out += "\\ufffd";
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\ufffd";
      i += 6;
    } else {
      out.append(text.substr(i, 2));
      i += 2;
    }
  }
  return out;
}

std::optional<boost::json::object> parseRecord(std::string_view text, boost::json::error_code& ec) {
  boost::json::parse_options options;
  options.max_depth = kMaxRecordDepth;
  boost::json::value value = boost::json::parse(text, ec, {}, options);
  // Two kinds of refusal look alike in the result but differ in ec: it is set when the text is not
  // readable JSON and clear when it is JSON other than an object. DecodeCallRecord relies on that
  // difference.
  if (ec || !value.is_object()) return std::nullopt;
  return std::move(value.get_object());
}

// The name and sequence number at the head of a record whose arguments cannot be read, as the
// wrapper writes it: {"name":"...","seq":N,"args":...
bool readHead(std::string_view text, CallRecord& record) {
  // This matches the exact spelling and member order that JSON.stringify gives the wrapper's
  // record. Changing the order of name and seq in the installer would make unreadable calls
  // unanswerable.
  constexpr std::string_view kOpen = R"({"name":")", kSeq = R"(,"seq":)";
  if (text.substr(0, kOpen.size()) != kOpen) return false;
  // Looks for the quote that closes the name, stepping over a backslash together with the
  // character it escapes. That step can land past the end, hence the >= in the test below.
  std::size_t end = kOpen.size();
  while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
  if (end >= text.size() || text.substr(end + 1, kSeq.size()) != kSeq) return false;
  boost::json::error_code ec;
  // The name is parsed with both its quotes so that its escapes are resolved. For a name "ab" the
  // opening part has 9 characters and end is 11, so the 4 characters from 8 are taken.
  const boost::json::value name =
      boost::json::parse(text.substr(kOpen.size() - 1, end - kOpen.size() + 2), ec);
  if (ec || !name.is_string()) return false;
  // At most 18 digits are read, so the number fits into 64 bits and stoll cannot overflow.
  std::size_t digit = end + 1 + kSeq.size(), last = digit;
  while (last < text.size() && last - digit < 18 && text[last] >= '0' && text[last] <= '9') ++last;
  if (last == digit) return false;
  // The record is written only after the checks have passed; a false result leaves it as it was.
  record.name = std::string(name.get_string());
  record.seq = std::stoll(std::string(text.substr(digit, last - digit)));
  return true;
}

// The size of the value as JSON, without writing it.
std::size_t encodedSize(const CallValue& value) {
  // Must agree with what appendEncoded writes for each alternative, because SettleCall decides by
  // this size whether to write the value at all.
  if (const auto* text = std::get_if<std::string>(&value)) return JsonStringSize(*text);
  if (const auto* texts = std::get_if<std::vector<std::string>>(&value)) {
    // Three texts take two brackets and two commas, 4 in all, which is 1 plus their number; an
    // empty list is just the two brackets.
    std::size_t size = texts->empty() ? 2 : 1 + texts->size();  // brackets and commas
    for (const std::string& text : *texts) size += JsonStringSize(text);
    return size;
  }
  const bool* truth = std::get_if<bool>(&value);
  return truth && !*truth ? 5 : 4;  // false; true or null
}

void appendEncoded(std::string& out, const CallValue& value) {
  if (const auto* text = std::get_if<std::string>(&value))
    AppendJsonString(out, *text);
  else if (const auto* texts = std::get_if<std::vector<std::string>>(&value))
    out += JsonStringArray(*texts);
  else if (const bool* truth = std::get_if<bool>(&value))
    out += *truth ? "true" : "false";
  else
    out += "null";
}

}  // namespace

// Reads the payload as it came first, so only a refused one pays for the copy with mended
// surrogates. If the copy is no different, it is not parsed again and ec keeps the first error.
CallRecord DecodeCallRecord(std::string_view payload) {
  CallRecord record;
  boost::json::error_code ec;
  std::optional<boost::json::object> object = parseRecord(payload, ec);
  if (!object) {
    if (const std::string mended = replaceLoneSurrogates(payload); mended != payload)
      object = parseRecord(mended, ec);
  }
  if (!object) {
    // The arguments are lost, but with name and number from the head the call can still be
    // rejected instead of leaving its promise open. JSON that is not an object yields the record
    // as constructed, without a failure.
    if (ec && readHead(payload, record))
      record.args = platform::Failed("the call's arguments cannot be read: " + ec.message());
    return record;
  }
  // Each member is taken on its own: one that is missing or of another kind leaves that field at
  // its default and does not stop the others.
  if (const auto* name = object->if_contains("name"); name && name->is_string())
    record.name = std::string(name->get_string());
  // Only an integer counts as a number here; 1.0 is read as a double and is passed over.
  if (const auto* seq = object->if_contains("seq"); seq && seq->is_int64())
    record.seq = seq->get_int64();
  if (const auto* args = object->if_contains("args"); args && args->is_array())
    *record.args = args->get_array();
  return record;
}

// A leading '[' marks a batch, and reading then starts behind it. The reader keeps only a view,
// and the records it returns are views too, so the payload's text must outlive both.
CallRecordReader::CallRecordReader(std::string_view payload)
    : payload_(payload), batch_(!payload.empty() && payload.front() == '[') {
  if (batch_) next_ = 1;
}

// The copy begins at a record rather than at the batch's '[', so a newly constructed reader would
// take the rest for one single record. Carrying batch_ over prevents that, and ended_ keeps a
// finished reader finished.
CallRecordReader CallRecordReader::ContinuedIn(std::string_view copyOfUnread) const {
  CallRecordReader continued;
  continued.payload_ = copyOfUnread;
  continued.batch_ = batch_;
  continued.ended_ = ended_;
  return continued;
}

std::optional<std::string_view> CallRecordReader::Next() {
  if (ended_) return std::nullopt;
  const std::size_t start = next_;
  // A payload that is no batch is handed out whole, exactly once, even when it is empty.
  if (!batch_) {
    ended_ = true;
    next_ = payload_.size();
    return payload_;
  }
  // Between two records the reader stands in the batch's array, outside any text.
  std::size_t depth = 1;
  // Commas and brackets inside a text separate nothing. For [{"a":1},{"b":2}] reading starts at 1,
  // the braces take the depth to 2 and back to 1, and the comma at 8 ends the record {"a":1}; the
  // next one starts at 9.
  bool inText = false;
  for (std::size_t i = start; i < payload_.size(); ++i) {
    const char c = payload_[i];
    if (inText) {
      // Skips the escaped character, so that an escaped quote does not end the text.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inText = false;
    } else if (c == '"') {
      inText = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == ',' && depth == 1) {
      // Only a comma at the array's own level parts two records; those between members and
      // arguments lie deeper.
      next_ = i + 1;
      return payload_.substr(start, i - start);
    } else if ((c == '}' || c == ']') && --depth == 0) {
      // The depth reaches 0 at the batch's closing bracket, and whatever follows it is ignored.
      // The two kinds of bracket are not told apart, since parsing each record finds a mismatch.
      ended_ = true;
      next_ = payload_.size();
      // Nothing stands between the last start and the bracket, as in "[]", so there is no record
      // to give.
      if (i == start) return std::nullopt;
      return payload_.substr(start, i - start);
    }
  }
  // The text ran out before the batch was closed. The rest is still handed on as a last record,
  // and decoding decides whether it can be read.
  ended_ = true;
  next_ = payload_.size();
  if (start == payload_.size()) return std::nullopt;
  return payload_.substr(start);
}

// Writes "s(name,seq,error,result);" or, for a failure, the same without the last argument. The
// parameter s is bound by SettlingScript, so the statement means nothing on its own.
std::string SettleCall(const std::string& name, std::int64_t seq, const CallResult& result) {
  std::string call = "s(" + JsonString(name) + "," + std::to_string(seq) + ",";
  constexpr std::string_view kNoError = "\"\",", kEnd = ");\n";
  // The size is worked out before anything is written, so an oversized value is never encoded. For
  // the name "f", number 7 and true it is 8 + 3 + 4 + 3 = 18 bytes.
  const std::size_t size =
      call.size() + kEnd.size() +
      (result ? kNoError.size() + encodedSize(*result) : JsonStringSize(result.error().Message()));
  // Applies to results and error messages alike. The call is then rejected with a short text in
  // place of either, so its promise still settles.
  if (size > kMaxReplyBytes)
    AppendJsonString(call, TooLargeToCarry(size));
  else if (!result)
    AppendJsonString(call, result.error().Message());
  else
    appendEncoded(call.append(kNoError), *result);
  return call.append(kEnd);
}

// Looks the settle function up once for all the statements. An installer must have run in the
// document before, since it is what puts the function under that symbol.
std::string SettlingScript(const std::string& calls) {
  return "((s) => {\n" + calls + "})(globalThis[Symbol.for('velmora.settle')])";
}

// Null reads as an empty text, whereas numbers, booleans, arrays and objects are refused.
platform::Result<> DecodeArgument(const boost::json::value& json, std::string& out) {
  if (json.is_null()) {
    out.clear();
    return {};
  }
  if (!json.is_string()) return cannotDecode(json, "string");
  out = std::string(json.get_string());
  return {};
}

// Clears the list first, so null gives an empty one and nothing of an earlier call remains.
platform::Result<> DecodeArgument(const boost::json::value& json, std::vector<std::string>& out) {
  out.clear();
  if (json.is_null()) return {};
  if (!json.is_array()) return cannotDecode(json, "[]string");
  for (const auto& element : json.get_array()) {
    std::string text;
    // Elements follow the rule for single texts: ["a",null] gives "a" and an empty text. ["a",3]
    // fails with the message for a string and leaves "a" in the list, so out is not to be used
    // after a failure.
    if (platform::Result<> decoded = DecodeArgument(element, text); !decoded) return decoded;
    out.push_back(std::move(text));
  }
  return {};
}

// SettleCall passes the length of the whole statement, so the number told includes the function's
// name and the call's number, not just the result.
std::string TooLargeToCarry(std::size_t bytes) {
  return "result too large to carry: " + std::to_string(bytes) + " bytes of JSON, at most " +
         std::to_string(kMaxReplyBytes);
}

CallValue ValueOf(bool value) {
  return value;
}
// Names the alternative outright, so the choice does not depend on the variant's conversion rules.
CallValue ValueOf(std::string value) {
  return CallValue(std::in_place_type<std::string>, std::move(value));
}
CallValue ValueOf(std::vector<std::string> value) {
  return value;
}
// No list becomes null and an empty list becomes [], so the page can tell the two apart.
CallValue ValueOf(std::optional<std::vector<std::string>> value) {
  if (!value) return nullptr;
  return std::move(*value);
}

}  // namespace windowshell
