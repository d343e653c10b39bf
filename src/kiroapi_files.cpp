/*
 * Carries out the page's calls to choose, read, write and open files. Each call checks its
 * argument count first, then the argument types and options, and touches the desktop or the disk
 * only once these hold, so a malformed call has no effect. Paths picked in a dialog are handed to
 * RememberChosen, and the calls that take a path put it through AllowedFilePath and use the path
 * that comes back. Failures return as values at the first step that meets one. The state kept here
 * between calls is the dialog owner's process and the set of windows with an open dialog.
 */
#include "kiroapi_files.hpp"

#include <atomic>
#include <mutex>
#include <set>

#include "common/base64.hpp"
#include "file_access.hpp"
#include "kiroapi.hpp"
#include "platform/file_dialog.hpp"
#include "platform/platform.hpp"

namespace {

using windowshell::CallResult;
using windowshell::CallValue;

// The launcher's own new files beside a file being replaced.
constexpr std::string_view kWritePrefix = ".velmora-write-";

// Zero until SetDialogOwner is called. Atomic, so it may be set on one thread while a dialog
// request is built on another; a change reaches requests built afterwards, not a dialog already
// open.
std::atomic<std::int64_t> dialogOwner{0};

// The windows with a dialog open, by their number.
struct OpenDialogs {
  std::mutex lock;
  std::set<std::uint64_t> windows;  // guarded by lock
};

// A function's static is built on first use, and the language makes that first use safe from
// several threads at once.
OpenDialogs& openDialogs() {
  static OpenDialogs dialogs;
  return dialogs;
}

// Holds a window's one dialog for as long as it lives.
class DialogTurn {
 public:
  // Never waits for an earlier dialog to close: insert reports whether the number was new, so a
  // second turn for the same window is simply not taken, while other windows are unaffected.
  explicit DialogTurn(std::uint64_t window) : window_(window) {
    std::lock_guard guard(openDialogs().lock);
    taken_ = openDialogs().windows.insert(window).second;
  }
  ~DialogTurn() {
    // A refused turn must leave the set alone. The number in it belongs to the turn that was
    // taken, and erasing it would let a third call open a dialog beside the first.
    if (!taken_) return;
    std::lock_guard guard(openDialogs().lock);
    openDialogs().windows.erase(window_);
  }
  bool Taken() const { return taken_; }

