// Packing a web application into the launcher, and the packed program serving it: the same
// answers as the launcher gives from the folder, a damaged archive, and each way packing fails.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "archive/program_mark.hpp"
#include "program_digest.hpp"
#include "support/http_client.hpp"
#include "support/launcher.hpp"

namespace {

namespace fs = std::filesystem;

// The range request "bytes=104857600-" starts exactly at this size, one past the last byte, so the
// two numbers must change together.
constexpr std::int64_t kBigFile = 100 * 1024 * 1024;

// A byte pattern that no two offsets of a large file share in a short stretch.
std::string patterned(std::int64_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // A fixed start makes each call with the same size return the same bytes.
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    // Unsigned arithmetic wraps modulo 2^32, which this generator relies on.
    state = state * 1103515245 + 12345;
    // The top byte is taken because the low bits of such a generator repeat after short periods;
    // the lowest merely alternates.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Every kind of entry: nested folders, index pages and a folder without one, names with blanks
// and letters beyond ASCII, an empty file, compressible text, an image stored as it is, a file
// whose type is sniffed, and a 100 MiB file.
void writeFixture(const std::string& webapp) {
  // Port 0 lets the system choose a free port, so several launchers can run side by side. The
  // files written here number 13 and the folders 7, which the packing test expects in the packer's
  // message.
  WriteFile(webapp + "/index.json", R"({"port":0,"appid":"packed-test"})");
  // The trailing blanks make the page worth compressing. Its first 27 characters are what a later
  // test compares.
  WriteFile(webapp + "/index.html", "<!doctype html><p>start</p>" + std::string(3000, ' '));
  WriteFile(webapp + "/app.js", "console.log('packed');\n");
  WriteFile(webapp + "/a b/c d.txt", "blanks");
  // The "b" and "e" are written as escapes because a hex escape takes in all hex digits that
  // follow: "\xBC" with a plain "be" after it would be read as one number.
  WriteFile(webapp + "/\xC3\xA9t\xC3\xA9/\xC3\xBC\x62\x65r.css", "p{color:red}");
  WriteFile(webapp + "/empty.txt", "");
  WriteFile(webapp + "/noext", "<html><body>sniffed</body></html>");
  WriteFile(webapp + "/picture.png", "\x89PNG\r\n\x1a\n" + patterned(40000));
  WriteFile(webapp + "/deep/er/est/leaf.json", "{\"a\":1}");
  WriteFile(webapp + "/deep/index.html", "<p>deep</p>");
  WriteFile(webapp + "/list/b.txt", "b");
  WriteFile(webapp + "/list/a&b.txt", std::string(20000, 'a'));
  // An empty folder has no file whose path implies it, so the archive needs an entry for the
  // folder itself.
  fs::create_directories(webapp + "/list/Zdir");
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is packed.
  std::ofstream(webapp + "/big.bin", std::ios::binary) << patterned(kBigFile);
}

// What one run of the packer left behind. A status of -1 means that no exit status was had, which
// no test takes for success.
struct Packed {
  int status = -1;
  std::string out, err;
};

Packed pack(const std::string& folder, const std::string& output, const std::string& cwd) {
  ChildProcess packer(VELMORA_BINARY, {"--pack", folder, output}, cwd, {});
  Packed result;
  // The exit is awaited first, so that the output read below is that of a finished run.
  result.status = packer.WaitExit().value_or(-1);
  result.out = packer.Stdout();
  result.err = packer.Stderr();
  return result;
}

// The answer as it can be compared between two launchers: the Date field says when, and a
// multipart boundary is drawn at random.
std::string comparable(HttpResponse response) {
  // The response is taken by value because its body is rewritten below before it joins the text.
  std::string text = std::to_string(response.status) + "\n";
  const std::string type = response.Field("content-type");
  const std::size_t boundary = type.find("boundary=");
  if (boundary != std::string::npos) {
    // "boundary=" has nine characters, so the rest of the field is the boundary itself. It is
    // replaced throughout the body and cut from the content type.
    const std::string drawn = type.substr(boundary + 9);
    for (std::size_t at; (at = response.body.find(drawn)) != std::string::npos;)
      response.body.replace(at, drawn.size(), "BOUNDARY");
  }
  // The other fields are compared as they were sent. That includes any content length, which was
  // counted with the drawn boundary, so both launchers must draw boundaries of equal length.
  for (const auto& [name, value] : response.fields)
    if (name != "date")
      text += name + ": " +
              (name == "content-type" && boundary != std::string::npos ? type.substr(0, boundary)
                                                                       : value) +
              "\n";
  return text + "\n" + response.body;
}

// The tests share one packed program and two running launchers, one serving the folder and one
// serving the archive, so the 100 MiB fixture is packed once for the suite. A test that needs a
// fresh start or another folder launches its own process.
class PackedProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    writeFixture(*dir_ / "webapp");
    fs::create_directories(*dir_ / "out");
    fs::create_directories(*dir_ / "empty");
    // The result is kept, not checked, here; the first test asserts the status and shows the error
    // text.
    packing_ = new Packed(pack(*dir_ / "webapp", *dir_ / "out/app", dir_->path()));
    // This launcher runs in the directory that holds webapp.
    folder_ = new ChildProcess(VELMORA_BINARY, {}, dir_->path(), WithFakeBrowser());
    // The packed program runs in an empty directory, so what it serves of the application can only
    // come from its own archive.
    packed_ = new ChildProcess(*dir_ / "out/app", {}, *dir_ / "empty", WithFakeBrowser());
    folderPort_ = ServerPort(*folder_);
    packedPort_ = ServerPort(*packed_);
  }
  static void TearDownTestSuite() {
    // The launchers go before the directory they run in and read from.
    delete packed_;
    delete folder_;
    delete packing_;
    delete dir_;
  }

