// The launcher under load: a few hundred kept-alive connections at once, for a fixed number of
// requests, each answer checked; memory must stay flat and every saved name hold one whole text.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/launcher.hpp"

namespace {

// 300 connections with 20 requests in each of two rounds make 12000 requests.
constexpr int kConnections = 300;
constexpr int kRequestsPerRound = 20;  // per connection, in each of two rounds
// So few names for so many connections make saves and loads of the same name overlap, which is
// what could tear a text.
constexpr int kNames = 4;
constexpr int kListed = 30;

// Each connection saves texts of one repeated letter, with a length that belongs to the letter: a
// text read back is whole exactly when it has that shape.
std::string textOf(int connection) {
  // Connection 0 saves 1000 times a, connection 25 saves 1925 times z, and connection 26 starts
  // over with a.
  const char letter = static_cast<char>('a' + connection % 26);
  return std::string(1000 + 37 * (letter - 'a'), letter);
}
// A mixture of two saves shows as a second letter or as a length that is not the letter's own,
// such as b with other than 1037. The empty text is ruled out first because front() needs a
// character, and the letter range is checked before the subtraction so that it cannot wrap.
bool isWholeText(const std::string& text) {
  return !text.empty() && text.find_first_not_of(text.front()) == std::string::npos &&
         text.front() >= 'a' && text.front() <= 'z' &&
         text.size() == 1000 + 37 * static_cast<std::size_t>(text.front() - 'a');
}

std::string bytePattern(std::size_t size) {
  std::string data(size, '\0');
  // i * 131 alone repeats every 256 bytes. Adding i / 251 changes the byte 256 places further on
  // by one or two, so a range served from such a wrong offset does not match.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return data;
}

// Reads the resident size in KiB from the process's status in /proc, or -1 if there is no such
// line. stol skips the blanks before the number and stops at the unit.
long residentKib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// One launcher serves a small file, a file of one MiB and a listed directory to all client
// threads. The byte patterns are ready before SetUp writes them. The launcher is declared after
// the directories, so it is destroyed before they are.
class Load : public ::testing::Test {
 protected:
  // Port 0 in the settings leaves the choice to the launcher, and ServerPort finds out which it
  // took. A home of its own keeps the saved names inside the test.
  void SetUp() override {
    WriteFile(dir_ / "webapp/index.json", R"({"port":0,"appid":"load"})");
    WriteFile(dir_ / "webapp/small.txt", small_);
    WriteFile(dir_ / "webapp/mega.bin", mega_);
    for (int i = 0; i < kListed; ++i)
      WriteFile(dir_ / ("webapp/list/entry-" + std::to_string(i) + ".txt"), "x");
    launcher_.emplace(VELMORA_BINARY, std::vector<std::string>{}, dir_.path(),
                      WithFakeBrowser({{"HOMEPATH", home_.path()}}));
    port_ = ServerPort(*launcher_);
  }

  // One request of the mix and the check of its answer; the text of what was wrong, if anything.
  std::string exchange(HttpConnection& connection, int id, std::mt19937& random) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    const std::string name = "name-" + std::to_string(random() % kNames);
    switch (random() % 5) {
      case 0: {
        connection.Send("GET /webapp/small.txt HTTP/1.1\r\n" + host + "\r\n");
        const HttpResponse answer = connection.Read();
        return answer.status == 200 && answer.body == small_ ? "" : "small file";
      }
      case 1: {
        const std::size_t start = random() % mega_.size(), length = 1 + random() % 70000;
        // Both ends of a byte range are inclusive, and the end is held inside the file. A start of
        // 1048570 with length 100 gives the last byte 1048575, so six bytes are expected.
        const std::size_t last = std::min(start + length, mega_.size()) - 1;
        connection.Send("GET /webapp/mega.bin HTTP/1.1\r\n" + host + "Range: bytes=" +
                        std::to_string(start) + "-" + std::to_string(last) + "\r\n\r\n");
        const HttpResponse answer = connection.Read();
        return answer.status == 206 && answer.body == mega_.substr(start, last - start + 1)
                   ? ""
                   : "range";
      }
      case 2: {
        connection.Send("GET /webapp/list/ HTTP/1.1\r\n" + host + "\r\n");
        const HttpResponse answer = connection.Read();
        const bool all =
            answer.body.find("entry-" + std::to_string(kListed - 1) + ".txt") != std::string::npos;
        return answer.status == 200 && all ? "" : "listing";
      }
      case 3: {
        // Names and texts hold only letters, digits and hyphens, so the form needs no percent
        // encoding.
        const std::string body = "func=save&name=" + name + "&value=" + textOf(id);
        connection.Send("POST /api HTTP/1.1\r\n" + host +
                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
        const HttpResponse answer = connection.Read();
        return answer.status == 200 && answer.body.find("\"result\":true") != std::string::npos
                   ? ""
                   : "save";
      }
      default: {
        connection.Send("GET /api?func=load&name=" + name + " HTTP/1.1\r\n" + host + "\r\n");
        const HttpResponse answer = connection.Read();
        const std::string prefix = R"({"result":true,"tag":")" + name + R"(","value":")";
        // A load may come before anyone has saved that name, so this answer is right as well.
        // Otherwise the value is what remains after the prefix and before the closing quote and
        // brace, the two characters taken off below.
        const bool neverSaved = answer.body.find("no such file") != std::string::npos;
        const bool whole =
            answer.body.rfind(prefix, 0) == 0 &&
            isWholeText(answer.body.substr(prefix.size(), answer.body.size() - prefix.size() - 2));
        return answer.status == 200 && (whole || neverSaved) ? "" : "load";
      }
    }
  }

