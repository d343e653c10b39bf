/*
 * Sets up a throwaway application on disk, runs the launcher on it and drives its page. The
 * constructor writes the settings and start page into the directory that Start hands to the
 * launcher. Start fills launcher, window and page in that order; Run and Close use them unchecked,
 * so Start comes first.
 */
#include "e2e/running_app.hpp"

#include <boost/json/serialize.hpp>

namespace fs = std::filesystem;

void writeScript(const fs::path& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

RunningApp::RunningApp(const std::string& settings) {
  fs::create_directories(dir / "webapp");
  WriteFile(dir / "webapp/index.json", settings);
  WriteFile(dir / "webapp/index.html", "<!doctype html><p>run</p>");
}

bool RunningApp::Start(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all{{"DISPLAY", TestDisplay()},
                                         {"HOME", home.path()},
                                         {"HOMEPATH", home.path()},
                                         {"TMPDIR", tmp.path()},
                                         {"VELMORA_BROWSER", DriveableBrowser(dir.path())}};
  // The caller's entries go in last and replace a default of the same name, so a test can pass its
  // own HOME.
  for (const auto& [name, value] : env) all[name] = value;
  launcher =
      std::make_unique<ChildProcess>(VELMORA_BINARY, std::vector<std::string>{}, dir.path(), all);
  window = AppWindow();
  const std::vector<std::string> profiles = ProfilesIn(tmp.path());
  // Leaves page unset, so Run must not follow this failure.
  if (window.empty() || profiles.size() != 1) return false;
  page = std::make_unique<PageDriver>(tmp / profiles.front());
  // Every function's wrapper: under load the start page may be released before all were bound.
  return page->WaitUntil(
      "window.Kiroapi_run?.constructor.name === 'AsyncFunction' && "
      "window.Kiroapi_open?.[Symbol.for('velmora.callWrapper')] === true");
}

std::string RunningApp::Run(const std::string& call) {
  // A text result keeps its JSON quotes: a call that resolves to hi gives "hi", while one that
  // rejects with the text hi gives rejected: hi.
  const boost::json::value value =
      page->Evaluate("(" + call +
                     ").then((r) => JSON.stringify(r), (e) => typeof e === 'string' ? 'rejected: "
                     "' + e : e.constructor.name + ': ' + e.message)");
  return value.is_string() ? std::string(value.get_string()) : boost::json::serialize(value);
}

std::optional<int> RunningApp::Close() {
  CloseLikeAUser(window);
  return launcher->WaitExit(std::chrono::seconds(30));
}