  // Owned by the suite: created in SetUpTestSuite, freed in TearDownTestSuite and null outside
  // that span.
  static TempDir* dir_;
  static Packed* packing_;
  static ChildProcess *folder_, *packed_;
  static int folderPort_, packedPort_;
};

// A connection that sends one request and then reads nothing until asked.
class SlowReader {
 public:
  SlowReader(int port, const std::string& target) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // True only if the whole request went out in one call. MSG_NOSIGNAL turns a closed connection
    // into an error return, where a signal would end the test program.
    connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::send(socket_, request.data(), request.size(), MSG_NOSIGNAL) ==
                     static_cast<ssize_t>(request.size());
  }
  // The destructor closes the socket, so a copy would close it twice. The tests hold readers
  // through unique_ptr, and a growing vector then moves only pointers.
  ~SlowReader() { ::close(socket_); }
  bool Connected() const { return connected_; }
  // Whether the answer has begun to arrive; with `wait`, waits until it has.
  bool AnswerBegun(bool wait) const {
    // Polling takes nothing from the socket, so the question can be asked again with the same
    // result. A timeout of 0 returns at once, and -1 waits without limit.
    pollfd polled{socket_, POLLIN, 0};
    return ::poll(&polled, 1, wait ? -1 : 0) == 1;
  }

 private:
  int socket_;
  bool connected_ = false;
};

TempDir* PackedProgram::dir_ = nullptr;
Packed* PackedProgram::packing_ = nullptr;
ChildProcess* PackedProgram::folder_ = nullptr;
ChildProcess* PackedProgram::packed_ = nullptr;
int PackedProgram::folderPort_ = 0;
int PackedProgram::packedPort_ = 0;

}  // namespace

