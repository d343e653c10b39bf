#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "http/small_file_cache.hpp"
#include "http/static_files.hpp"
#include "support/temp_dir.hpp"

namespace {

std::string served(const std::string& file) {
  http::Request request;
  request.message.method_string("GET");
  request.path = "/" + std::filesystem::path(file).filename().string();
  http::Response response;
  http::ServeFile(response, request, file);
  EXPECT_EQ(response.status, 200u);
  std::string body;
  for (const http::BodyPiece& piece : response.body) body += piece.Bytes();
  return body;
}

// Writes new bytes of the same length and puts the old modification time back, so that only the
// file's change time or identity tells the versions apart.
void rewriteKeepingTime(const std::string& file, const std::string& contents, bool byRename) {
  const auto modified = std::filesystem::last_write_time(file);
  const std::string target = byRename ? file + ".new" : file;
  WriteFile(target, contents);
  std::filesystem::last_write_time(target, modified);
  if (byRename) std::filesystem::rename(target, file);
}

}  // namespace

TEST(SmallFileCache, ServesFromMemoryOnlyWhileTheFileIsUnchanged) {
  TempDir dir;
  const std::string inPlace = dir / "in-place.js", renamed = dir / "renamed.js";
  WriteFile(inPlace, "first in place\n");
  WriteFile(renamed, "first renamed!\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));  // until both have settled
  EXPECT_EQ(served(inPlace), "first in place\n");
  EXPECT_EQ(served(renamed), "first renamed!\n");
  http::SmallFileCache& cache = http::SmallFileCache::ForThisThread();
  ASSERT_NE(cache.Find(inPlace), nullptr);
  ASSERT_NE(cache.Find(renamed), nullptr);

  rewriteKeepingTime(inPlace, "later, in place\n", false);
  rewriteKeepingTime(renamed, "later, renamed\n", true);
  EXPECT_EQ(served(inPlace), "later, in place\n");
  EXPECT_EQ(served(renamed), "later, renamed\n");

  // A file changed moments ago is not kept: a second change in the same clock tick could not be
  // told from it.
  EXPECT_EQ(cache.Find(inPlace), nullptr);
  EXPECT_EQ(cache.Find(renamed), nullptr);
}
