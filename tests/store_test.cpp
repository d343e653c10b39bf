/*
 * Saves, loads and lists named texts and the window record in a temporary home, then checks the
 * results both through the API and by looking at the files on disk. The fixture aims the global
 * application info and HOMEPATH at its own members, so a test moves the store by changing the id
 * or the environment before its next call. Several tests alter state of the whole process, such as
 * the current directory, the umask or a mount. They collect their results first, put that state
 * back, and only then assert, because a failed ASSERT leaves the test body at once.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

#include "index_info.hpp"
#include "kiroapi.hpp"
#include "platform/platform.hpp"
#include "store/window_record.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

// Gives each test a fresh home directory and application info, so no text saved by one test can be
// listed by another.
class UserStore : public ::testing::Test {
 protected:
  void SetUp() override {
    info_.AppId = "my app/1";
    // The global points at the member itself, so a later change to info_.AppId takes effect on the
    // next store call without another SetUp.
    GlobalInfo = &info_;
    // HOMEDRIVE is put in front of HOMEPATH when both are set, so one inherited from the
    // environment is cleared to keep the store under home_.
    EXPECT_TRUE(platform::SetEnv("HOMEPATH", home_.path()));
    ::unsetenv("HOMEDRIVE");
  }
  // The directory for the id SetUp gives, written out by hand: the space becomes %20 and the slash
  // %2F. It does not follow info_.AppId, so tests that change the id spell out their own path.
  std::string userDir() const { return home_.path() + "/.velmora/my%20app%2F1"; }

  TempDir home_;
  IndexInfo info_;
};

TEST_F(UserStore, SaveLoadAndListRoundTrip) {
  EXPECT_EQ(GetUserDir(), userDir());
  // Nothing has been saved yet, so the directory does not exist, and listing it is an error rather
  // than an empty list.
  const platform::Result<std::vector<std::string>> before = EnumUserFiles();
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().Message(), "open " + userDir() + ": no such file or directory");

  // The names mix letter case, UTF-8 beyond ASCII, a path separator, the escape character itself
  // and other punctuation.
  for (const char* name : {"a", "B", "\xC3\xA9", "a/b", "100%", "x+y=z@w"})
    ASSERT_TRUE(SaveUserFile(name, std::string("text of ") + name));
  EXPECT_TRUE(fs::is_regular_file(userDir() + "/a%2Fb"));
  EXPECT_EQ(LoadUserFile("a/b").value(), "text of a/b");
  // The order is that of the escaped file names, not of the names given. The accented letter is
  // stored with a leading '%' (0x25), which sorts before '1' (0x31), 'B' (0x42) and 'a' (0x61); by
  // its own first byte, 0xC3, it would come last.
  EXPECT_EQ(EnumUserFiles().value(),
            (std::vector<std::string>{"\xC3\xA9", "100%", "B", "a", "a/b", "x+y=z@w"}));

  // A shorter text and then an empty one over a longer one: none of the old tail may remain, and
  // an empty text still loads as a value, not an error.
  ASSERT_TRUE(SaveUserFile("a", "short"));
  EXPECT_EQ(LoadUserFile("a").value(), "short");
  ASSERT_TRUE(SaveUserFile("a", ""));
  EXPECT_EQ(LoadUserFile("a").value(), "");
  // The length is passed because the literal holds a null byte, at which a plain conversion would
  // stop after four of the six bytes.
  const std::string bytes("\xFF\xFE\r\n\0x", 6);
  ASSERT_TRUE(SaveUserFile("raw", bytes));
  EXPECT_EQ(LoadUserFile("raw").value(), bytes);
  EXPECT_EQ(fs::status(userDir() + "/raw").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(UserStore, ListingShowsForeignTextsInOnDiskOrderAndNoFolders) {
  // Folders are no texts: another application's store, when this one's id is empty.
  fs::create_directories(userDir() + "/sub%20dir");
  fs::create_directories(userDir() + "/other-app");
  // A link to a folder counts as a folder and must stay out of the listing too.
  ASSERT_EQ(::symlink("sub%20dir", (userDir() + "/link%20to%20dir").c_str()), 0);
  WriteFile(userDir() + "/50%.txt", "x");
  WriteFile(userDir() + "/%c3%a9", "x");
  WriteFile(userDir() + "/.hidden", "x");
  // Lower-case escapes decode as well, so "%c3%a9" is listed as the accented letter. In "50%.txt"
  // the '%' has no two hex digits after it, and the entry is listed under the empty name. File
  // name order puts '%' first, then '.', then '5'.
  EXPECT_EQ(EnumUserFiles().value(), (std::vector<std::string>{"\xC3\xA9", ".hidden", ""}));
}

TEST_F(UserStore, EntriesThatAreNotTextsAreNeitherLoadedNorListedAndNeverWaitedOn) {
  ASSERT_TRUE(SaveUserFile("text", "a text"));
  ASSERT_EQ(::mkfifo((userDir() + "/fifo").c_str(), 0600), 0);
  // Reading this link's target would never reach an end, so the kind of file has to be judged
  // after following the link.
  fs::create_symlink("/dev/zero", userDir() + "/zero");
  fs::create_symlink("text", userDir() + "/linked");
  fs::create_directories(userDir() + "/sub");
  // The reasons differ by kind: a folder gets its own message, while a FIFO and a device share
  // one.
  const std::pair<const char*, const char*> refused[] = {
      {"fifo", "not a regular file"}, {"zero", "not a regular file"}, {"sub", "is a directory"}};
  // A FIFO refused more than once: loads that waited on it would use up the threads that run them.
  for (int round = 0; round < 8; ++round) {
    for (const auto& [name, reason] : refused) {
      const platform::Result<std::string> loaded = LoadUserFile(name);
      ASSERT_FALSE(loaded) << name;
      EXPECT_EQ(loaded.error().Message(), "open " + userDir() + "/" + name + ": " + reason);
    }
  }
  // A link is followed, and what it leads to decides: this one ends at a regular file, so it loads
  // and is listed like a text.
  EXPECT_EQ(LoadUserFile("linked").value(), "a text");
  EXPECT_EQ(EnumUserFiles().value(), (std::vector<std::string>{"linked", "text"}));
}

TEST_F(UserStore, LoadsReadNoMoreThanTheLongestTextASaveWrites) {
  ASSERT_TRUE(SaveUserFile("longest", ""));
  // Growing the file by resizing sets its length without writing that many bytes from here.
  fs::resize_file(userDir() + "/longest", kLongestText);
  EXPECT_EQ(LoadUserFile("longest").value().size(), kLongestText);
  fs::resize_file(userDir() + "/longest", kLongestText + 1);
  // One byte past the limit turns the load into an error instead of a shortened text. The message
  // names the read, since the open itself succeeds.
  const platform::Result<std::string> longer = LoadUserFile("longest");
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().Message(), "read " + userDir() + "/longest: file too large");
}

TEST_F(UserStore, TheNamesOfTheDirectoryAndItsParentAreTextsOfTheirOwn) {
  // Used unescaped as file names, the first three would lead to the user directory or its parent
  // instead of a file.
  const std::vector<std::string> names = {"", ".", "..", "..."};
  for (const std::string& name : names) ASSERT_TRUE(SaveUserFile(name, "text of [" + name + "]"));
  for (const std::string& name : names)
    EXPECT_EQ(LoadUserFile(name).value(), "text of [" + name + "]");
  EXPECT_EQ(EnumUserFiles().value(), (std::vector<std::string>{"", ".", "..", "..."}));
  // Nothing was written beside the user directory.
  std::vector<std::string> besides;
  // A text that escaped through ".." would show up here as a second entry next to the user
  // directory.
  for (const auto& entry : fs::directory_iterator(home_.path() + "/.velmora"))
    besides.push_back(entry.path().filename().string());
  EXPECT_EQ(besides, std::vector<std::string>{"my%20app%2F1"});
}

TEST_F(UserStore, ErrorsNameTheOperationThePathAndTheReason) {
  const platform::Result<std::string> missing = LoadUserFile("never");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + userDir() + "/never: no such file or directory");

  // A plain file where the directory should be: the save fails at the open.
  info_.AppId = "blocked";
  WriteFile(home_.path() + "/.velmora/blocked", "not a directory");
  // The path runs through a plain file, so the reason is "not a directory", and the message names
  // the text's own path rather than that of the file in the way.
  const platform::Result<> blocked = SaveUserFile("n", "x");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().Message(),
            "open " + home_.path() + "/.velmora/blocked/n: not a directory");
}

TEST_F(UserStore, UnwritableDirectoryRefusesAndKeepsTheOldText) {
  ASSERT_TRUE(SaveUserFile("kept", "old"));
  std::string reason;
  if (::geteuid() == 0) {
    // The administrator may write anywhere a mode forbids it, but not into a read-only mount.
    ASSERT_EQ(::mount(userDir().c_str(), userDir().c_str(), nullptr, MS_BIND, nullptr), 0);
    // Linux takes no read-only flag on the call that makes a bind mount, so a second call remounts
    // it with the flag.
    ASSERT_EQ(
        ::mount(nullptr, userDir().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    reason = "read-only file system";
  } else {
    // Read and search permission stay, so only creating or replacing entries is refused.
    fs::permissions(userDir(), fs::perms::owner_read | fs::perms::owner_exec);
    reason = "permission denied";
  }
  // Tries both a replacement and a new name, because replacing a text could otherwise pass by
  // writing into the existing file.
  const platform::Result<> saved = SaveUserFile("kept", "new");
  const platform::Result<> added = SaveUserFile("added", "x");
  // The directory is made writable again before the assertions, so that a failed one does not
  // leave a mount or a locked directory for the cleanup of home_.
  if (::geteuid() == 0)
    ::umount(userDir().c_str());
  else
    fs::permissions(userDir(), fs::perms::owner_all);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Message(), "open " + userDir() + "/kept: " + reason);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().Message(), "open " + userDir() + "/added: " + reason);
  EXPECT_EQ(LoadUserFile("kept").value(), "old");
  EXPECT_EQ(EnumUserFiles().value(), std::vector<std::string>{"kept"});
}

TEST_F(UserStore, UnsetHomePathMeansTheHomeElseTheCurrentDirectory) {
  ::unsetenv("HOMEPATH");
  // An empty id adds no folder of its own, so the expected paths end at ".velmora".
  info_.AppId = "";
  const std::optional<std::string> home = platform::GetEnv("HOME");
  EXPECT_TRUE(platform::SetEnv("HOME", "/home/me"));
  EXPECT_EQ(GetUserDir(), "/home/me/.velmora");
  // HOMEPATH set to nothing must act like HOMEPATH not set, and fall back to HOME.
  EXPECT_TRUE(platform::SetEnv("HOMEPATH", ""));
  EXPECT_EQ(GetUserDir(), "/home/me/.velmora");
  ::unsetenv("HOMEPATH");
  ::unsetenv("HOME");
  // With neither variable the path is relative, so where a text lands depends on the current
  // directory at the time of the call.
  EXPECT_EQ(GetUserDir(), ".velmora");
  const std::string previous = fs::current_path();
  fs::current_path(home_.path());
  const platform::Result<> saved = SaveUserFile("here", "x");
  // Looked up by absolute path and kept in a variable, so the current directory and HOME can be
  // restored before anything is asserted.
  const bool stored = fs::exists(home_.path() + "/.velmora/here");
  fs::current_path(previous);
  // HOME is put back only if it was set before; otherwise it stays unset, as it was.
  if (home) {
    EXPECT_TRUE(platform::SetEnv("HOME", *home));
  }
  EXPECT_TRUE(saved);
  EXPECT_TRUE(stored);
}

TEST_F(UserStore, AFullDiskLeavesTheOldTextWholeAndNoTemporaryFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs the administrator";
  fs::create_directories(userDir());
  if (::mount("tmpfs", userDir().c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount tmpfs here";
  const platform::Result<> first = SaveUserFile("memo", "the old text");
  // This text is 1,048,576 bytes, and the file system holds 65,536, so the write must run out of
  // space partway.
  const platform::Result<> second = SaveUserFile("memo", std::string(1 << 20, 'n'));
  // The results are read while the file system is still mounted; after the unmount the path shows
  // the empty directory beneath it.
  const std::string text = LoadUserFile("memo").value();
  const std::vector<std::string> names = Kiroapi_files();
  size_t entries = 0;
  // Counts raw directory entries, since the listing could hide a leftover temporary file.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(userDir())) ++entries;
  ::umount(userDir().c_str());
  EXPECT_TRUE(first);
  ASSERT_FALSE(second);
  // The message names the text's own path, not that of a temporary file.
  EXPECT_EQ(second.error().Message(), "write " + userDir() + "/memo: no space left on device");
  EXPECT_EQ(text, "the old text");
  EXPECT_EQ(names, std::vector<std::string>{"memo"});
  EXPECT_EQ(entries, 1u);
}

TEST_F(UserStore, ConcurrentSavesOfOneNameLeaveOneWholeText) {
  constexpr int kWriters = 8;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      // Length and letter both identify the writer, so a text put together from two saves
      // disagrees with itself.
      const std::string text(100000 + w, static_cast<char>('a' + w));
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(SaveUserFile("shared", text));
    });
  }
  for (auto& writer : writers) writer.join();
  const std::string text = LoadUserFile("shared").value();
  ASSERT_GE(text.size(), 100000u);
  // A length of 100003 means writer 3, whose text must be 'd' throughout.
  const size_t writer = text.size() - 100000;
  EXPECT_EQ(text, std::string(100000 + writer, static_cast<char>('a' + writer)));
  EXPECT_EQ(EnumUserFiles().value(), std::vector<std::string>{"shared"});
}

TEST_F(UserStore, AnApplicationIdOfDotsStaysInsideTheStore) {
  // Dots in an id are escaped where they would name a directory, so ".." becomes the folder
  // "%2E%2E" inside the store rather than the home.
  const std::pair<const char*, const char*> cases[] = {
      {".", "/.velmora/%2E"}, {"..", "/.velmora/%2E%2E"}, {"", "/.velmora"}};
  for (const auto& [appId, dir] : cases) {
    info_.AppId = appId;
    EXPECT_EQ(GetUserDir(), home_.path() + dir) << appId;
  }
  info_.AppId = "..";
  // If the id were used as it stands, ".velmora/../.bashrc" would be the home's own file.
  EXPECT_TRUE(SaveUserFile(".bashrc", "x"));
  EXPECT_FALSE(fs::exists(home_.path() + "/.bashrc"));
  EXPECT_EQ(LoadUserFile(".bashrc").value(), "x");
}

TEST_F(UserStore, TheHomeDriveStandsBeforeTheHomePath) {
  // As Windows gives them: a drive, and a path on it without the drive.
  info_.AppId = "app";
  // The temporary directory plays the drive and "/me" the path on it; the two are joined as they
  // stand, without an added separator.
  EXPECT_TRUE(platform::SetEnv("HOMEDRIVE", home_.path()));
  EXPECT_TRUE(platform::SetEnv("HOMEPATH", "/me"));
  EXPECT_EQ(GetUserDir(), home_.path() + "/me/.velmora/app");
  ::unsetenv("HOMEDRIVE");
}

TEST_F(UserStore, TheLaunchersOwnEntriesAreNoTextsWhateverTheName) {
  const WindowRecord record{{10, 20, 640, 480}, WindowState::Maximized};
  ASSERT_TRUE(SaveWindowRecord(info_.AppId, record));
  fs::create_directories(GetLauncherEntryPath("profile") + "/Default");
  // These names resemble the launcher's own entries, including "%23window", which is how "#window"
  // looks once escaped. Each must keep a file of its own.
  const std::vector<std::string> names = {"#window", "window", "%23window", "#", "#profile"};
  for (const std::string& name : names) ASSERT_TRUE(SaveUserFile(name, "text of " + name));
  for (const std::string& name : names) EXPECT_EQ(LoadUserFile(name).value(), "text of " + name);
  // The order again follows the escaped names: "%23window" has its own '%' escaped to
  // "%2523window", which sorts after every name starting with "%23".
  EXPECT_EQ(EnumUserFiles().value(),
            (std::vector<std::string>{"#", "#profile", "#window", "%23window", "window"}));
  EXPECT_EQ(LoadWindowRecord(info_.AppId), record);

  // A damaged record is no record, and the next save replaces it.
  WriteFile(GetLauncherEntryPath("window"), R"({"left":10,"top":20,"width":640)");
  // The JSON lacks its closing brace, so nothing may be taken from it, not even the fields that
  // can be read.
  EXPECT_FALSE(LoadWindowRecord(info_.AppId));
  ASSERT_TRUE(SaveWindowRecord(info_.AppId, record));
  EXPECT_EQ(LoadWindowRecord(info_.AppId), record);
}

TEST_F(UserStore, TheWindowRecordIsReadOnlyFromASmallRegularFile) {
  const WindowRecord record{{10, 20, 640, 480}, WindowState::Normal};
  const std::string path = GetLauncherEntryPath("window"), text = WindowRecordText(record);
  // No save has run in this test, so the directory for the record has to be made by hand.
  fs::create_directories(fs::path(path).parent_path());
  // A record padded past a kilobyte reads as well-formed JSON, and is still no record.
  WriteFile(path, text + std::string(1024, ' '));
  EXPECT_FALSE(LoadWindowRecord(info_.AppId));
  fs::remove(path);

  // A FIFO with a writer ready to hand over a sound record is refused before it is opened.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Opening a FIFO for writing waits until a reader opens it, so the writer needs its own thread.
  // A load that did open the FIFO would receive a valid record and fail the expectation below.
  std::thread writer([&] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd >= 0) {
      (void)!::write(fd, text.data(), text.size());
      ::close(fd);
    }
  });
  EXPECT_FALSE(LoadWindowRecord(info_.AppId));
  // Lets the writer's open return.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  // The reading end stays open until the writer is done, since a write to a FIFO without a reader
  // raises SIGPIPE, which by default ends the process.
  writer.join();
  ::close(reader);
}

TEST_F(UserStore, AWindowRecordThatWouldNotReadBackIsNotSaved) {
  const WindowRecord kept{{10, 20, 640, 480}, WindowState::Maximized};
  ASSERT_TRUE(SaveWindowRecord(info_.AppId, kept));
  // Each area breaks the size limits in one way: empty, too wide, too high, or negative. A refused
  // save must also leave the earlier record in place.
  for (const WindowArea area : {WindowArea{0, 0, 0, 0}, WindowArea{5, 5, 65536, 600},
                                WindowArea{5, 5, 800, 32768}, WindowArea{5, 5, -1, 600}}) {
    EXPECT_FALSE(SaveWindowRecord(info_.AppId, {area, WindowState::Normal}))
        << area.width << "x" << area.height;
    EXPECT_EQ(LoadWindowRecord(info_.AppId), kept);
  }
  // The largest size accepted in both directions; a height of 32768, one more, is refused above.
  const WindowRecord largest{{0, 0, 32767, 32767}, WindowState::Normal};
  ASSERT_TRUE(SaveWindowRecord(info_.AppId, largest));
  EXPECT_EQ(LoadWindowRecord(info_.AppId), largest);
}

// The form API answers no other account, and neither does the disk: the store's directories and
// files, the window's record among them, are the user's alone even where the umask withholds
// nothing.
TEST_F(UserStore, TheStoreOnDiskIsTheUsersAlone) {
  // With no umask the modes on disk are exactly those the store asks for. The variable hides the
  // function's name in this scope, which is why the calls are written with "::".
  const mode_t umask = ::umask(0);
  // The text is saved twice so that the mode is checked on a file that replaced another.
  const bool saved = SaveUserFile("a", "text") &&
                     SaveWindowRecord(info_.AppId, {{1, 2, 300, 200}, {}}) &&
                     SaveUserFile("a", "again");
  ::umask(umask);
  ASSERT_TRUE(saved);
  const auto modeOf = [](const std::string& path) {
    struct stat st {};
    // A path that cannot be examined yields 07777, which matches neither expected mode, so a
    // missing file fails the test too.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
  };
  for (const std::string& dir : {home_.path() + "/.velmora", userDir()})
    EXPECT_EQ(modeOf(dir), 0700u) << dir;
  for (const std::string& file : {userDir() + "/a", GetLauncherEntryPath("window")})
    EXPECT_EQ(modeOf(file), 0600u) << file;
}

TEST_F(UserStore, ASaveRemovesTheTemporaryFilesOfSavesThatNoLongerRun) {
  // The child ends at once and is waited for below, which leaves an id that belonged to a real
  // process but no longer names a running one.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string gone = std::to_string(ended), self = std::to_string(::getpid()),
                    running = std::to_string(::getppid());
  const std::pair<std::string, bool> cases[] = {
      {"#save-" + gone + "-7-12345", true},     // the form saves had before
      {"#save-" + gone + "-r42-0", true},       // a process that has ended
      {"#save-" + self + "-r42-0", true},       // an earlier process with this one's id
      {"#save-" + self + "-3-999", true},       // the same, in the form saves had before
      {"#save-" + running + "-r42-0", false},   // a running process may still be writing it
      {"#save-" + running + "-3-999", false},   //
      {"#save-not-a-process", false},           // no process named: not the store's to judge
      {"#save-0-r1-0", false},                  //
      {"#save-99999999999999999999-1", false},  //
  };
  fs::create_directories(userDir());
  for (const auto& [name, removed] : cases) WriteFile(userDir() + "/" + name, "partial");
  // A single save of an unrelated name is enough to clear the leftovers.
  ASSERT_TRUE(SaveUserFile("memo", "text"));
  for (const auto& [name, removed] : cases)
    EXPECT_EQ(fs::exists(userDir() + "/" + name), !removed) << name;
  // The leftovers that were kept must still not be listed as texts.
  EXPECT_EQ(EnumUserFiles().value(), std::vector<std::string>{"memo"});
}

TEST_F(UserStore, NamesTooLongToStoreAsTheyStandKeepTextsOfTheirOwnAndListAsGiven) {
  // Past 255 characters once encoded: 300 letters, 29 CJK characters (9 bytes each once escaped),
  // and two long names that differ only at their end.
  const std::string cjk = [] {
    std::string text;
    // Each character is three bytes and each byte takes three characters when escaped, so 29 of
    // them need 261, just past 255, where 28 would need 252.
    for (int i = 0; i < 29; ++i) text += "\xE6\xBC\xA2";
    return text;
  }();
  // Both names share their first 301 characters, so simply cutting them to 255 would make them one
  // file.
  const std::string longA = std::string(300, 'a') + "-first",
                    longB = std::string(300, 'a') + "-second";
  // The last six bytes of the name mark its text: "-first" for one long name and "second" for the
  // other, so a mix-up shows on loading.
  for (const std::string& name : {cjk, longA, longB, std::string(255, 'b')})
    ASSERT_TRUE(SaveUserFile(name, "text of " + name.substr(name.size() - 6))) << name.size();
  std::vector<std::string> stored;
  for (const auto& entry : fs::directory_iterator(userDir())) {
    stored.push_back(entry.path().filename().string());
    EXPECT_LE(stored.back().size(), 255u);
  }
  EXPECT_EQ(stored.size(), 4u);
  // A short enough name keeps the form it always had.
  EXPECT_TRUE(fs::exists(userDir() + "/" + std::string(255, 'b')));
  for (const std::string& name : {cjk, longA, longB})
    EXPECT_EQ(LoadUserFile(name).value(), "text of " + name.substr(name.size() - 6));
  // Both lists are sorted because the test makes no demand on where shortened names fall in the
  // listing.
  std::vector<std::string> listed = EnumUserFiles().value();
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected{cjk, longA, longB, std::string(255, 'b')};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  // Saved again, a long name replaces its one file.
  ASSERT_TRUE(SaveUserFile(longA, "again"));
  EXPECT_EQ(LoadUserFile(longA).value(), "again");
  EXPECT_EQ(EnumUserFiles().value().size(), 4u);
}

TEST_F(UserStore, TextsKeptWhereHomePathAloneLedAreStillReadAndListed) {
  // The earlier place: HOMEPATH alone, from the current directory (on Windows, the current drive).
  info_.AppId = "app";
  fs::create_directories(home_.path() + "/drive");
  // The drive ends in a slash and the path has none, so joined they give "drive/me" under the
  // home, while HOMEPATH alone gives "me" relative to the current directory.
  EXPECT_TRUE(platform::SetEnv("HOMEDRIVE", home_.path() + "/drive/"));
  EXPECT_TRUE(platform::SetEnv("HOMEPATH", "me"));
  const std::string previous = fs::current_path();
  fs::current_path(home_.path());
  fs::create_directories(home_.path() + "/me/.velmora/app");
  WriteFile(home_.path() + "/me/.velmora/app/old", "kept before");
  WriteFile(home_.path() + "/me/.velmora/app/both", "older");
  const bool savedNew = SaveUserFile("new", "x").has_value();
  // This name now exists in both places: the load must return the newer text, and the listing must
  // show the name once.
  const bool savedBoth = SaveUserFile("both", "newer").has_value();
  const platform::Result<std::string> old = LoadUserFile("old"), both = LoadUserFile("both");
  const platform::Result<std::vector<std::string>> listed = EnumUserFiles();
  // Loading from the earlier place must not move the file to the new one.
  const bool oldStaysWhereItWas = fs::exists(home_.path() + "/me/.velmora/app/old");
  fs::current_path(previous);
  ::unsetenv("HOMEDRIVE");
  EXPECT_TRUE(savedNew && savedBoth);
  EXPECT_TRUE(fs::exists(home_.path() + "/drive/me/.velmora/app/new"));
  EXPECT_EQ(old.value(), "kept before");
  EXPECT_EQ(both.value(), "newer");
  EXPECT_EQ(listed.value(), (std::vector<std::string>{"both", "new", "old"}));
  EXPECT_TRUE(oldStaysWhereItWas);
}