TEST_F(PackedProgram, PackingSaysWhatItPackedAndLeavesOnlyTheProgram) {
  ASSERT_EQ(packing_->status, 0) << packing_->err;
  // Only the leading group of the byte total is checked: big.bin alone has 104,857,600 bytes, and
  // the other files add far less than the 142,400 that would turn 104 into 105.
  EXPECT_NE(packing_->out.find(": 13 files in 7 folders, 104,"), std::string::npos)
      << packing_->out;
  EXPECT_EQ(packing_->err, "");
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(*dir_ / "out"))
    written.push_back(entry.path().filename());
  // The exact list also rules out a temporary file left beside the program.
  EXPECT_EQ(written, std::vector<std::string>{"app"});
  EXPECT_NE(fs::status(*dir_ / "out/app").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(PackedProgram, ServesTheSameAnswersAsTheFolder) {
  ASSERT_GT(folderPort_, 0);
  ASSERT_GT(packedPort_, 0);
  // The folder's own date goes into a conditional request to both launchers, so the packed program
  // must have kept the file's modification time to give the same answer.
  const std::string modified = Get(folderPort_, "/webapp/app.js").Field("last-modified");
  ASSERT_FALSE(modified.empty());
  // The order matters at the end: the save must come before the load that reads it back. The
  // request for two ranges brings the multipart answer for which comparable() replaces the
  // boundary, and the range from 104857600 lies wholly past the end of big.bin.
  const std::pair<std::string, std::string> requests[] = {
      {"/webapp/", ""},
      {"/webapp/?q=1", ""},
      {"/webapp/index.html?x=2", ""},
      {"/webapp/app.js", ""},
      {"/webapp/a%20b/c%20d.txt", ""},
      {"/webapp/%C3%A9t%C3%A9/%C3%BCber.css", ""},
      {"/webapp/%C3%A9t%C3%A9/", ""},
      {"/webapp/a%20b", ""},
      {"/webapp/empty.txt", ""},
      {"/webapp/noext", ""},
      {"/webapp/picture.png", ""},
      {"/webapp/picture.png", "Range: bytes=100-199\r\n"},
      {"/webapp/deep/", ""},
      {"/webapp/deep/er/", ""},
      {"/webapp/deep/er/est/leaf.json", ""},
      {"/webapp/list/", ""},
      {"/webapp/list/a&b.txt", "Range: bytes=10-19,-5\r\n"},
      {"/webapp/list/Zdir/", ""},
      {"/webapp/app.js/", ""},
      {"/webapp/missing.txt", ""},
      {"/webapp/app.js", "If-Modified-Since: " + modified + "\r\n"},
      {"/webapp/app.js", "If-Unmodified-Since: Thu, 01 Jan 1970 00:00:01 GMT\r\n"},
      {"/webapp/big.bin", "Range: bytes=5000000-5000999\r\n"},
      {"/webapp/big.bin", "Range: bytes=-10\r\n"},
      {"/webapp/big.bin", "Range: bytes=104857600-\r\n"},
      {"/webapp/big.bin", ""},
      {"/nowhere", ""},
      {"/api?func=save&name=memo&value=packed", ""},
      {"/api?func=load&name=memo", ""},
  };
  for (const auto& [target, fields] : requests) {
    const std::string fromFolder = comparable(Get(folderPort_, target, fields));
    const std::string fromPacked = comparable(Get(packedPort_, target, fields));
    // Two checks for one comparison: this one prints a readable difference of at most 2000
    // characters, and the next compares everything without printing 100 MiB when it fails.
    EXPECT_EQ(fromPacked.substr(0, 2000), fromFolder.substr(0, 2000)) << target << " " << fields;
    EXPECT_TRUE(fromPacked == fromFolder) << target << " " << fields;
  }
  // Equal answers could both be cut short, so the full length is checked by itself.
  EXPECT_EQ(Get(packedPort_, "/webapp/big.bin").body.size(), static_cast<std::size_t>(kBigFile));
}

TEST_F(PackedProgram, AFolderBesideItDoesNotReplaceItsOwnApplication) {
  TempDir elsewhere;
  WriteFile(elsewhere / "webapp/index.html", "<p>the folder's</p>");
  // The program is run from a copy, so it has to find its archive in its own file wherever that
  // lies.
  fs::copy_file(*dir_ / "out/app", elsewhere / "app");
  ChildProcess launcher(elsewhere / "app", {}, elsewhere.path(), WithFakeBrowser());
  const int port = ServerPort(launcher);
  ASSERT_GT(port, 0);
  EXPECT_EQ(Get(port, "/webapp/").body.substr(0, 27), "<!doctype html><p>start</p>");
  // The folder beside it has no app.js, so this shows that the application comes from the archive
  // and not from a mix of the two.
  EXPECT_EQ(Get(port, "/webapp/app.js").body, "console.log('packed');\n");
}

TEST_F(PackedProgram, ToolsListTheArchive) {
  // Names are shown as they are only in a UTF-8 locale; elsewhere unzip writes "#U00e9".
  ChildProcess unzip("/usr/bin/unzip", {"-l", *dir_ / "out/app"}, dir_->path(),
                     {{"LC_ALL", "C.UTF-8"}});
  // unzip exits with 1 for mere warnings, such as extra bytes before the archive. Status 0
  // therefore also shows that the archive's offsets allow for the launcher in front of it.
  ASSERT_EQ(unzip.WaitExit(), 0) << unzip.Stderr();
  for (const char* name : {"index.html", "a b/c d.txt", "\xC3\xA9t\xC3\xA9/\xC3\xBC\x62\x65r.css",
                           "list/Zdir/", "big.bin"})
    EXPECT_NE(unzip.Stdout().find(name), std::string::npos) << name;
}

TEST_F(PackedProgram, APackedProgramPacksOnlyItsLauncher) {
  TempDir other;
  WriteFile(other / "web/index.html", "<p>second</p>");
  WriteFile(other / "web/index.json", R"({"port":0})");
  ChildProcess packer(*dir_ / "out/app", {"--pack", other / "web", other / "second"}, other.path(),
                      {});
  ASSERT_EQ(packer.WaitExit(), 0) << packer.Stderr();
  // Had the packer copied its whole file, the second program would be larger than the first.
  // Taking big.bin's size from the first leaves the launcher and the smaller entries, and the
  // second must stay below even that.
  EXPECT_LT(fs::file_size(other / "second"), fs::file_size(*dir_ / "out/app") - kBigFile);
  ChildProcess launcher(other / "second", {}, other.path(), WithFakeBrowser());
  const int port = ServerPort(launcher);
  ASSERT_GT(port, 0);
  EXPECT_EQ(Get(port, "/webapp/").body, "<p>second</p>");
  // The first application's script is gone from the new program, not just hidden by the new start
  // page.
  EXPECT_EQ(Get(port, "/webapp/app.js").status, 404);
}

TEST_F(PackedProgram, ASmallRequestIsNotHeldBehindALargeEntrysCheck) {
  // A new start has checked no entry yet.
  ChildProcess launcher(*dir_ / "out/app", {}, *dir_ / "empty", WithFakeBrowser());
  const int port = ServerPort(launcher);
  ASSERT_GT(port, 0);
  // Connections go to the event loops in turn, one loop per processor: the large entry is asked
  // for on every loop, and the small file after it on the first.
  std::vector<std::unique_ptr<SlowReader>> large;
  // hardware_concurrency may return 0 when the number is unknown; at least one large request is
  // still made.
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
    large.push_back(std::make_unique<SlowReader>(port, "/webapp/big.bin"));
  const HttpResponse small = Get(port, "/webapp/app.js");
  EXPECT_EQ(small.body, "console.log('packed');\n");
  // This must come before the waiting check below: it shows that the small answer arrived while no
  // large one had begun.
  for (const auto& reader : large) EXPECT_FALSE(reader->AnswerBegun(false));
  // The large requests are only delayed, so each of them must begin to be answered in the end.
  for (const auto& reader : large) EXPECT_TRUE(reader->AnswerBegun(true));
}

// A small application packed: a deflated start page, a stored picture and a short script.
std::string packedSmallApplication(const TempDir& dir) {
  WriteFile(dir / "web/index.json", R"({"port":0})");
  WriteFile(dir / "web/index.html", "<!doctype html><p>start</p>" + std::string(3000, ' '));
  WriteFile(dir / "web/picture.png", "\x89PNG\r\n\x1a\n" + patterned(40000));
  WriteFile(dir / "web/app.js", "console.log('packed');\n");
  // An EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
  // function that returns one.
  EXPECT_EQ(pack(dir / "web", dir / "app", dir.path()).status, 0);
  return ReadFile(dir / "app");
}

// Writes a program file and makes it executable. It returns the path so that a call can stand
// where the path is needed.
std::string writeProgram(const std::string& path, const std::string& bytes) {
  WriteFile(path, bytes);
  ::chmod(path.c_str(), 0755);
  return path;
}

// The bytes with the one at an offset changed.
std::string flipped(std::string bytes, std::size_t at) {
  // XOR with a value other than zero changes the byte whatever it was, so no case can leave the
  // file as it is by chance.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  return bytes;
}

// The bytes with one changed, at a distance past the last place where a text stands in them.
std::string damaged(const std::string& bytes, const std::string& near, std::size_t past) {
  // The last occurrence is taken because the launcher in front may hold the same text, and the
  // archive follows it.
  const std::size_t at = bytes.rfind(near);
  EXPECT_NE(at, std::string::npos);
  return flipped(bytes, at + past);
}

// The archive's place as the mark at an offset names it.
archive::ArchivePlace placeIn(const std::string& bytes, std::size_t mark) {
  // Reads eight bytes, lowest first: 00 01 followed by six zeros is 256. The cast to unsigned char
  // keeps bytes from 0x80 up from being extended with their sign, and the 64-bit type is needed
  // for shifts of up to 56.
  const auto number = [&](std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
      value |= std::uint64_t{static_cast<unsigned char>(bytes[mark + at + i])} << (8 * i);
    return static_cast<std::int64_t>(value);
  };
  // In the mark, 16 bytes of text come before the archive's start at 16 and its end at 24. The
  // digest follows at 32 and is not read here.
  return {number(16), number(24)};
}

// The program with its digest written anew for the bytes it holds: damage its start cannot see,
// as on a disk that changes a file while it runs.
std::string resealed(std::string bytes) {
  const std::optional<std::size_t> mark = archive::FindMark(bytes);
  EXPECT_TRUE(mark);
  archive::ArchivePlace place = placeIn(bytes, *mark);
  // The digest is computed over the bytes already damaged, through a reader that serves them from
  // memory by offset and size.
  place.digest = ProgramDigest(
                     [&](std::int64_t offset, std::size_t size) {
                       return bytes.substr(static_cast<std::size_t>(offset), size);
                     },
                     place)
                     .value_or(0);
  // The new mark takes exactly the place of the old one, so the archive and the offsets that point
  // into it do not move.
  bytes.replace(*mark, archive::MarkNaming(place).size(), archive::MarkNaming(place));
  return bytes;
}

// A directory on PATH whose zenity notes the arguments it was called with in zenity.called.
std::map<std::string, std::string> withStandInZenity(const TempDir& dir) {
  // The script writes one argument to a line, into a file named after itself, so the test can
  // compare the whole call and tell from a missing file that no call was made.
  WriteFile(dir / "bin/zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" >\"$0.called\"\n");
  ::chmod((dir / "bin/zenity").c_str(), 0755);
  // The directory goes first on PATH, ahead of any real zenity; the rest is kept for the other
  // programs a launcher may run.
  return WithFakeBrowser({{"PATH", dir / "bin" + ":" + std::getenv("PATH")}});
}

TEST(DamagedPackedProgram, AnEntryFoundDamagedLaterIsAnsweredWithTheNoticeNeverItsBytes) {
  TempDir dir;
  const std::string program = packedSmallApplication(dir);
  // The start page's local header ends in its extra field's length, its name and that field.
  const std::string startPage("\x09\x00index.htmlUT\x05\x00\x01", 17);
  // The start page's text takes 2 bytes for the length, 10 for the name and 9 for the extra field,
  // 21 in all. Offset 24 is thus the fourth byte of the compressed data. For the picture, offset
  // 50 lies well past the 8-byte signature, inside the stored bytes.
  const std::pair<std::string, std::string> cases[] = {
      {writeProgram(dir / "stored", resealed(damaged(program, "\x89PNG\r\n\x1a\n", 50))),
       "/webapp/picture.png"},
      {writeProgram(dir / "deflated", resealed(damaged(program, startPage, 24))), "/webapp/"},
  };
  for (const auto& [damagedProgram, target] : cases) {
    ChildProcess launcher(damagedProgram, {}, dir.path(), WithFakeBrowser());
    const int port = ServerPort(launcher);
    // The digest fits the damaged bytes, so the start succeeds and the damage can only come to
    // light when the entry is asked for.
    ASSERT_GT(port, 0) << launcher.Stderr();
    const HttpResponse answer = Get(port, target);
    EXPECT_EQ(answer.status, 500) << target;
    // The notice names the file as it is called on disk, here "stored" or "deflated", not by a
    // built-in name.
    EXPECT_EQ(answer.body, "This program file is damaged. Get a fresh copy of " +
                               fs::path(damagedProgram).filename().string() + ".\n");
    EXPECT_TRUE(launcher.WaitForStderr("archive: damaged entry: ")) << launcher.Stderr();
    // One damaged entry does not stop the launcher; the others are still served.
    EXPECT_EQ(Get(port, "/webapp/app.js").body, "console.log('packed');\n");
  }
}

TEST(DamagedPackedProgram, ADamagedProgramSaysSoInAMessageBoxAndDoesNotStart) {
  TempDir dir;
  const std::string program = packedSmallApplication(dir);
  // Zero can serve as the sign of failure because a program file begins with its executable
  // header, so no mark stands there.
  const std::size_t mark = archive::FindMark(program).value_or(0);
  ASSERT_NE(mark, 0u);
  const std::size_t archiveStart = static_cast<std::size_t>(placeIn(program, mark).start);
  // The last such signature is the header of the directory's last entry, so a cut ten bytes on
  // leaves that header incomplete.
  const std::size_t directory = program.rfind("PK\x01\x02");
  const std::size_t picture = program.rfind("\x89PNG\r\n\x1a\n");
  // The cases cover each region of the file: launcher, mark, entries, directory and end record.
  // Offsets 17, 25 and 33 change the second byte of the mark's three numbers, which begin at 16,
  // 24 and 32.
  const struct {
    const char* where;
    std::string bytes;
  } cases[] = {
      {"a text of the launcher's", damaged(program, "serve the webapp folder", 3)},
      {"the mark's archive start", damaged(program, program.substr(mark, 16), 17)},
      {"the mark's archive end", damaged(program, program.substr(mark, 16), 25)},
      {"the mark's digest", damaged(program, program.substr(mark, 16), 33)},
      {"the program part's last byte", flipped(program, archiveStart - 1)},
      {"a stored entry", damaged(program, "\x89PNG\r\n\x1a\n", 50)},
      {"an entry's local header", damaged(program, "index.htmlUT", 3)},
      {"the directory", damaged(program, "PK\x01\x02", 20)},
      {"the end record", damaged(program, "PK\x05\x06", 12)},
      {"cut in the program part", program.substr(0, archiveStart - 8)},
      {"cut after the archive's first header", program.substr(0, archiveStart + 40)},
      {"cut inside a stored entry", program.substr(0, picture + 1000)},
      {"cut in the directory", program.substr(0, directory + 10)},
      {"cut one byte short", program.substr(0, program.size() - 1)},
  };
  const std::map<std::string, std::string> env = withStandInZenity(dir);
  // The blank in the name shows that the title reaches the message box as one argument.
  const std::string path = writeProgram(dir / "Team Desk", program);
  for (const auto& c : cases) {
    // Without this, a case that shows no message box would pass on the note left by the case
    // before it.
    fs::remove(dir / "bin/zenity.called");
    // The same path is written again for each case. That works because the launcher before it has
    // exited; Linux refuses to write to a program file that is being run.
    writeProgram(path, c.bytes);
    ChildProcess launcher(path, {}, dir.path(), env);
    EXPECT_EQ(launcher.WaitExit(), 1) << c.where << "\n" << launcher.Stderr();
    // Searching backwards from position 0 can match only at the very start, so the message must be
    // the first thing written.
    EXPECT_EQ(launcher.Stderr().rfind(
                  "This program file is damaged. Get a fresh copy of Team Desk.\n", 0),
              0u)
        << c.where << "\n"
        << launcher.Stderr();
    // The whole list of arguments is compared, so an added, missing or reordered option fails as
    // well.
    EXPECT_EQ(ReadFile(dir / "bin/zenity.called"),
              "--error\n--no-markup\n--title=Team Desk\n--text=This program file is damaged. Get "
              "a fresh copy of Team Desk.\n")
        << c.where;
    // No server line may appear: the damage must be found before serving begins.
    EXPECT_EQ(launcher.Stdout().find("[Server]"), std::string::npos) << c.where;
  }
  // The program as it was packed starts, and calls no message box.
  fs::remove(dir / "bin/zenity.called");
  // The counterpart to the cases above: under the same name and environment the undamaged bytes
  // start, so the refusals come from the damage.
  writeProgram(path, program);
  ChildProcess launcher(path, {}, dir.path(), env);
  EXPECT_GT(ServerPort(launcher), 0) << launcher.Stderr();
  EXPECT_FALSE(fs::exists(dir / "bin/zenity.called"));
}

TEST(DamagedPackedProgram, ABrokenDirectoryStopsTheStartWithAMessage) {
  TempDir dir;
  const std::string program = packedSmallApplication(dir);
  // One byte cuts into the end record. 200 bytes reach into the directory, as four headers of 46
  // bytes, 37 bytes of names and the 22-byte end record make at least 243. 30000 bytes reach into
  // the stored picture of 40008.
  for (const std::size_t cut : {std::size_t{1}, std::size_t{200}, std::size_t{30000}}) {
    ChildProcess launcher(writeProgram(dir / "cut", program.substr(0, program.size() - cut)), {},
                          dir.path(), WithFakeBrowser());
    EXPECT_EQ(launcher.WaitExit(), 1) << cut;
    EXPECT_NE(launcher.Stderr().find("This program file is damaged. Get a fresh copy of cut.\n"),
              std::string::npos)
        << launcher.Stderr();
    EXPECT_EQ(launcher.Stdout().find("[Server]"), std::string::npos);
  }
}

TEST(Packing, EachFailureSaysWhichAndWritesNothing) {
  TempDir dir;
  WriteFile(dir / "good/index.html", "<p>good</p>");
  WriteFile(dir / "bare/page.html", "<p>no index</p>");
  WriteFile(dir / "linked/index.html", "<p>x</p>");
  // A link to nothing is listed in the folder but cannot be opened, so packing must fail and not
  // leave the file out.
  fs::create_symlink(dir / "nowhere", dir / "linked/gone.js");
  WriteFile(dir / "iconic/index.html", "<p>x</p>");
  WriteFile(dir / "iconic/icon.ico", "not an icon at all");
  WriteFile(dir / "keyed/index.html", "<p>x</p>");
  // The key is written "Icon" here and "icon" in the test of the growing file; both are expected
  // to be read.
  WriteFile(dir / "keyed/index.json", R"({"Icon":"art/missing.ico"})");
  WriteFile(dir / "huge/index.html", "<p>x</p>");
  std::ofstream(dir / "huge/film.mp4").close();
  // The suffix makes the shift a 64-bit one, since 4 << 30 does not fit an int. With the 8 bytes
  // of index.html the sum is 4,294,967,304, the number in the expected message.
  fs::resize_file(dir / "huge/film.mp4", 4ull << 30);  // sparse: nothing is written to disk
  fs::create_directories(dir / "out");
  struct Case {
    std::string folder, output, says;
  };
  // The texts are compared whole, final newline included, so a change of wording in the packer has
  // to be made here too.
  const Case cases[] = {
      {dir / "missing", dir / "out/app", "velmora --pack: no folder at " + dir / "missing\n"},
      {dir / "bare", dir / "out/app", "velmora --pack: no index.html in " + dir / "bare\n"},
      {dir / "good", dir / "no/such/dir/app",
       "velmora --pack: cannot write " + dir / "no/such/dir/app: no such file or directory\n"},
      {dir / "good", dir / "out", "velmora --pack: cannot write " + dir / "out: is a directory\n"},
      {dir / "linked", dir / "out/app",
       "velmora --pack: cannot read " + dir / "linked/gone.js: no such file or directory\n"},
      {dir / "iconic", dir / "out/app",
       "velmora --pack: the icon " + dir / "iconic/icon.ico is not a Windows icon file (.ico)\n"},
      {dir / "keyed", dir / "out/app",
       "velmora --pack: cannot read " + dir / "keyed/art/missing.ico" +
           ": no such file or directory\n"},
      {dir / "huge", dir / "out/app",
       "velmora --pack: the application is too large to pack: 2 files and folders of 4,294,967,304 "
       "bytes; a packed program holds at most 65,535 files and folders and ends below 4 GiB\n"},
  };
  for (const Case& c : cases) {
    const Packed packed = pack(c.folder, c.output, dir.path());
    EXPECT_EQ(packed.status, 1) << c.says;
    EXPECT_EQ(packed.err, c.says);
    EXPECT_EQ(packed.out, "");
    // The output folder is shared by the cases, so it must be empty after each of them, with no
    // partial or temporary file left.
    EXPECT_TRUE(fs::is_empty(dir / "out")) << c.says;
  }
  ChildProcess usage(VELMORA_BINARY, {"--pack", dir / "good"}, dir.path(), {});
  // A wrong command line exits with 2, apart from the 1 of a packing that failed.
  EXPECT_EQ(usage.WaitExit(), 2);
  EXPECT_NE(usage.Stderr().find("velmora --pack FOLDER PROGRAM"), std::string::npos);
}

TEST(Packing, AFileThatGrowsAfterTheListingIsPackedAsItIsRead) {
  TempDir dir;
  WriteFile(dir / "web/index.html", "<p>x</p>");
  WriteFile(dir / "web/index.json", R"({"port":0,"icon":"icon.fifo"})");
  WriteFile(dir / "web/grows.txt", "eleven byte");
  // Opening a FIFO for reading waits for a writer. The packer is thus held at its icon until the
  // test has changed the other file, with no need for a pause of guessed length.
  ASSERT_EQ(::mkfifo((dir / "web/icon.fifo").c_str(), 0600), 0);
  const std::string grown = std::string(9600000, 'g');
  // An icon of one 16 by 16 image of four bytes.
  const std::string icon("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0\4\0\0\0\x16\0\0\0IMGE", 26);
  // The packer reads the icon after it has listed the folder, and the file grows meanwhile.
  ChildProcess packer(VELMORA_BINARY, {"--pack", dir / "web", dir / "app"}, dir.path(), {});
  {
    // This open waits in turn until the packer has opened the FIFO to read, which shows that the
    // listing is done.
    std::ofstream fifo(dir / "web/icon.fifo", std::ios::binary);
    // The file grows from 11 bytes to 9,600,000 while the packer waits for the icon.
    WriteFile(dir / "web/grows.txt", grown);
    // The icon goes out last, and the end of this block closes the FIFO, which gives the packer
    // its end of file. The 26 bytes are a 6-byte header, a 16-byte entry naming offset 22 (0x16),
    // and the four image bytes there.
    fifo << icon;
  }
  ASSERT_EQ(packer.WaitExit(), 0) << packer.Stderr();
  ChildProcess launcher(dir / "app", {}, dir.path(), WithFakeBrowser());
  const int port = ServerPort(launcher);
  ASSERT_GT(port, 0) << launcher.Stderr();
  // All of the grown bytes must come back, so the recorded size has to be the one read, not the 11
  // bytes listed.
  EXPECT_EQ(Get(port, "/webapp/grows.txt").body, grown);
}

// A thousand connections ask for a large compressed file and read nothing: the packed program
// holds about what the folder does.
TEST(PackedMemory, SlowReadersOfALargeCompressedEntryShareOneCopy) {
  TempDir dir;
  constexpr int kReaders = 1000;
  std::string text;
  for (int line = 0; text.size() < 8 * 1024 * 1024; ++line)
    text += "line " + std::to_string(line * 7919LL % 100003) + " of a long text\n";
  // The loop runs past the limit by part of a line; this cuts the text to exactly 8 MiB.
  text.resize(8 * 1024 * 1024);
  WriteFile(dir / "webapp/index.json", R"({"port":0})");
  WriteFile(dir / "webapp/index.html", "<p>x</p>");
  WriteFile(dir / "webapp/long.txt", text);
  ASSERT_EQ(pack(dir / "webapp", dir / "app", dir.path()).status, 0);
  fs::create_directories(dir / "empty");
  ChildProcess folder(VELMORA_BINARY, {}, dir.path(), WithFakeBrowser());
  ChildProcess packed(dir / "app", {}, dir / "empty", WithFakeBrowser());
  long resident[2] = {0, 0};
  // Both launchers get the same load, one after the other, and each round's readers close before
  // the next begins.
  for (int which = 0; which < 2; ++which) {
    ChildProcess& launcher = which ? packed : folder;
    const int port = ServerPort(launcher);
    ASSERT_GT(port, 0);
    std::vector<std::unique_ptr<SlowReader>> readers;
    for (int i = 0; i < kReaders; ++i) {
      readers.push_back(std::make_unique<SlowReader>(port, "/webapp/long.txt"));
      ASSERT_TRUE(readers.back()->Connected()) << i;
    }
    // All answers must be under way before memory is measured, or the figure would leave out
    // readers not yet served.
    for (const auto& reader : readers) ASSERT_TRUE(reader->AnswerBegun(true));
    // A copy for each reader would take 1000 times 8 MiB, about 8000 MiB. The bound below allows
    // the packed program 64 MiB more than the folder, room for a few copies at most.
    resident[which] = PeakResidentKiB(launcher.pid());
  }
  std::cout << "resident with " << kReaders << " slow readers: folder " << resident[0]
            << " KiB, packed " << resident[1] << " KiB\n";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer's shadow memory multiplies what each copy costs; sanitized builds check the same
  // answers, not the bound.
  EXPECT_LT(resident[1], resident[0] + 64 * 1024);
#endif
}
