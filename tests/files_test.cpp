// The file contract of the platform layer, the same on every system: statuses and the not-found
// classification, whole reads, atomic replacement, listings, trees, and names beyond ASCII.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "support/wine.hpp"

TEST(Files, StatusReadReplaceAndListWithAnyName) {
  TempDir dir;
  const std::string file = platform::JoinPath({dir.path(), "caf\xC3\xA9 \xE2\x82\xAC.txt"});
  const std::string sub = platform::JoinPath({dir.path(), "sub"});
  ASSERT_FALSE(platform::ReplaceFile(file, "first text", "#save-"));
  platform::CreateDirectories(platform::JoinPath({sub, "deeper"}));

  const auto status = platform::Stat(file);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, platform::EntryKind::File);
  EXPECT_EQ(status->size, 10);
  EXPECT_GT(status->modifiedSeconds, 0);
  EXPECT_EQ(platform::Stat(sub)->kind, platform::EntryKind::Directory);
  platform::SystemError missing;
  EXPECT_FALSE(platform::Stat(platform::JoinPath({dir.path(), "none", "x"}), &missing));
  EXPECT_TRUE(missing.IsNotFound());
  EXPECT_FALSE(platform::Exists(platform::JoinPath({dir.path(), "none"})));
  EXPECT_TRUE(platform::Exists(sub));

  // A reader holding the file open does not stop a save; the new text replaces the old whole.
  // (Wine has no rename that replaces a file another handle holds.)
  platform::OpenedFile reader = platform::OpenForReading(file);
  ASSERT_FALSE(reader.error);
  if (RunningUnderWine()) reader = {};
  ASSERT_FALSE(platform::ReplaceFile(file, "second, longer text", "#save-"));
  if (reader.handle.get() != platform::kNoHandle) {
    EXPECT_EQ(platform::ReadAt(reader.handle, 5, 0), "first");
  }
  EXPECT_EQ(platform::ReadFileWhole(file).data, "second, longer text");
  EXPECT_NE(platform::Stat(file)->version, status->version);
  const auto intoDirectory = platform::ReplaceFile(sub, "x", "#save-");
  ASSERT_TRUE(intoDirectory);
  EXPECT_EQ(intoDirectory->operation, "open");
  const platform::FileContent absent =
      platform::ReadFileWhole(platform::JoinPath({dir.path(), "none"}));
  ASSERT_TRUE(absent.failure);
  EXPECT_EQ(absent.failure->operation, "open");
  EXPECT_TRUE(absent.failure->error.IsNotFound());
  EXPECT_FALSE(absent.failure->error.Message().empty());

  std::vector<std::string> names;
  for (const platform::DirectoryEntry& entry : platform::ListDirectory(dir.path()).entries)
    names.push_back(entry.name + (entry.isDirectory ? "/" : ""));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"caf\xC3\xA9 \xE2\x82\xAC.txt", "sub/"}));

  EXPECT_FALSE(platform::RemoveTree(sub));
  EXPECT_FALSE(platform::Exists(sub));
  const auto made = platform::MakeTemporaryDirectory("velmora-files-");
  ASSERT_TRUE(made);
  EXPECT_EQ(platform::Stat(*made)->kind, platform::EntryKind::Directory);
  EXPECT_FALSE(platform::RemoveTree(*made));
}

TEST(Files, RemovingATreeRemovesALinkInItButNotWhatItLinksTo) {
  TempDir outside, tree;
  const std::string kept = platform::JoinPath({outside.path(), "kept.txt"});
  ASSERT_FALSE(platform::ReplaceFile(kept, "not the tree's", "#save-"));
  const std::string inner = platform::JoinPath({tree.path(), "inner"});
  platform::CreateDirectories(inner);
  std::error_code ec;
  std::filesystem::create_directory_symlink(
      std::filesystem::u8path(outside.path()),
      std::filesystem::u8path(platform::JoinPath({inner, "link"})), ec);
  if (ec) GTEST_SKIP() << "this system makes no directory links here: " << ec.message();
  EXPECT_FALSE(platform::RemoveTree(inner));
  EXPECT_FALSE(platform::Exists(inner));
  EXPECT_EQ(platform::ReadFileWhole(kept).data, "not the tree's");
}

TEST(Files, PathsPastTwoHundredSixtyCharactersWork) {
  TempDir dir;
  // CJK names, as a user's may be: three bytes of UTF-8 and one UTF-16 unit each.
  std::string cjk;
  for (int i = 0; i < 16; ++i) cjk += "\xE6\x96\x87";
  std::string longDir = dir.path();
  for (int i = 0; i < 6; ++i) longDir = platform::JoinPath({longDir, std::to_string(i) + cjk});
  ASSERT_GT(longDir.size(), 260u);
  platform::CreateDirectories(longDir);
  const std::string file = platform::JoinPath({longDir, cjk + ".txt"});
  ASSERT_FALSE(platform::ReplaceFile(file, "far down", "#save-"));
  EXPECT_EQ(platform::ReadFileWhole(file).data, "far down");
  EXPECT_EQ(platform::ListDirectory(longDir).entries.size(), 1u);
  EXPECT_FALSE(platform::RemoveTree(platform::JoinPath({dir.path(), "0" + cjk})));
  EXPECT_FALSE(platform::Exists(longDir));
}
