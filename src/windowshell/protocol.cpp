/*
 * Writes DevTools commands as JSON text and reads messages back, keeping no state between calls.
 * ParseObject and ReadMessage share one parser: the first turns a failure into an empty object,
 * the second passes it on and also checks the kinds of "id" and "method". ReplyOf sorts a parsed
 * message into a value or a failure through the member readers, to which a member of the wrong
 * kind looks the same as an absent one.
 */
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "common/lenient_json.hpp"
#include "windowshell/protocol.hpp"

namespace windowshell {

std::string CommandJson(std::int64_t id, const std::string& method,
                        const boost::json::value& params, const std::string& sessionId) {
  boost::json::object command;
  command["id"] = id;
  command["method"] = method;
  command["params"] = params;
  if (!sessionId.empty()) command["sessionId"] = sessionId;
  return boost::json::serialize(command);
}

std::string WithoutSessionId(const std::string& text, const std::string& sessionId) {
  // The browser appends the member last; anything else is re-written without it.
  const std::string member =
      ",\"sessionId\":" + boost::json::serialize(boost::json::value(sessionId)) + "}";
  // Cutting the tail off avoids a parse and leaves the remaining text untouched: for session A1,
  // {"id":5,"sessionId":"A1"} becomes {"id":5}. The comma belongs to the match, so a message with
  // no other member takes the slower path below.
  if (text.size() >= member.size() &&
      text.compare(text.size() - member.size(), member.size(), member) == 0)
    return text.substr(0, text.size() - member.size()) + "}";
  // Text that is no JSON object comes out of this path as {}.
  boost::json::object message = ParseObject(text);
  message.erase("sessionId");
  return boost::json::serialize(message);
}

std::string TextMember(const boost::json::object& object, const char* name) {
  const auto* value = object.if_contains(name);
  if (!value || !value->is_string()) return {};
  return std::string(value->get_string());
}

std::int64_t IntegerMember(const boost::json::object& object, const char* name) {
  const auto* value = object.if_contains(name);
  if (!value) return 0;
  if (value->is_int64()) return value->get_int64();
  if (value->is_uint64()) return static_cast<std::int64_t>(value->get_uint64());
  return 0;
}

const boost::json::object* ObjectMember(const boost::json::object& object, const char* name) {
  const auto* value = object.if_contains(name);
  // The pointer leads into the caller's object and is good only while that object lives unchanged.
  return value && value->is_object() ? &value->get_object() : nullptr;
}

Reply ReplyOf(const boost::json::object& inner) {
  if (const auto* error = ObjectMember(inner, "error")) {
    // An error without message text does not decide the outcome; the result members below do.
    if (std::string message = TextMember(*error, "message"); !message.empty())
      return platform::Failed(std::move(message));
  }
  const boost::json::value* resultValue = inner.if_contains("result");
  const boost::json::object* result = ObjectMember(inner, "result");
  if (result) {
    if (const auto* details = ObjectMember(*result, "exceptionDetails")) {
      const auto* exception = ObjectMember(*details, "exception");
      const auto* value = exception ? exception->if_contains("value") : nullptr;
      // The thrown value is given as JSON, so a thrown text keeps its quotes; an exception without
      // a value fails with an empty reason.
      return platform::Failed(value ? boost::json::serialize(*value) : std::string());
    }
    if (const auto* innerResult = ObjectMember(*result, "result")) {
      const std::string type = TextMember(*innerResult, "type");
      if (type == "object" && TextMember(*innerResult, "subtype") == "error")
        return platform::Failed(TextMember(*innerResult, "description"));
      // {"type":"number","value":3} yields 3, and {"type":"undefined"} yields null. Without a
      // type, the inner object is ordinary data and the whole result is returned below.
      if (!type.empty()) {
        const auto* value = innerResult->if_contains("value");
        return value ? *value : boost::json::value();
      }
    }
  }
  // Taken from the raw member, so a result that is an array or a plain value also gets through.
  return resultValue ? *resultValue : boost::json::value();
}

namespace {

// Protocol messages nest deeper than the parser allows by default (console previews).
std::optional<boost::json::object> parseObject(const std::string& text) {
  boost::json::error_code ec;
  // Passing the error code makes malformed text a checked outcome instead of an exception.
  boost::json::value value = boost::json::parse(text, ec, {}, LenientJsonOptions());
  if (ec || !value.is_object()) return std::nullopt;
  return std::move(value.get_object());
}

}  // namespace

boost::json::object ParseObject(const std::string& text) {
  return parseObject(text).value_or(boost::json::object());
}

std::optional<boost::json::object> ReadMessage(const std::string& text) {
  std::optional<boost::json::object> message = parseObject(text);
  if (!message) return std::nullopt;
  const boost::json::object& object = *message;
  // A missing "id" passes, but null, a text or 1.0 refuses the whole message.
  if (const auto* id = object.if_contains("id"); id && !id->is_int64() && !id->is_uint64())
    return std::nullopt;
  if (const auto* method = object.if_contains("method"); method && !method->is_string())
    return std::nullopt;
  return message;
}

}  // namespace windowshell
