// A save never leaves a moment without the file: readers racing a stream of replacements of one
// file see the old text or the new one, whole, every time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "support/wine.hpp"

// Threads race real saves in a temporary folder. In the first test two readers run against one
// writer of a single file; in the second, one thread clears abandoned replacements while three
// writers save to files of their own. An atomic flag ends the open-ended loops. Threads only count
// what goes wrong, and the counts are compared after the joins, when they can no longer change.
TEST(AtomicReplace, ReadersNeverSeeAMissingEmptyOrMixedFile) {
  if (RunningUnderWine()) GTEST_SKIP() << "Wine has no rename that replaces a file a reader holds";
  TempDir dir;
  const std::string path = dir / "text";
  // The texts differ in length as well as letter, so a cut-off or mixed read equals neither.
  const std::string first(48 * 1024, 'a'), second(80 * 1024, 'b');
  // The file has to exist before the readers start, or their first reads would count as missing.
  ASSERT_TRUE(platform::ReplaceFile(path, first, "#save-"));

  constexpr int kSaves = 400;
  std::atomic<bool> saving{true};
  std::atomic<int> reads{0}, missing{0}, wrong{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      while (saving) {
        const platform::Result<std::string> content = platform::ReadFileWhole(path);
        ++reads;
        if (!content)
          ++missing;
        else if (*content != first && *content != second)
          ++wrong;
      }
    });
  }
  int failedSaves = 0;
  for (int i = 0; i < kSaves; ++i)
    failedSaves += platform::ReplaceFile(path, i % 2 ? first : second, "#save-").has_error();
  saving = false;
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(failedSaves, 0);
  // Without a single read the two checks below would pass while proving nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(missing.load(), 0) << "of " << reads << " reads";
  EXPECT_EQ(wrong.load(), 0) << "of " << reads << " reads";
}

TEST(AtomicReplace, LookingForAbandonedReplacementsNeverTakesOneStillBeingWritten) {
  TempDir dir;
  const std::string text(256 * 1024, 't');
  std::atomic<bool> saving{true};
  std::thread looker([&] {
    while (saving) platform::RemoveAbandonedReplacements(dir.path(), "#save-");
  });
  std::vector<std::thread> savers;
  std::atomic<int> failedSaves{0};
  for (int i = 0; i < 3; ++i) {
    savers.emplace_back([&, i] {
      for (int save = 0; save < 60; ++save)
        failedSaves += platform::ReplaceFile(dir / std::to_string(i), text, "#save-").has_error();
    });
  }
  // The savers are joined before the flag falls, so the looker keeps looking during all 180 saves.
  for (std::thread& saver : savers) saver.join();
  saving = false;
  looker.join();
  EXPECT_EQ(failedSaves.load(), 0);
}
