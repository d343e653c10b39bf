// The user file store of the published configuration's application.
#include "index_info.hpp"
#include "kiroapi.hpp"

namespace {

// The application id of the published configuration, or an empty view while none is set.
// GlobalInfo is looked up anew at each call, so nothing here keeps an id from before it was
// published.
std::string_view publishedAppId() {
  return GlobalInfo ? std::string_view(GlobalInfo->AppId) : std::string_view();
}

}  // namespace

std::string GetUserDir() {
  return UserDirOf(publishedAppId());
}

std::string GetUserFilename(std::string_view name) {
  return UserFilenameOf(publishedAppId(), name);
}

std::string GetLauncherEntryPath(std::string_view entry) {
  return LauncherEntryPathOf(publishedAppId(), entry);
}

// The value goes to SaveText as given, and its failure comes back unchanged for the caller to
// handle.
platform::Result<> SaveUserFile(std::string_view name, std::string_view value) {
  return SaveText(publishedAppId(), name, value);
}

platform::Result<std::string> LoadUserFile(std::string_view name) {
  return LoadText(publishedAppId(), name);
}

platform::Result<std::vector<std::string>> EnumUserFiles() {
  return ListTexts(publishedAppId());
}
