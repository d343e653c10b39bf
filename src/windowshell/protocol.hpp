// The DevTools messages the window shell reads and writes, as pure functions.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace windowshell {

// The ids of the browser commands that find and attach the page, and the first of the page
// session's commands.
constexpr std::int64_t kDiscoverTargetsId = 0;
constexpr std::int64_t kAttachToTargetId = 1;
constexpr std::int64_t kFirstPageCommandId = 3;

// What a page-session command gets back: the JSON value, null for an absent value; or the failure,
// whose reason is the browser's error text.
using Reply = platform::Result<boost::json::value>;

// A command as JSON text: {"id":..,"method":..,"params":..}, with "sessionId" when it goes to a
// session of a target.
std::string CommandJson(std::int64_t id, const std::string& method,
                        const boost::json::value& params, const std::string& sessionId = {});

// A session's message as the target wrote it: without the "sessionId" member the browser adds.
std::string WithoutSessionId(const std::string& text, const std::string& sessionId);

// What a page session's reply says: the error's message, else the exception of the result's
// exceptionDetails, else an error object's description (each a failure), else the value of the
// inner result when it has a type, else the whole result.
Reply ReplyOf(const boost::json::object& inner);

// Reads a JSON object leniently: text that is not one is read as an empty object.
boost::json::object ParseObject(const std::string& text);

// Reads a DevTools message: a JSON object whose "id", where present, is an integer and whose
// "method", where present, is text. Empty for anything else.
std::optional<boost::json::object> ReadMessage(const std::string& text);

// Members read leniently: what does not decode counts as absent.
std::string TextMember(const boost::json::object& object, const char* name);
std::int64_t IntegerMember(const boost::json::object& object, const char* name);
const boost::json::object* ObjectMember(const boost::json::object& object, const char* name);

}  // namespace windowshell
