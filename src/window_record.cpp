#include "window_record.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>

#include "common/lenient_json.hpp"
#include "kiroapi.hpp"
#include "platform/platform.hpp"

namespace {

constexpr std::string_view kRecordEntry = "window";

// A side of a window larger than any screen made so far: a record beyond it is damaged.
constexpr std::int64_t kLargestSide = 1 << 16;
// How much of the window must lie on a screen, each way, for the user to reach and move it.
constexpr std::int64_t kReachable = 64;

constexpr std::pair<WindowState, std::string_view> kStateNames[] = {
    {WindowState::Normal, "normal"},
    {WindowState::Maximized, "maximized"},
    {WindowState::Fullscreen, "fullscreen"},
};

std::optional<std::int64_t> wholeNumber(const boost::json::object& object, const char* name) {
  const boost::json::value* value = object.if_contains(name);
  if (!value || !value->is_int64()) return std::nullopt;
  const std::int64_t number = value->as_int64();
  if (number < -kLargestSide * 4 || number > kLargestSide * 4) return std::nullopt;
  return number;
}

std::int64_t overlap(std::int64_t start1, std::int64_t length1, std::int64_t start2,
                     std::int64_t length2) {
  return std::min(start1 + length1, start2 + length2) - std::max(start1, start2);
}

}  // namespace

std::string WindowRecordText(const WindowRecord& record) {
  boost::json::object object;
  object["left"] = record.normal.left;
  object["top"] = record.normal.top;
  object["width"] = record.normal.width;
  object["height"] = record.normal.height;
  for (const auto& [state, name] : kStateNames)
    if (state == record.state) object["state"] = name;
  return boost::json::serialize(object);
}

std::optional<WindowRecord> ReadWindowRecordText(std::string_view text) {
  boost::json::error_code ec;
  const boost::json::value parsed = boost::json::parse(text, ec, {}, LenientJsonOptions());
  if (ec || !parsed.is_object()) return std::nullopt;
  const boost::json::object& object = parsed.as_object();
  const auto left = wholeNumber(object, "left"), top = wholeNumber(object, "top"),
             width = wholeNumber(object, "width"), height = wholeNumber(object, "height");
  if (!left || !top || !width || !height) return std::nullopt;
  if (*width <= 0 || *height <= 0 || *width > kLargestSide || *height > kLargestSide)
    return std::nullopt;
  const boost::json::value* state = object.if_contains("state");
  if (!state || !state->is_string()) return std::nullopt;
  for (const auto& [known, name] : kStateNames)
    if (state->as_string() == name) return WindowRecord{{*left, *top, *width, *height}, known};
  return std::nullopt;
}

std::optional<WindowArea> PlaceOnScreens(const WindowArea& stored,
                                         const std::vector<WindowArea>& screens) {
  for (const WindowArea& screen : screens) {
    const std::int64_t across = overlap(stored.left, stored.width, screen.left, screen.width);
    const std::int64_t down = overlap(stored.top, stored.height, screen.top, screen.height);
    if (across >= std::min(kReachable, stored.width) && down >= std::min(kReachable, stored.height))
      return stored;
  }
  return std::nullopt;
}

std::optional<WindowRecord> LoadWindowRecord() {
  const platform::Result<std::string> text =
      platform::ReadFileWhole(GetLauncherEntryPath(kRecordEntry));
  if (!text) return std::nullopt;
  return ReadWindowRecordText(*text);
}

platform::Result<> SaveWindowRecord(const WindowRecord& record) {
  const std::string path = GetLauncherEntryPath(kRecordEntry);
  const std::string dir = platform::DirectoryPart(path);
  if (!platform::Exists(dir)) (void)platform::CreateDirectories(dir);
  return platform::ReplaceFile(path, WindowRecordText(record), "#window-");
}
