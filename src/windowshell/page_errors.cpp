/*
 * Turns the browser's reports of page errors into one-line texts and builds the script that shows
 * such a line in the page. ApplicationBase cuts a start address down to a folder, and that base is
 * what AuthorsName strips from file addresses when ExceptionLine writes its places. ExceptionLine
 * and FailedLoadLine read protocol params member by member and return an empty text when there is
 * nothing to tell, so a caller has to check for that. The functions share no state; each result
 * depends on the arguments alone.
 */
#include "windowshell/page_errors.hpp"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "common/json_text.hpp"
#include "windowshell/protocol.hpp"

namespace windowshell {
namespace {

// With neither '?' nor '#' the search gives npos, and substr then keeps the whole address.
std::string withoutQuery(const std::string& address) {
  return address.substr(0, address.find_first_of("?#"));
}

// "name:line:column", counted from 1, from a location the protocol counts from 0.
std::string place(const std::string& address, std::int64_t line, std::int64_t column,
                  const std::string& base) {
  const std::string name = address.empty() ? std::string("(page)") : AuthorsName(address, base);
  return name + ":" + std::to_string(line + 1) + ":" + std::to_string(column + 1);
}

// What was thrown: an error's first line of description, else the value itself.
std::string thrownText(const boost::json::object& details) {
  // Tried in order: description, value, then the details' own text. A thrown text is given without
  // quotes, other values as JSON.
  const boost::json::object* exception = ObjectMember(details, "exception");
  if (exception) {
    const std::string description = TextMember(*exception, "description");
    // An error's description goes on with its stack after the first line break; only the part
    // before it fits on a one-line message.
    if (!description.empty()) return description.substr(0, description.find('\n'));
    if (const auto* value = exception->if_contains("value"))
      return value->is_string() ? std::string(value->get_string()) : serialize(*value);
  }
  return TextMember(details, "text");
}

}  // namespace

std::string ApplicationBase(const std::string& startAddress) {
  const std::string address = withoutQuery(startAddress);
  const std::size_t scheme = address.find("://");
  const std::size_t pathStart =
      scheme == std::string::npos ? std::string::npos : address.find('/', scheme + 3);
  if (pathStart == std::string::npos) return address + "/";
  return address.substr(0, address.rfind('/') + 1);
}

std::string AuthorsName(const std::string& address, const std::string& base) {
  if (!address.starts_with(base)) return address;
  std::string relative = withoutQuery(address.substr(base.size()));
  if (relative.empty() || relative.ends_with('/')) relative += "index.html";
  return relative;
}

std::string ExceptionLine(const boost::json::object& params, const std::string& base) {
  const boost::json::object* details = ObjectMember(params, "exceptionDetails");
  if (!details) return {};
  const boost::json::object* stack = ObjectMember(*details, "stackTrace");
  // Stays null when the stack or its frames are missing or of another kind; the uses below test it
  // before they read.
  const boost::json::array* frames = nullptr;
  if (stack)
    if (const auto* found = stack->if_contains("callFrames"); found && found->is_array())
      frames = &found->get_array();
  std::string address = TextMember(*details, "url");
  // An error the page threw itself may name its place through its stack alone.
  if (address.empty() && frames && !frames->empty() && frames->front().is_object())
    address = TextMember(frames->front().get_object(), "url");
  std::string line = place(address, IntegerMember(*details, "lineNumber"),
                           IntegerMember(*details, "columnNumber"), base) +
                     " " + thrownText(*details);
  // The mark of an unhandled rejection is in the details' text, not in the error's description, so
  // it is looked up separately.
  if (TextMember(*details, "text").find("(in promise)") != std::string::npos)
    line += " (in promise)";
  // Counts the frames written, not those visited: a skipped entry neither uses up the limit nor
  // takes the "; at " that opens the list.
  std::size_t told = 0;
  for (std::size_t i = 0; frames && i < frames->size() && told < kLoggedFrames; ++i) {
    if (!(*frames)[i].is_object()) continue;
    const boost::json::object& frame = (*frames)[i].get_object();
    const std::string where = place(TextMember(frame, "url"), IntegerMember(frame, "lineNumber"),
                                    IntegerMember(frame, "columnNumber"), base);
    // Anonymous functions and top-level code have an empty name; their frame is then the place
    // alone, without parentheses.
    const std::string function = TextMember(frame, "functionName");
    line += (told == 0 ? "; at " : ", at ") +
            (function.empty() ? where : function + " (" + where + ")");
    ++told;
  }
  return line;
}

std::string FailedLoadLine(const boost::json::object& params) {
  const std::string type = TextMember(params, "type");
  if (type != "Document" && type != "Script" && type != "Stylesheet") return {};
  const boost::json::object* response = ObjectMember(params, "response");
  if (!response) return {};
  // The status may arrive as an integer or a double. A missing or other kind counts as 0, which
  // the test for 400 then drops like a successful response.
  const auto* status = response->if_contains("status");
  const std::int64_t code = !status               ? 0
                            : status->is_int64()  ? status->get_int64()
                            : status->is_double() ? static_cast<std::int64_t>(status->get_double())
                                                  : 0;
  if (code < 400) return {};
  std::string line = "cannot load " + TextMember(*response, "url") + ": " + std::to_string(code);
  // HTTP/2 responses carry no reason phrase; the line then ends with the number, without a
  // trailing space.
  if (const std::string text = TextMember(*response, "statusText"); !text.empty())
    line += " " + text;
  return line;
}

// The line enters the script as a JSON string and the page as textContent, so markup in it shows
// as plain characters. The host element is found again by its id, so later lines join the same
// bar; with 20 lines kept, the 21st pushes out the oldest. Dismissing removes the host with its
// lines, and the next line starts a new bar.
std::string ErrorOverlayScript(const std::string& line) {
  return "(() => {\n"
         "  const root = document.documentElement;\n"
         "  if (!root) return;\n"
         "  let host = document.getElementById('velmora-error-overlay');\n"
         "  if (!host) {\n"
         "    host = document.createElement('div');\n"
         "    host.id = 'velmora-error-overlay';\n"
         "    host.style.cssText = 'all: initial; position: fixed; left: 0; right: 0; bottom: 0; "
         "z-index: 2147483647';\n"
         "    const shadow = host.attachShadow({mode: 'open'});\n"
         "    shadow.innerHTML = '<style>div { background: #2b1111; color: #ffd7d7; font: 13px "
         "monospace; padding: 8px 36px 8px 10px; max-height: 40vh; overflow: auto; "
         "border-top: 2px solid #e0443e } pre { margin: 0; white-space: pre-wrap } button { "
         "position: absolute; top: 4px; right: 6px; background: none; border: 0; color: inherit; "
         "font: 18px sans-serif; cursor: pointer }</style><div><button title=\"Dismiss\" "
         "aria-label=\"Dismiss\">\\u00d7</button><pre></pre></div>';\n"
         "    shadow.querySelector('button').onclick = () => host.remove();\n"
         "    root.appendChild(host);\n"
         "  }\n"
         "  const pre = host.shadowRoot.querySelector('pre');\n"
         "  const lines = pre.textContent ? pre.textContent.split('\\n') : [];\n"
         "  lines.push(" +
         JsonString(line) +
         ");\n"
         "  pre.textContent = lines.slice(-" +
         std::to_string(kOverlayLines) +
         ").join('\\n');\n"
         "})()";
}

}  // namespace windowshell
