// The file contract of the platform layer, the same on every system: statuses and the not-found
// classification, whole reads, atomic replacement, listings, trees, and names beyond ASCII.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "support/wine.hpp"

namespace fs = std::filesystem;

// The steps build on one another: the status taken after the first save is compared again after
// the second, and the listing near the end counts what all the saves left in the folder.
TEST(Files, StatusReadReplaceAndListWithAnyName) {
  TempDir dir;
  // The name holds a space, a two-byte and a three-byte UTF-8 character. The listing further down
  // must give back exactly these bytes, whatever encoding the system uses for names.
  const std::string file = platform::JoinPath({dir.path(), "caf\xC3\xA9 \xE2\x82\xAC.txt"});
  const std::string sub = platform::JoinPath({dir.path(), "sub"});
  ASSERT_TRUE(platform::ReplaceFile(file, "first text", "#save-"));
  ASSERT_TRUE(platform::CreateDirectories(platform::JoinPath({sub, "deeper"})));
  // A folder cannot be made below a regular file. The error names the whole path asked for, not
  // the part of it that stood in the way.
  const platform::Result<> underAFile =
      platform::CreateDirectories(platform::JoinPath({file, "x"}));
  ASSERT_FALSE(underAFile);
  EXPECT_EQ(underAFile.error().operation, "mkdir " + platform::JoinPath({file, "x"}));

  // Kept for the version comparison after the second save. The size is in bytes: "first text" has
  // 10.
  const auto status = platform::Stat(file);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, platform::EntryKind::File);
  EXPECT_EQ(status->size, 10);
  EXPECT_GT(status->modifiedSeconds, 0);
  EXPECT_EQ(platform::Stat(sub)->kind, platform::EntryKind::Directory);
  // Here the parent is missing as well as the file, and that too must count as not found.
  const auto missing = platform::Stat(platform::JoinPath({dir.path(), "none", "x"}));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().system.IsNotFound());
  EXPECT_FALSE(platform::Exists(platform::JoinPath({dir.path(), "none"})));
  EXPECT_TRUE(platform::Exists(sub));

  // A reader holding the file open does not stop a save; the new text replaces the old whole.
  // (Wine has no rename that replaces a file another handle holds.)
  platform::Result<platform::OpenedFile> opened = platform::OpenForReading(file);
  ASSERT_TRUE(opened);
  platform::OpenedFile reader = std::move(*opened);
  // Under Wine the reader is emptied before the save, which leaves kNoHandle in it and skips the
  // read through the old handle below.
  if (RunningUnderWine()) reader = {};
  ASSERT_TRUE(platform::ReplaceFile(file, "second, longer text", "#save-"));
  if (reader.handle.get() != platform::kNoHandle) {
    // The handle still reads the old file although the path now leads to the new one. Had the save
    // written into the same file, these five bytes would be "secon".
    EXPECT_EQ(platform::ReadAt(reader.handle, 5, 0), "first");
  }
  EXPECT_EQ(platform::ReadFileWhole(file).value(), "second, longer text");
  // Two saves can fall within the same second, so modifiedSeconds alone could not tell them apart;
  // the version has to.
  EXPECT_NE(platform::Stat(file)->version, status->version);
  // A save never takes the place of a directory. The failure is reported against the target
  // itself, and the listing below still finds sub.
  const platform::Result<> intoDirectory = platform::ReplaceFile(sub, "x", "#save-");
  ASSERT_FALSE(intoDirectory);
  EXPECT_EQ(intoDirectory.error().operation, "open " + sub);
  const std::string none = platform::JoinPath({dir.path(), "none"});
  const platform::Result<std::string> absent = platform::ReadFileWhole(none);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().operation, "open " + none);
  EXPECT_TRUE(absent.error().system.IsNotFound());
  // The system's own text differs between platforms and languages, so the test takes it from the
  // error and checks only how the message is put together, then that the text is not empty.
  EXPECT_EQ(absent.error().Message(), "open " + none + ": " + absent.error().system.Message());
  EXPECT_FALSE(absent.error().system.Message().empty());

  std::vector<std::string> names;
  // A slash marks directories so that one comparison covers both name and kind, and the sort makes
  // it independent of the order in which the system lists entries.
  for (const platform::DirectoryEntry& entry : platform::ListDirectory(dir.path()).value())
    names.push_back(entry.name + (entry.kind == platform::EntryKind::Directory ? "/" : ""));
  std::sort(names.begin(), names.end());
  // The list is exact, so it also shows that neither the two saves nor the refused one left a
  // temporary file behind.
  EXPECT_EQ(names, (std::vector<std::string>{"caf\xC3\xA9 \xE2\x82\xAC.txt", "sub/"}));

  EXPECT_TRUE(platform::RemoveTree(sub));
  EXPECT_FALSE(platform::Exists(sub));
  const auto made = platform::MakeTemporaryDirectory("velmora-files-");
  ASSERT_TRUE(made);
  EXPECT_EQ(platform::Stat(*made)->kind, platform::EntryKind::Directory);
  EXPECT_TRUE(platform::RemoveTree(*made));
}

