// Folder watching against the real system (inotify on Linux, ReadDirectoryChangesW under Wine):
// changes anywhere in the tree are heard, folders made later included, and a wait without changes
// comes back empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

#include "platform/folder_watch.hpp"
#include "support/pace.hpp"
#include "support/temp_dir.hpp"
#include "support/wine.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The changes heard until every one of the paths has been, or the limit has passed.
std::set<std::string> hearUntil(platform::FolderWatch& watch, const std::set<std::string>& wanted) {
  std::set<std::string> heard;
  const auto limit = std::chrono::steady_clock::now() + Scaled(10s);
  while (std::chrono::steady_clock::now() < limit &&
         !std::includes(heard.begin(), heard.end(), wanted.begin(), wanted.end())) {
    platform::Result<std::vector<std::string>> changes = watch.Next(200ms);
    if (!changes) {
      ADD_FAILURE() << changes.error().Message();
      break;
    }
    heard.insert(changes->begin(), changes->end());
  }
  return heard;
}

bool contains(const std::set<std::string>& heard, const std::set<std::string>& wanted) {
  return std::includes(heard.begin(), heard.end(), wanted.begin(), wanted.end());
}

std::string listed(const std::set<std::string>& heard) {
  std::string list;
  for (const std::string& path : heard) list += " [" + path + "]";
  return list;
}

}  // namespace

TEST(FolderWatch, HearsChangesThroughoutTheTreeAsRelativePaths) {
  TempDir dir;
  WriteFile(dir / "app.js", "1");
  WriteFile(dir / "css/site.css", "a {}");
  platform::Result<platform::FolderWatch> watch = platform::FolderWatch::Start(dir.path());
  ASSERT_TRUE(watch) << watch.error().Message();
  // Nothing has changed yet.
  platform::Result<std::vector<std::string>> quiet = watch->Next(50ms);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(*quiet, std::vector<std::string>{});

  WriteFile(dir / "app.js", "2");
  std::set<std::string> heard = hearUntil(*watch, {"app.js"});
  EXPECT_TRUE(contains(heard, {"app.js"})) << listed(heard);
  // Wine 8 reports no change below the watched folder itself, where Windows reports the whole tree
  // (ReadDirectoryChangesW's bWatchSubtree, in Microsoft's documentation of the function).
  if (RunningUnderWine()) GTEST_SKIP() << "Wine does not watch below the folder itself";
  WriteFile(dir / "css/site.css", "b {}");
  heard = hearUntil(*watch, {"css/site.css"});
  EXPECT_TRUE(contains(heard, {"css/site.css"})) << listed(heard);

  // A folder made after the start is watched as well, and so is a file moved into place.
  fs::create_directories(dir / "later/deeper");
  hearUntil(*watch, {"later"});
  WriteFile(dir / "later/deeper/page.html", "x");
  WriteFile(dir / "saved.tmp", "new");
  fs::rename(dir / "saved.tmp", dir / "index.html");
  heard = hearUntil(*watch, {"later/deeper/page.html", "index.html"});
  EXPECT_TRUE(contains(heard, {"later/deeper/page.html", "index.html"})) << listed(heard);
}

TEST(FolderWatch, AMissingFolderCannotBeWatched) {
  TempDir dir;
  EXPECT_FALSE(platform::FolderWatch::Start(dir / "missing"));
}