 private:
  std::uint64_t window_;
  bool taken_ = false;
};

// Puts the page's name for the function in front, as in "readFile: path must be a string".
platform::Failure badCall(std::string_view function, const std::string& what) {
  return platform::Failed(std::string(function) + ": " + what);
}

// The options object, the argument at the index: absent or null is no options.
platform::Result<boost::json::object> optionsAt(const boost::json::array& args, std::size_t index,
                                                std::string_view function) {
  // A page may thus leave the last argument out or pass null, with the same result.
  if (index >= args.size() || args[index].is_null()) return boost::json::object();
  if (!args[index].is_object()) return badCall(function, "options must be an object");
  return args[index].get_object();
}

// A text member of the options; absent or null gives the empty text.
platform::Result<std::string> textOption(const boost::json::object& options, std::string_view key,
                                         std::string_view function) {
  const boost::json::value* value = options.if_contains(key);
  if (!value || value->is_null()) return std::string();
  if (!value->is_string())
    return badCall(function, "options." + std::string(key) + " must be a string");
  return std::string(value->get_string());
}

// The path argument, the first.
platform::Result<std::string> pathArgument(const boost::json::array& args,
                                           std::string_view function) {
  if (args.empty() || !args[0].is_string()) return badCall(function, "path must be a string");
  return std::string(args[0].get_string());
}

// Whether the options ask for base64; "utf8" and no encoding are text.
platform::Result<bool> base64Wanted(const boost::json::object& options, std::string_view function) {
  // The comparisons below are exact, so "UTF8" or "Base64" is refused rather than taken for text.
  const platform::Result<std::string> encoding = textOption(options, "encoding", function);
  if (!encoding) return encoding.error();
  if (encoding->empty() || *encoding == "utf8" || *encoding == "utf-8") return false;
  if (*encoding == "base64") return true;
  return badCall(function, "options.encoding must be \"utf8\" or \"base64\"");
}

// No filters gives an empty list, and one malformed entry refuses the whole list. For example,
// [{name: "Images", patterns: ["*.png", "*.jpg"]}] becomes one filter with two patterns.
platform::Result<std::vector<platform::FileFilter>> filtersOf(const boost::json::object& options) {
  std::vector<platform::FileFilter> filters;
  const boost::json::value* value = options.if_contains("filters");
  if (!value || value->is_null()) return filters;
  const auto bad = [] {
    return badCall("choose",
                   "options.filters must be a list of {name: string, patterns: [string]}");
  };
  if (!value->is_array()) return bad();
  for (const boost::json::value& entry : value->get_array()) {
    if (!entry.is_object()) return bad();
    const boost::json::value* name = entry.get_object().if_contains("name");
    const boost::json::value* patterns = entry.get_object().if_contains("patterns");
    if (!name || !name->is_string() || !patterns || !patterns->is_array()) return bad();
    platform::FileFilter filter{std::string(name->get_string()), {}};
    for (const boost::json::value& pattern : patterns->get_array()) {
      if (!pattern.is_string()) return bad();
      filter.patterns.emplace_back(pattern.get_string());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// An absent, null or empty mode and "open" all leave the mode that a new request starts with.
platform::Result<platform::FileDialogRequest> dialogRequestOf(const boost::json::object& options) {
  platform::FileDialogRequest request;
  const platform::Result<std::string> mode = textOption(options, "mode", "choose");
  if (!mode) return mode.error();
  if (*mode == "save")
    request.mode = platform::DialogMode::Save;
  else if (*mode == "folder")
    request.mode = platform::DialogMode::Folder;
  else if (!mode->empty() && *mode != "open")
    return badCall("choose", "options.mode must be \"open\", \"save\" or \"folder\"");
  const platform::Result<std::string> title = textOption(options, "title", "choose");
  if (!title) return title.error();
  request.title = *title;
  const platform::Result<std::string> suggested = textOption(options, "suggestedName", "choose");
  if (!suggested) return suggested.error();
  request.suggestedName = *suggested;
  if (const boost::json::value* multiple = options.if_contains("multiple");
      multiple && !multiple->is_null()) {
    if (!multiple->is_bool()) return badCall("choose", "options.multiple must be true or false");
    // Needs the mode settled above. With "save" or "folder" the option is dropped without
    // complaint: {mode: "save", multiple: true} asks for a single path.
    request.multiple = multiple->get_bool() && request.mode == platform::DialogMode::Open;
  }
  platform::Result<std::vector<platform::FileFilter>> filters = filtersOf(options);
  if (!filters) return filters.error();
  request.filters = std::move(*filters);
  request.ownerProcess = dialogOwner.load();
  return request;
}

bool isWebAddress(const std::string& target) {
  const std::string lowered = platform::AsciiLowered(target.substr(0, 8));
  return lowered.starts_with("http://") || lowered.starts_with("https://");
}

}  // namespace

void SetDialogOwner(std::int64_t processId) {
  dialogOwner = processId;
}

CallResult ChooseCall(const boost::json::array& args, const windowshell::CallProgress& progress) {
  if (args.size() > 1) return platform::Failed(windowshell::kArgumentsMismatch);
  const platform::Result<boost::json::object> options = optionsAt(args, 0, "choose");
  if (!options) return options.error();
  const platform::Result<platform::FileDialogRequest> request = dialogRequestOf(*options);
  if (!request) return request.error();
  // Taken after the options are checked, so a malformed call gets its own message even while a
  // dialog is open. The turn lasts until the function returns, which frees the window on failure
  // as well as on success.
  const DialogTurn turn(progress.window);
  if (!turn.Taken()) return platform::Failed("choose: a dialog is open in this window already");
  platform::Result<std::vector<std::string>> chosen = platform::ChooseFiles(*request);
  if (!chosen) return chosen.error();
  // Must come before the paths are returned, so that the page's next call with one of them finds
  // the choice recorded. The flag says whether the paths are folders.
  RememberChosen(*chosen, request->mode == platform::DialogMode::Folder);
  return CallValue(std::move(*chosen));
}

CallResult ReadFileCall(const boost::json::array& args) {
  if (args.empty() || args.size() > 2) return platform::Failed(windowshell::kArgumentsMismatch);
  const platform::Result<std::string> given = pathArgument(args, "readFile");
  if (!given) return given.error();
  const platform::Result<boost::json::object> options = optionsAt(args, 1, "readFile");
  if (!options) return options.error();
  const platform::Result<bool> base64 = base64Wanted(*options, "readFile");
  if (!base64) return base64.error();
  const platform::Result<std::string> path = AllowedFilePath(*given);
  if (!path) return path.error();
  // The limit counts the file's bytes, before any base64: 25,165,824 bytes would become 33,554,432
  // characters. The check is built from the path as the page gave it, not from the one
  // AllowedFilePath returned.
  platform::Result<std::string> content =
      platform::ReadCheckedFile(*path, kLongestText, OpenedFileCheck(*given));
  if (!content) return content.error();
  return CallValue(*base64 ? Base64Encode(*content) : std::move(*content));
}

CallResult WriteFileCall(const boost::json::array& args) {
  if (args.size() < 2 || args.size() > 3) return platform::Failed(windowshell::kArgumentsMismatch);
  const platform::Result<std::string> given = pathArgument(args, "writeFile");
  if (!given) return given.error();
  if (!args[1].is_string()) return badCall("writeFile", "data must be a string");
  const platform::Result<boost::json::object> options = optionsAt(args, 2, "writeFile");
  if (!options) return options.error();
  const platform::Result<bool> base64 = base64Wanted(*options, "writeFile");
  if (!base64) return base64.error();
  std::string data(args[1].get_string());
  if (*base64) {
    // Decoded before the path is looked at, so bad data fails without reaching the file.
    std::optional<std::string> bytes = Base64Decode(data);
    if (!bytes) return badCall("writeFile", "data is not base64");
    data = std::move(*bytes);
  }
  const platform::Result<std::string> path = AllowedFilePath(*given);
  if (!path) return path.error();
  // Measured after decoding, so the limit applies to the bytes that would be written. Exactly
  // kLongestText bytes pass, which is also the limit readFile reads with.
  if (data.size() > kLongestText)
    return platform::Failure("write " + *path,
                             "more than " + std::to_string(kLongestText) + " bytes");
  const platform::Result<> written =
      platform::ReplaceCheckedFile(*path, data, kWritePrefix, OpenedFileCheck(*given));
  if (!written) return written.error();
  // Success has nothing to report, so the page gets null.
  return CallValue(nullptr);
}

CallResult OpenCall(const boost::json::array& args) {
  if (args.size() != 1) return platform::Failed(windowshell::kArgumentsMismatch);
  if (!args[0].is_string()) return badCall("open", "target must be a string");
  const std::string target(args[0].get_string());
  // Web addresses go straight to the desktop, without the path check. A target with another scheme
  // is treated as a file path below.
  if (isWebAddress(target)) {
    if (platform::Result<> opened = platform::OpenWithDesktop(target); !opened)
      return opened.error();
    return CallValue(nullptr);
  }
  const platform::Result<std::string> path = AllowedFilePath(target);
  if (!path) return path.error();
  // The desktop's opener tells nothing useful of a missing file.
  if (const platform::Result<platform::FileStatus> status = platform::Stat(*path); !status)
    return platform::Failure("open " + *path, status.error().system);
  // The desktop gets the path that was allowed and found, not the target as the page wrote it.
  if (platform::Result<> opened = platform::OpenWithDesktop(*path); !opened) return opened.error();
  return CallValue(nullptr);
}