// The link sits inside the tree and leads to a second temporary directory. A removal that followed
// it would delete kept.txt there.
TEST(Files, RemovingATreeRemovesALinkInItButNotWhatItLinksTo) {
  TempDir outside, tree;
  const std::string kept = platform::JoinPath({outside.path(), "kept.txt"});
  ASSERT_TRUE(platform::ReplaceFile(kept, "not the tree's", "#save-"));
  const std::string inner = platform::JoinPath({tree.path(), "inner"});
  ASSERT_TRUE(platform::CreateDirectories(inner));
  // With an error code the call does not throw, so a system that refuses links to this user, as
  // Windows may, skips the test instead of failing it.
  std::error_code ec;
  std::filesystem::create_directory_symlink(
      std::filesystem::u8path(outside.path()),
      std::filesystem::u8path(platform::JoinPath({inner, "link"})), ec);
  if (ec) GTEST_SKIP() << "this system makes no directory links here: " << ec.message();
  // The removal starts at the folder that holds the link, so the link is met on the way down and
  // is not itself the path given.
  EXPECT_TRUE(platform::RemoveTree(inner));
  EXPECT_FALSE(platform::Exists(inner));
  EXPECT_EQ(platform::ReadFileWhole(kept).value(), "not the tree's");
}

// A tree of three levels and five entries below its top: it goes whole within both limits, and
// is given up, named by the limit, past either.
TEST(Files, RemovingATreeGivesUpPastItsLimits) {
  // The limits are levels first, then entries, as the expected reasons show.
  struct Case {
    platform::RemovalLimits limits;
    std::string reason;  // empty when the tree goes
  };
  // The five entries are a, b, c, f and g. The levels are the folders a, b and c: the file f
  // inside c does not count as a fourth, or the first case would fail. Each later case lowers one
  // limit by one, so only that limit can be the reason given.
  const std::vector<Case> cases{
      {{3, 5}, ""},
      {{2, 5}, "more than 2 levels deep"},
      {{3, 4}, "more than 4 entries"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // Every round uses the same path, so the loop ends by removing, without the case's limits,
    // whatever a given-up removal left. Otherwise the next round would start from the remains.
    const std::string top = platform::JoinPath({dir.path(), "top"});
    ASSERT_TRUE(platform::CreateDirectories(platform::JoinPath({top, "a", "b", "c"})));
    ASSERT_TRUE(platform::ReplaceFile(platform::JoinPath({top, "a", "b", "c", "f"}), "x", "#"));
    ASSERT_TRUE(platform::ReplaceFile(platform::JoinPath({top, "g"}), "x", "#"));
    const platform::Result<> removed = platform::RemoveTree(top, c.limits);
    if (c.reason.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(removed) << removed.error().Message();
    } else {
      ASSERT_FALSE(removed) << c.reason;
      EXPECT_EQ(removed.error().Message(), "remove " + top + ": " + c.reason);
    }
    // After giving up, the top folder must still be there. How much below it is already gone is
    // left open.
    EXPECT_EQ(platform::Exists(top), !c.reason.empty()) << c.reason;
    (void)platform::RemoveTree(top);
  }
}

TEST(Files, ALockIsAbandonedOnlyOnceItsHolderHasLetGo) {
  TempDir dir;
  const std::string path = platform::JoinPath({dir.path(), "in-use.lock"});
  // With no file at the path there is nothing to abandon, so the answer is false here, as it is
  // for a held lock.
  EXPECT_FALSE(platform::LockIsAbandoned(path));
  platform::Result<platform::FileHandle> held = platform::CreateHeldLock(path);
  ASSERT_TRUE(held);
  EXPECT_FALSE(platform::LockIsAbandoned(path));
  // A second lock on the same path is refused even within the same process.
  EXPECT_FALSE(platform::CreateHeldLock(path));
  // Letting go leaves the file in place: were it gone, the next answer would be false, as it was
  // before the lock was made.
  held->Reset();
  EXPECT_TRUE(platform::LockIsAbandoned(path));
  // Asking leaves it as it was: no holder, and no one else's either.
  EXPECT_TRUE(platform::LockIsAbandoned(path));
}

TEST(Files, PathsPastTwoHundredSixtyCharactersWork) {
  TempDir dir;
  // CJK names, as a user's may be: three bytes of UTF-8 and one UTF-16 unit each.
  std::string cjk;
  for (int i = 0; i < 16; ++i) cjk += "\xE6\x96\x87";
  std::string longDir = dir.path();
  // Each name is one digit and 48 bytes, well under the 255 bytes Linux allows for a single name.
  // The length comes from depth: six names with their separators add 300 bytes to the temporary
  // directory's path.
  for (int i = 0; i < 6; ++i) longDir = platform::JoinPath({longDir, std::to_string(i) + cjk});
  ASSERT_GT(longDir.size(), 260u);
  ASSERT_TRUE(platform::CreateDirectories(longDir));
  const std::string file = platform::JoinPath({longDir, cjk + ".txt"});
  ASSERT_TRUE(platform::ReplaceFile(file, "far down", "#save-"));
  EXPECT_EQ(platform::ReadFileWhole(file).value(), "far down");
  EXPECT_EQ(platform::ListDirectory(longDir).value().size(), 1u);
  // The removal starts at the first of the six folders, so it must reach the long paths below by
  // itself.
  EXPECT_TRUE(platform::RemoveTree(platform::JoinPath({dir.path(), "0" + cjk})));
  EXPECT_FALSE(platform::Exists(longDir));
}

// Cut at its NUL byte, each path below would name the file or directory beside it: every
// operation refuses it as a bad name and leaves both as they were.
TEST(Files, APathWithANulByteIsRefusedAndReachesNoFileItsHeadNames) {
  TempDir dir;
  const std::string file = platform::JoinPath({dir.path(), "kept"});
  const std::string sub = platform::JoinPath({dir.path(), "sub"});
  ASSERT_TRUE(platform::ReplaceFile(file, "old", "#save-"));
  ASSERT_TRUE(platform::CreateDirectories(platform::JoinPath({sub, "inner"})));
  // The explicit length of 3 keeps the NUL in the string. Built from the literal alone, the string
  // would end at once and the paths would be those of the real file and folder.
  const std::string cutFile = file + std::string("\0.x", 3), cutSub = sub + std::string("\0.x", 3);
  // The results carry different value types, hence the generic lambda. The failure is tested first
  // because only a failed result has an error to ask.
  const auto refused = [](const auto& result) {
    return !result && result.error().system.IsBadName();
  };
  EXPECT_TRUE(refused(platform::Stat(cutFile)));
  EXPECT_TRUE(refused(platform::ReadFileWhole(cutFile)));
  EXPECT_TRUE(refused(platform::ReadRegularFile(cutFile, 1024)));
  EXPECT_TRUE(refused(platform::OpenForReading(cutFile)));
  EXPECT_TRUE(refused(platform::ReplaceFile(cutFile, "new", "#save-")));
  EXPECT_TRUE(
      refused(platform::FileReplacement::Begin(cutFile, "#save-", platform::Access::Everyone)));
  EXPECT_TRUE(refused(platform::CreateHeldLock(cutFile)));
  EXPECT_TRUE(refused(platform::ListDirectory(cutSub)));
  EXPECT_TRUE(refused(platform::RemoveTree(cutSub)));
  EXPECT_TRUE(refused(platform::CreateDirectories(cutSub)));
  // Here the NUL lies in the middle of the path, with a further name after it.
  EXPECT_TRUE(refused(platform::CreateDirectories(platform::JoinPath({cutSub, "deeper"}))));
  EXPECT_EQ(platform::ReadFileWhole(file).value(), "old");
  EXPECT_TRUE(platform::Exists(platform::JoinPath({sub, "inner"})));
  std::vector<std::string> names;
  for (const platform::DirectoryEntry& entry : platform::ListDirectory(dir.path()).value())
    names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  // Only the two original names may remain: a refused save or lock must not leave a file of its
  // own either.
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "sub"}));
}

