#include "window_record.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "common/lenient_json.hpp"
#include "kiroapi.hpp"
#include "platform/platform.hpp"

namespace {

constexpr std::string_view kRecordEntry = "window";
// A record is a few dozen bytes: a longer file is no record, and is never read whole.
constexpr std::size_t kLongestRecord = 1024;

// The largest side kept. Larger ones are beyond what window systems place: a window given 65,536
// pixels comes back from the browser as 0 by 0.
constexpr std::int64_t kLargestSide = (1 << 15) - 1;
std::optional<std::int64_t> wholeNumber(const boost::json::object& object, const char* name) {
  const boost::json::value* value = object.if_contains(name);
  if (!value || !value->is_int64()) return std::nullopt;
  const std::int64_t number = value->as_int64();
  if (number < -kLargestSide * 4 || number > kLargestSide * 4) return std::nullopt;
  return number;
}

}  // namespace

std::string WindowRecordText(const WindowRecord& record) {
  boost::json::object object;
  object["left"] = record.normal.left;
  object["top"] = record.normal.top;
  object["width"] = record.normal.width;
  object["height"] = record.normal.height;
  object["state"] = windowshell::StateName(record.state);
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
  const auto known = windowshell::StateNamed(state->as_string());
  if (!known) return std::nullopt;
  return WindowRecord{{*left, *top, *width, *height}, *known};
}

std::optional<WindowRecord> LoadWindowRecord(std::string_view appId) {
  const platform::Result<std::string> text =
      platform::ReadRegularFile(LauncherEntryPathOf(appId, kRecordEntry), kLongestRecord);
  if (!text) return std::nullopt;
  return ReadWindowRecordText(*text);
}

platform::Result<> SaveWindowRecord(const WindowRecord& record) {
  const std::string text = WindowRecordText(record);
  if (ReadWindowRecordText(text) != record)
    return platform::Failed("a window of " + std::to_string(record.normal.width) + " by " +
                            std::to_string(record.normal.height) + " pixels is no place to keep");
  const std::string path = GetLauncherEntryPath(kRecordEntry);
  const std::string dir = platform::DirectoryPart(path);
  if (!platform::Exists(dir)) (void)platform::CreateDirectories(dir, kStoreAccess);
  return platform::ReplaceFile(path, text, "#window-", kStoreAccess);
}
