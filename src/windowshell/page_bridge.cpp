#include "windowshell/page_bridge.hpp"

#include "json_text.hpp"
#include "windowshell/protocol.hpp"

namespace windowshell {
namespace {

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

std::string cannotDecode(const boost::json::value& json, const char* type) {
  return std::string("json: cannot unmarshal ") + kindOf(json) + " into value of type " + type;
}

}  // namespace

std::string BindingInstaller(const std::string& name) {
  return "(() => {\n"
         "  const name = " +
         JsonString(name) +
         ";\n"
         "  const marker = Symbol.for('velmora.callWrapper');\n"
         "  const binding = globalThis[name];\n"
         "  if (binding && binding[marker]) return;\n"
         "  const wrapper = async (...args) => {\n"
         "    const me = globalThis[name];\n"
         "    if (!me.callbacks) me.callbacks = new Map();\n"
         "    if (!me.errors) me.errors = new Map();\n"
         "    const seq = (me.lastSeq || 0) + 1;\n"
         "    me.lastSeq = seq;\n"
         "    const promise = new Promise((resolve, reject) => {\n"
         "      me.callbacks.set(seq, resolve);\n"
         "      me.errors.set(seq, reject);\n"
         "    });\n"
         "    binding(JSON.stringify({name, seq, args}));\n"
         "    return promise;\n"
         "  };\n"
         "  wrapper[marker] = true;\n"
         "  globalThis[name] = wrapper;\n"
         "})()";
}

CallRecord DecodeCallRecord(const std::string& payload) {
  CallRecord record;
  const boost::json::object object = ParseObject(payload);
  if (const auto* name = object.if_contains("name"); name && name->is_string())
    record.name = std::string(name->get_string());
  if (const auto* seq = object.if_contains("seq"); seq && seq->is_int64())
    record.seq = seq->get_int64();
  if (const auto* args = object.if_contains("args"); args && args->is_array())
    record.args = args->get_array();
  return record;
}

std::string ReplyExpression(const std::string& name, std::int64_t seq,
                            const std::string& resultText, const std::string& errorText) {
  const std::string key = std::to_string(seq);
  return "((fn) => {\n"
         "  const error = " +
         errorText +
         ";\n"
         "  if (error) { fn.errors.get(" +
         key +
         ")(error); }\n"
         "  else { fn.callbacks.get(" +
         key + ")(" + resultText +
         "); }\n"
         "  fn.callbacks.delete(" +
         key +
         ");\n"
         "  fn.errors.delete(" +
         key +
         ");\n"
         "})(globalThis[" +
         JsonString(name) + "])";
}

std::optional<std::string> DecodeArgument(const boost::json::value& json, std::string& out) {
  if (json.is_null()) {
    out.clear();
    return std::nullopt;
  }
  if (!json.is_string()) return cannotDecode(json, "string");
  out = std::string(json.get_string());
  return std::nullopt;
}

std::optional<std::string> DecodeArgument(const boost::json::value& json,
                                          std::vector<std::string>& out) {
  out.clear();
  if (json.is_null()) return std::nullopt;
  if (!json.is_array()) return cannotDecode(json, "[]string");
  for (const auto& element : json.get_array()) {
    std::string text;
    if (auto error = DecodeArgument(element, text)) return error;
    out.push_back(std::move(text));
  }
  return std::nullopt;
}

std::string EncodeResult(bool value) {
  return value ? "true" : "false";
}
std::string EncodeResult(const std::string& value) {
  return JsonString(value);
}
std::string EncodeResult(const std::vector<std::string>& value) {
  return JsonStringArray(value);
}
std::string EncodeResult(const std::optional<std::vector<std::string>>& value) {
  return value ? JsonStringArray(*value) : "null";
}

}  // namespace windowshell