  // Every connection makes its requests at once with the others; the number that went wrong.
  int round(std::vector<std::unique_ptr<HttpConnection>>& connections, unsigned seed) {
    // Counts every fault from all threads, but only the first five of a round are reported one by
    // one.
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int id = 0; id < kConnections; ++id)
      clients.emplace_back([&, id] {
        // Each thread has its own repeatable sequence: connection 7 gets seed 1007 in the first
        // round and 2007 in the second.
        std::mt19937 random(seed * 1000 + static_cast<unsigned>(id));
        for (int i = 0; i < kRequestsPerRound; ++i) {
          // A thread touches only the connection with its own number, so the connections need no
          // lock.
          const std::string fault =
              exchange(*connections[static_cast<std::size_t>(id)], id, random);
          if (!fault.empty() && wrong++ < 5) ADD_FAILURE() << fault << " on connection " << id;
        }
      });
    for (std::thread& client : clients) client.join();
    return wrong;
  }

  TempDir dir_, home_;
  const std::string small_ = bytePattern(2048), mega_ = bytePattern(1 << 20);
  std::optional<ChildProcess> launcher_;
  int port_ = 0;
};

}  // namespace

TEST_F(Load, HundredsOfConnectionsGetRightAnswersAndMemoryStaysFlat) {
  ASSERT_GT(port_, 0);
  std::vector<std::unique_ptr<HttpConnection>> connections;
  for (int i = 0; i < kConnections; ++i)
    connections.push_back(std::make_unique<HttpConnection>(port_));
  // The first round brings the launcher to its working size. Memory is measured only after it, so
  // the second round shows growth and not start-up cost.
  EXPECT_EQ(round(connections, 1), 0);
  const long warm = residentKib(launcher_->pid());
  EXPECT_EQ(round(connections, 2), 0);
  const long after = residentKib(launcher_->pid());
  std::cout << "resident memory after the first round " << warm << " KiB, after the second "
            << after << " KiB (" << kConnections << " connections, "
            << 2 * kConnections * kRequestsPerRound << " requests)\n";
  // Without a real first figure, such as after a -1, the comparison below would mean nothing.
  ASSERT_GT(warm, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitized builds hold freed memory back on purpose (to catch late uses), so only a plain
  // build's memory says whether the launcher keeps what it no longer needs.
  EXPECT_LE(after, warm + 16 * 1024);
#endif

  // Looks at the files themselves. About a fifth of the 12000 requests are saves, some 600 for
  // each name, so every name should exist by now.
  for (int i = 0; i < kNames; ++i) {
    const std::string path = home_.path() + "/.velmora/load/name-" + std::to_string(i);
    EXPECT_TRUE(isWholeText(ReadFile(path))) << path;
  }
  // A wait of zero seconds only looks: no exit status means the launcher is still running.
  EXPECT_FALSE(launcher_->WaitExit(std::chrono::seconds(0)));
}

namespace {

// Asks for the first byte over and over. With 15000 ranges the field is about 60000 characters
// long.
std::string manyRanges(int count) {
  std::string field = "Range: bytes=";
  for (int i = 0; i < count; ++i) field += "0-0,";
  return field + "\r\n";
}

}  // namespace

TEST(HostileLoad, RangeFloodsTrickledBodiesAndFormFloodsLeaveGoodClientsServed) {
  TempDir dir, home;
  const std::string page = bytePattern(16 * 1024);
  WriteFile(dir / "webapp/index.json", R"({"port":0,"appid":"hostile"})");
  WriteFile(dir / "webapp/page.bin", page);
  // Few descriptors, so that the stalled clients below use them all up; prlimit becomes the
  // launcher.
  ChildProcess launcher("/usr/bin/prlimit", {"--nofile=256:256", VELMORA_BINARY}, dir.path(),
                        WithFakeBrowser({{"HOMEPATH", home.path()}}));
  const int port = ServerPort(launcher);
  ASSERT_GT(port, 0);
  const int launcherPid = launcher.pid();
  // One good answer before the measurement shows that the server works and gives the page to
  // compare with later.
  EXPECT_EQ(Get(port, "/webapp/page.bin").body, page);
  const long before = residentKib(launcherPid);

  const std::string host = "Host: 127.0.0.1\r\n";
  // Holding the connections here keeps their sockets open until the test ends. The 150 and 300
  // made below are far more than the 256 descriptors allowed.
  std::vector<std::unique_ptr<HttpConnection>> hostile;
  // Thousands of ranges in one head, and an answer never read.
  for (int i = 0; i < 150; ++i) {
    hostile.push_back(std::make_unique<HttpConnection>(port));
    hostile.back()->Send("GET /webapp/page.bin HTTP/1.1\r\n" + host + manyRanges(15000) + "\r\n");
  }
  // Bodies that have begun and stall, each within the stall limit.
  for (int i = 0; i < 300; ++i) {
    hostile.push_back(std::make_unique<HttpConnection>(port));
    // Announces a million bytes and sends nine, so the server is left waiting for the rest.
    hostile.back()->Send("POST /api HTTP/1.1\r\n" + host +
                         "Content-Type: application/x-www-form-urlencoded\r\n"
                         "Content-Length: 1000000\r\n\r\nfunc=save");
  }
  // Forms of millions of fields.
  std::string flood;
  // Five million fields of two characters make about 10 MB. Both threads only read this string and
  // send their own copy.
  for (int i = 0; i < 5000000; ++i) flood += "a&";
  std::vector<std::thread> floods;
  std::atomic<int> floodAnswers{0};
  for (int i = 0; i < 2; ++i)
    floods.emplace_back([&] {
      // The fields that matter come last, so the save succeeds only if the server gets through the
      // whole flood.
      const HttpResponse answer =
          Request(port, "POST", "/api", "Content-Type: application/x-www-form-urlencoded\r\n",
                  flood + "func=save&name=flood&value=v");
      if (answer.status == 200) ++floodAnswers;
    });

  int wrong = 0;
  for (int i = 0; i < 40; ++i)
    if (Get(port, "/webapp/page.bin").body != page) ++wrong;
  for (std::thread& thread : floods) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(floodAnswers, 2);
  // Loading the name again proves that the flooded form was really carried out and not merely
  // answered with 200.
  const HttpResponse saved = Get(port, "/api?func=load&name=flood");
  EXPECT_NE(saved.body.find(R"("value":"v")"), std::string::npos) << saved.body;

  // Taken while the hostile connections are still held, so what they cost the launcher is
  // included. The limit below allows 128 MiB of growth.
  const long after = residentKib(launcherPid);
  std::cout << "resident memory before the hostile clients " << before << " KiB, after " << after
            << " KiB\n";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LE(after, before + 128 * 1024);
#endif
  EXPECT_FALSE(launcher.WaitExit(std::chrono::seconds(0)));
}

TEST(HostileLoad, ClientsThatDoNotReadALargeListingShareOnePage) {
  TempDir dir;
  WriteFile(dir / "webapp/index.json", R"({"port":0})");
  std::filesystem::create_directories(dir / "webapp/many");
  // Each stream is a temporary that closes at the end of its statement, so 50000 files need one
  // descriptor at a time.
  for (int i = 0; i < 50000; ++i)
    std::ofstream(dir / ("webapp/many/entry-with-a-longer-name-" + std::to_string(i) + ".txt"));
  // The directory's version settles before the first listing is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ChildProcess launcher(VELMORA_BINARY, {}, dir.path(), WithFakeBrowser());
  const int port = ServerPort(launcher);
  ASSERT_GT(port, 0);
  const HttpResponse listing = Get(port, "/webapp/many/");
  ASSERT_EQ(listing.status, 200);
  // The page must be large for the limit below to tell anything: 100 separate copies of more than
  // 2 MiB would pass 200 MiB, while 48 MiB are allowed.
  ASSERT_GT(listing.body.size(), 2u << 20);
  // Measured after the first listing, so the cost of building the page once is already in the
  // figure.
  const long before = residentKib(launcher.pid());

  std::vector<std::unique_ptr<HttpConnection>> unread;
  for (int i = 0; i < 100; ++i) {
    unread.push_back(std::make_unique<HttpConnection>(port));
    unread.back()->Send("GET /webapp/many/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  // A reading client on the same loops gets the same page.
  EXPECT_EQ(Get(port, "/webapp/many/").body, listing.body);
  const long after = residentKib(launcher.pid());
  std::cout << "resident memory before 100 clients that do not read a " << listing.body.size()
            << "-byte listing " << before << " KiB, after " << after << " KiB\n";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LE(after, before + 48 * 1024);
#endif
}