TEST(Files, APathResolvesAsTheSystemReachesItAndAnOpenedFileIsCheckedAgain) {
  TempDir dir;
  fs::create_directories(dir / "notes/sub");
  WriteFile(dir / "notes/a.txt", "a");
  // The temporary directory may itself be reached through a link, so the expected paths are built
  // from the resolved folder and not from dir.
  const platform::Result<std::string> notes = platform::ResolvePath(dir / "notes");
  ASSERT_TRUE(notes) << notes.error().Message();
  const std::string file = platform::JoinPath({*notes, "a.txt"});
  // In the third case the missing folder and the ".." after it cancel out, so the path still
  // resolves to the existing file.
  std::vector<std::pair<std::string, std::string>> cases = {
      {dir / "notes/a.txt", file},
      {dir / "notes/sub/../a.txt", file},
      {dir / "notes/missing/../a.txt", file},
      // A file about to be made: its folder resolved, its name kept.
      {dir / "notes/sub/new.txt", platform::JoinPath({*notes, "sub", "new.txt"})},
      {dir / "notes/missing/deeper/new.txt",
       platform::JoinPath({*notes, "missing", "deeper", "new.txt"})},
  };
  if (!platform::kWindows) {
    fs::create_directory_symlink(dir / "notes", dir / "link");
    cases.emplace_back(dir / "link/a.txt", file);
    cases.emplace_back(dir / "link/sub/../a.txt", file);
  }
  for (const auto& [given, resolved] : cases) {
    const platform::Result<std::string> found = platform::ResolvePath(given);
    ASSERT_TRUE(found) << given << ": " << found.error().Message();
    EXPECT_EQ(*found, resolved) << given;
  }

  // The check sees the file as opened, and its refusal is the read's failure.
  std::string seen;
  const platform::Result<std::string> read =
      platform::ReadCheckedFile(file, 16, [&seen](const std::string& opened) -> platform::Result<> {
        seen = opened;
        return {};
      });
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(*read, "a");
  EXPECT_EQ(seen, file);
  // The check's error comes back unchanged: the message is "no" alone, with no operation or path
  // put before it.
  const platform::Result<std::string> refused = platform::ReadCheckedFile(
      file, 16, [](const std::string&) -> platform::Result<> { return platform::Failed("no"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "no");
  const platform::Result<> replaced = platform::ReplaceCheckedFile(
      file, "b", ".test-", [&seen](const std::string& opened) -> platform::Result<> {
        seen = opened;
        return platform::Failed("not there");
      });
  ASSERT_FALSE(replaced);
  EXPECT_EQ(seen, file);
  EXPECT_EQ(ReadFile(file), "a");
  if (!platform::kWindows) {
    // A link at the file's own place is not followed.
    fs::create_symlink(dir / "notes/a.txt", dir / "notes/a-link");
    // This check allows everything and the link's target could be read above, so the failure comes
    // from the link itself.
    EXPECT_FALSE(platform::ReadCheckedFile(
        dir / "notes/a-link", 16, [](const std::string&) -> platform::Result<> { return {}; }));
  }
}

// A file of the user's written over keeps its access: a private file stays private, a script stays
// runnable, whatever the process's umask would give a new one.
TEST(Files, AReplacedFileOfTheUsersKeepsItsAccess) {
  if (platform::kWindows) GTEST_SKIP() << "a new file takes its folder's access on Windows";
  TempDir dir;
  const auto allowed = [](const std::string&) -> platform::Result<> { return {}; };
  // The modes are 0600 and 0755. Under the common umask 022 a new file would get 0644, which is
  // neither, so a replacement that did not carry the mode over would show in both rounds.
  for (const fs::perms kept :
       {fs::perms::owner_read | fs::perms::owner_write,
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
            fs::perms::others_read | fs::perms::others_exec}) {
    const std::string file = dir / "kept";
    WriteFile(file, "old");
    fs::permissions(file, kept);
    ASSERT_TRUE(platform::ReplaceCheckedFile(file, "new", ".test-", allowed));
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(fs::status(file).permissions(), kept);
    fs::remove(file);
  }
}
