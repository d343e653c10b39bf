// The local web server through the built launcher, with a small webapp fixture.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "http/conditional.hpp"
#include "support/http_client.hpp"
#include "support/launcher.hpp"
#include "support/pace.hpp"

namespace {

// Answered outside the static and API routes; a file missing inside webapp gets a plain text
// instead.
constexpr const char* kNotFoundPage = "<html><body><h1>Loading Error</h1></body></html>";
// A fixed time in whole seconds, the finest step an HTTP date has, so tests can name the moment
// just before it.
constexpr std::int64_t kModified = 1700000000;

// One launcher and one directory serve all tests of this suite. Files a test adds stay for those
// after it, so exact listings are checked only in list and links, where no test adds anything.
class Server : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The files are written before the launcher
  // starts, and the port is asked of the running launcher because the configuration says 0.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const TempDir& d = *dir_;
    WriteFile(d / "webapp/index.json", R"({"port":0})");
    WriteFile(d / "webapp/index.html", "<!doctype html><p>start</p>");
    WriteFile(d / "webapp/a.js", "console.log(1);\n");
    // The upper-case ending must still be known as a script.
    WriteFile(d / "webapp/app.JS", "var x;");
    // This file and blob have no ending to tell their type by: one holds text, the other control
    // bytes.
    WriteFile(d / "webapp/README", "plain words\n");
    WriteFile(d / "webapp/blob", std::string("\x01\x02\x03\x00\x05", 5));
    WriteFile(d / "webapp/a b.js", "spaced");
    WriteFile(d / "webapp/digits.txt", "0123456789");
    WriteFile(d / "webapp/sub/index.html", "<p>sub</p>");
    // No index.html here, so the directory is listed. The names need escaping in HTML, in a URL or
    // in both, and one capital shows the order.
    WriteFile(d / "webapp/list/b.txt", "b");
    WriteFile(d / "webapp/list/a&b.txt", "ab");
    WriteFile(d / "webapp/list/<x>.txt", "x");
    std::filesystem::create_directories(d / "webapp/list/Zdir");
    WriteFile(d / "secret.txt", "secret");
    WriteFile(d / "shared/lib.js", "shared();");
    std::filesystem::create_directories(d / "webapp/links");
    // Both links lead to places beside webapp, not inside it.
    std::filesystem::create_symlink(d / "secret.txt", d / "webapp/links/secret.txt");
    std::filesystem::create_directory_symlink(d / "shared", d / "webapp/links/shared");
    // Access time and modification time; the second is what Last-Modified is compared with.
    const utimbuf times{kModified, kModified};
    ::utime((d / "webapp/digits.txt").c_str(), &times);
    launcher_ = new ChildProcess(VELMORA_BINARY, {}, d.path(), WithFakeBrowser());
    port_ = ServerPort(*launcher_);
  }
  static void TearDownTestSuite() {
    // Deleted before the directory it was started in.
    delete launcher_;
    delete dir_;
  }

  // Static because the suite's set-up runs without a test object, while each test gets a fresh
  // one.
  static TempDir* dir_;
  static ChildProcess* launcher_;
  static int port_;
};

TempDir* Server::dir_ = nullptr;
ChildProcess* Server::launcher_ = nullptr;
int Server::port_ = 0;

}  // namespace

// Dot segments and doubled slashes are resolved before a route is chosen, and the query is carried
// over as it was sent.
TEST_F(Server, RouterRedirectsToTheCleanPathWithTheQuery) {
  struct Case {
    const char* method;
    const char* target;
    const char* location;
  };
  const Case cases[] = {
      {"GET", "/webapp", "/webapp/"},
      {"GET", "/webapp?x=1", "/webapp/?x=1"},
      {"GET", "/webapp/./a.js", "/webapp/a.js"},
      {"GET", "/webapp/../secret.txt", "/secret.txt"},
      {"GET", "//webapp//a%20b.js?q=%20", "/webapp/a%20b.js?q=%20"},
      {"HEAD", "/webapp/sub/../a.js", "/webapp/a.js"},
      {"POST", "/webapp/.", "/webapp/"},
  };
  for (const Case& c : cases) {
    const HttpResponse response = Request(port_, c.method, c.target);
    EXPECT_EQ(response.status, 301) << c.target;
    EXPECT_EQ(response.Field("location"), c.location) << c.target;
    // The body with the link is checked for GET alone; the answer to a POST has not even a type.
    if (std::string(c.method) == "GET") {
      EXPECT_EQ(response.Field("content-type"), "text/html; charset=utf-8");
      EXPECT_EQ(response.body,
                std::string("<a href=\"") + c.location + "\">Moved Permanently</a>.\n\n");
    }
    if (std::string(c.method) == "POST") {
      EXPECT_FALSE(response.Has("content-type"));
    }
  }
  // Where the redirect for "/webapp/../secret.txt" leads: the file exists beside webapp, yet no
  // route reaches it.
  EXPECT_EQ(Get(port_, "/secret.txt").body, kNotFoundPage);
}

TEST_F(Server, NotFoundPageForEveryOtherPath) {
  // The prefix has to match as a whole segment and in case, so "/webappx" and "/Webapp/" are not
  // the webapp.
  for (const char* target : {"/", "/index.html", "/favicon.ico", "/api/", "/api/x", "/webappx",
                             "/Webapp/", "/WEBAPP/a.js"}) {
    for (const char* method : {"GET", "POST", "DELETE"}) {
      const HttpResponse response = Request(port_, method, target);
      EXPECT_EQ(response.status, 404) << method << " " << target;
      // Spelled "utf8" here and "utf-8" in static answers; the test compares the exact text.
      EXPECT_EQ(response.Field("content-type"), "text/html; charset=utf8");
      EXPECT_EQ(response.body, kNotFoundPage);
    }
  }
}

TEST_F(Server, StartPageRedirectAndIndex) {
  const HttpResponse redirect = Get(port_, "/webapp/index.html?time=18c3a");
  EXPECT_EQ(redirect.status, 301);
  // Relative, so the browser goes to /webapp/ with its query kept. Unlike the router's redirect,
  // this one has neither body nor type.
  EXPECT_EQ(redirect.Field("location"), "./?time=18c3a");
  EXPECT_EQ(redirect.body, "");
  EXPECT_FALSE(redirect.Has("content-type"));

  const HttpResponse page = Get(port_, "/webapp/?time=18c3a");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<!doctype html><p>start</p>");
  EXPECT_EQ(page.Field("content-type"), "text/html; charset=utf-8");
  EXPECT_TRUE(page.Has("last-modified"));
  EXPECT_EQ(Get(port_, "/webapp/sub/").body, "<p>sub</p>");

  const HttpResponse dir = Get(port_, "/webapp/sub?a=b");
  EXPECT_EQ(dir.status, 301);
  // Resolved against /webapp/sub, whose last segment it replaces, this leads to /webapp/sub/?a=b.
  EXPECT_EQ(dir.Field("location"), "sub/?a=b");
}

TEST_F(Server, DirectoryListing) {
  const HttpResponse listing = Get(port_, "/webapp/list/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.Field("content-type"), "text/html; charset=utf-8");
  EXPECT_TRUE(listing.Has("last-modified"));
  // Sorted by byte value: "<" (3C), "Z" (5A), "a" (61), "b" (62). The same name is escaped
  // differently in its two places: "&" stays as it is in the link but becomes "&amp;" in the text,
  // and "<" becomes %3C or "&lt;".
  EXPECT_EQ(listing.body,
            "<pre>\n<a href=\"%3Cx%3E.txt\">&lt;x&gt;.txt</a>\n<a href=\"Zdir/\">Zdir/</a>\n"
            "<a href=\"a&b.txt\">a&amp;b.txt</a>\n<a href=\"b.txt\">b.txt</a>\n</pre>\n");
}

TEST_F(Server, FilesWithTypesAndErrors) {
  struct Case {
    const char* target;
    int status;
    const char* type;
    std::string body;
  };
  // A file used as a directory is simply not found, while an encoded backslash or zero byte makes
  // the request itself a bad one.
  const Case cases[] = {
      {"/webapp/a.js", 200, "text/javascript; charset=utf-8", "console.log(1);\n"},
      {"/webapp/app.JS", 200, "text/javascript; charset=utf-8", "var x;"},
      {"/webapp/README", 200, "text/plain; charset=utf-8", "plain words\n"},
      {"/webapp/blob", 200, "application/octet-stream", std::string("\x01\x02\x03\x00\x05", 5)},
      {"/webapp/a%20b.js", 200, "text/javascript; charset=utf-8", "spaced"},
      {"/webapp/index.json", 200, "application/json", R"({"port":0})"},
      {"/webapp/missing.js", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/webapp/a.js/x", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/webapp/..%5Csecret.txt", 400, "text/plain; charset=utf-8", "invalid URL path\n"},
      {"/webapp/a.js%00.png", 400, "text/plain; charset=utf-8", "400 Bad Request\n"},
  };
  // Checked apart from the table because its target is built at run time.
  const std::string longTarget = "/webapp/" + std::string(5000, 'a');
  const HttpResponse tooLong = Get(port_, longTarget);
  EXPECT_EQ(tooLong.status, 414);
  EXPECT_EQ(tooLong.body, "414 URI Too Long\n");
  for (const Case& c : cases) {
    const HttpResponse response = Get(port_, c.target);
    EXPECT_EQ(response.status, c.status) << c.target;
    EXPECT_EQ(response.Field("content-type"), c.type) << c.target;
    EXPECT_EQ(response.body, c.body) << c.target;
    // Keeps a browser from taking the error text for another type than the one stated.
    if (c.status >= 400) {
      EXPECT_EQ(response.Field("x-content-type-options"), "nosniff");
    }
  }
}

// No path of the client's own leads out of webapp, but a link the author placed in it is followed
// wherever it leads.
TEST_F(Server, ASymbolicLinkInsideWebappIsServedWhereverItLeads) {
  EXPECT_EQ(Get(port_, "/webapp/links/secret.txt").body, "secret");
  EXPECT_EQ(Get(port_, "/webapp/links/shared/lib.js").body, "shared();");
  EXPECT_EQ(
      Get(port_, "/webapp/links/").body,
      "<pre>\n<a href=\"secret.txt\">secret.txt</a>\n<a href=\"shared/\">shared/</a>\n</pre>\n");
}

// HEAD gives the length the body would have but no body. The remaining methods get the file, and
// the body they send makes no difference.
TEST_F(Server, HeadAndOtherMethodsAnswerLikeGet) {
  const HttpResponse get = Get(port_, "/webapp/a.js");
  const HttpResponse head = Request(port_, "HEAD", "/webapp/a.js");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Field("content-length"), get.Field("content-length"));
  EXPECT_EQ(head.Field("content-type"), get.Field("content-type"));
  EXPECT_EQ(head.body, "");
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"})
    EXPECT_EQ(Request(port_, method, "/webapp/a.js", "", "ignored").body, get.body) << method;
}

TEST_F(Server, EveryStaticAnswerAsksTheBrowserToRevalidate) {
  // Without it a browser reuses a page it fetched a moment ago, and an edited file is not seen.
  const std::string notModified = "If-Modified-Since: " + http::FormatHttpDate(kModified) + "\r\n";
  // The second value is a complete header line with its line end, or nothing. Redirects, 304 and
  // 404 are covered as well as files, pages and listings.
  for (const auto& [target, fields, status] :
       std::vector<std::tuple<std::string, std::string, int>>{
           {"/webapp/digits.txt", "", 200},
           {"/webapp/?time=1", "", 200},
           {"/webapp/list/", "", 200},
           {"/webapp/digits.txt", notModified, 304},
           {"/webapp/index.html?time=1", "", 301},
           {"/webapp/missing.js", "", 404}}) {
    const HttpResponse response = Get(port_, target, fields);
    EXPECT_EQ(response.status, status) << target;
    EXPECT_EQ(response.Field("cache-control"), "no-cache") << target;
  }
}

TEST_F(Server, ConditionalRequests) {
  const std::string lastModified = http::FormatHttpDate(kModified);
  const HttpResponse plain = Get(port_, "/webapp/digits.txt");
  EXPECT_EQ(plain.Field("last-modified"), lastModified);
  EXPECT_EQ(plain.Field("accept-ranges"), "bytes");

  // The very same date counts as unchanged. A 304 carries no type, length or body, so the browser
  // uses its own copy.
  const HttpResponse notModified =
      Get(port_, "/webapp/digits.txt", "If-Modified-Since: " + lastModified + "\r\n");
  EXPECT_EQ(notModified.status, 304);
  EXPECT_FALSE(notModified.Has("content-type"));
  EXPECT_FALSE(notModified.Has("content-length"));
  EXPECT_EQ(notModified.body, "");

  // One second before the file's time, so the file is newer and is sent whole.
  EXPECT_EQ(Get(port_, "/webapp/digits.txt",
                "If-Modified-Since: " + http::FormatHttpDate(kModified - 1) + "\r\n")
                .status,
            200);
  // The file does not have this tag, so the precondition fails.
  EXPECT_EQ(Get(port_, "/webapp/digits.txt", "If-Match: \"x\"\r\n").status, 412);
  // The file has changed since the given second, so this precondition fails as well.
  EXPECT_EQ(Get(port_, "/webapp/digits.txt",
                "If-Unmodified-Since: " + http::FormatHttpDate(kModified - 1) + "\r\n")
                .status,
            412);
  // The star matches any existing file, and for a GET that means not modified.
  EXPECT_EQ(Get(port_, "/webapp/digits.txt", "If-None-Match: *\r\n").status, 304);
}

TEST_F(Server, ByteRanges) {
  // Both ends are inclusive: 2-4 is three bytes of the ten.
  const HttpResponse one = Get(port_, "/webapp/digits.txt", "Range: bytes=2-4\r\n");
  EXPECT_EQ(one.status, 206);
  EXPECT_EQ(one.Field("content-range"), "bytes 2-4/10");
  EXPECT_EQ(one.body, "234");

  // A suffix counts from the end: the last three bytes are 7 to 9.
  const HttpResponse suffix = Get(port_, "/webapp/digits.txt", "Range: bytes=-3\r\n");
  EXPECT_EQ(suffix.body, "789");

  // The open range "8-" ends at the last byte, so its part is labelled 8-9.
  const HttpResponse several = Get(port_, "/webapp/digits.txt", "Range: bytes=0-1,8-\r\n");
  EXPECT_EQ(several.status, 206);
  const std::string type = several.Field("content-type");
  // Asserted because the boundary is cut out behind the first "=" of this text, and the expected
  // body is built around it.
  ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u);
  const std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(several.body, "--" + boundary +
                              "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; "
                              "charset=utf-8\r\n\r\n01\r\n--" +
                              boundary +
                              "\r\nContent-Range: bytes 8-9/10\r\nContent-Type: text/plain; "
                              "charset=utf-8\r\n\r\n89\r\n--" +
                              boundary + "--\r\n");
  EXPECT_EQ(several.Field("content-length"), std::to_string(several.body.size()));

  const HttpResponse unsatisfiable = Get(port_, "/webapp/digits.txt", "Range: bytes=10-\r\n");
  EXPECT_EQ(unsatisfiable.status, 416);
  EXPECT_EQ(unsatisfiable.Field("content-range"), "bytes */10");
  const HttpResponse malformed = Get(port_, "/webapp/digits.txt", "Range: bytes=x\r\n");
  EXPECT_EQ(malformed.status, 416);
  EXPECT_EQ(malformed.body, "invalid range\n");

  // The range holds only while the file is unchanged: the matching date gives the one byte asked
  // for, a tag that does not match gives the whole file.
  const std::string lastModified = http::FormatHttpDate(kModified);
  EXPECT_EQ(
      Get(port_, "/webapp/digits.txt", "Range: bytes=0-0\r\nIf-Range: " + lastModified + "\r\n")
          .body,
      "0");
  EXPECT_EQ(Get(port_, "/webapp/digits.txt", "Range: bytes=0-0\r\nIf-Range: \"tag\"\r\n").body,
            "0123456789");
}

TEST_F(Server, LogLinesForTheStaticRouteOnly) {
  Get(port_, "/webapp/a%20b.js?x=1");
  // The request line keeps the target as it was sent, the file line shows the decoded path on
  // disk.
  EXPECT_TRUE(launcher_->WaitForStderr(" [REQ]/webapp/a%20b.js?x=1\n"));
  EXPECT_TRUE(launcher_->WaitForStderr(" [FILE]" + dir_->path() + "/webapp/a b.js\n"));
  // Logged as a request although the path is refused.
  Get(port_, "/webapp/..%5Cnope");
  EXPECT_TRUE(launcher_->WaitForStderr(" [REQ]/webapp/..%5Cnope\n"));
  // Neither the not-found page nor the API writes a request line.
  Get(port_, "/nothing-here");
  Get(port_, "/api?func=none");
  EXPECT_EQ(launcher_->Stderr().find("nothing-here"), std::string::npos);
  EXPECT_EQ(launcher_->Stderr().find("[REQ]/api"), std::string::npos);
}

TEST_F(Server, ControlCharactersForgeNoLogLineAndSplitNoHeader) {
  // Decoded, %0a would begin a new line looking like an entry of its own, and %1b would start a
  // terminal sequence. Both must be logged as visible \x0a and \x1b.
  Get(port_, "/webapp/%0a2000/01/01%2000:00:00%20forged%1b[2J");
  EXPECT_TRUE(launcher_->WaitForStderr("/webapp/\\x0a2000/01/01 00:00:00 forged\\x1b[2J\n"))
      << launcher_->Stderr();
  EXPECT_EQ(launcher_->Stderr().find("\n2000/01/01 00:00:00 forged"), std::string::npos);
  // Looks through the launcher's error output so far, not just this request's line.
  EXPECT_EQ(launcher_->Stderr().find('\x1b'), std::string::npos);

  // The directory must exist, since the redirect that adds the slash is built from its name. Sent
  // raw, the name's line break would end the Location line and turn the rest into a header.
  std::filesystem::create_directories(*dir_ / "webapp/d\r\nX-Injected: 1");
  const HttpResponse redirect = Get(port_, "/webapp/d%0D%0AX-Injected:%201");
  EXPECT_EQ(redirect.status, 301);
  // The line break stays encoded, while the space appears as itself.
  EXPECT_EQ(redirect.Field("location"), "d%0D%0AX-Injected: 1/");
  EXPECT_FALSE(redirect.Has("x-injected"));
}

TEST_F(Server, PersistentConnectionsAndHttp10) {
  // Three requests on one connection show that it stays open without being asked to.
  HttpConnection keepAlive(port_);
  for (int i = 0; i < 3; ++i) {
    keepAlive.Send("GET /webapp/a.js HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(keepAlive.Read().body, "console.log(1);\n");
  }
  // Pipelined: both answers in order on one connection.
  keepAlive.Send(
      "GET /webapp/digits.txt HTTP/1.1\r\nHost: x\r\n\r\nHEAD /webapp/a.js HTTP/1.1\r\nHost: "
      "x\r\n\r\n");
  EXPECT_EQ(keepAlive.Read().body, "0123456789");
  // A HEAD answer states a length but has no body; true tells the reader to stop after the head.
  EXPECT_EQ(keepAlive.Read(true).status, 200);

  // HTTP/1.0 needs no Host and closes after the answer unless told otherwise.
  HttpConnection old(port_);
  old.Send("GET /webapp/digits.txt HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.Read().body, "0123456789");
  EXPECT_TRUE(old.ClosedByServer());
}

TEST_F(Server, UnparsableRequestsGetA4xxAndTheConnectionCloses) {
  // In turn: no request line, a percent sign without two hex digits, and a target without its
  // leading slash.
  const char* requests[] = {
      "GARBAGE\r\n\r\n",
      "GET /webapp/a%zz HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET webapp HTTP/1.1\r\nHost: x\r\n\r\n",
  };
  for (const char* raw : requests) {
    // A new connection for each, since the server closes it after such a request.
    HttpConnection connection(port_);
    connection.Send(raw);
    const HttpResponse response = connection.Read();
    EXPECT_EQ(response.status, 400) << raw;
    EXPECT_TRUE(connection.ClosedByServer());
  }
  HttpConnection huge(port_);
  // Well formed, but its header is too large, which has a status of its own.
  huge.Send("GET /webapp/a.js HTTP/1.1\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n");
  EXPECT_EQ(huge.Read().status, 431);
}

TEST_F(Server, FramingOtherServersWouldReadDifferentlyIsRefusedAndCloses) {
  // Each carries a second request where a body would be: it must never be answered.
  const std::string smuggled = "GET /webapp/digits.txt HTTP/1.1\r\nHost: x\r\n\r\n";
  // The first three leave the body's end in doubt: an unknown coding, chunked not in last place,
  // and chunked named twice. The last two have two Hosts or none.
  const std::pair<std::string, unsigned> cases[] = {
      {"POST /api HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"POST /api HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n", 501},
      {"POST /api HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
       "Transfer-Encoding: chunked\r\n\r\n",
       501},
      {"GET /webapp/a.js HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400},
      {"GET /webapp/a.js HTTP/1.1\r\n\r\n", 400},
  };
  for (const auto& [head, status] : cases) {
    HttpConnection connection(port_);
    // Sent in one go, so the second request is already there when the first is refused. The close
    // that follows shows it got no answer.
    connection.Send(head + smuggled);
    EXPECT_EQ(connection.Read().status, status) << head;
    EXPECT_TRUE(connection.ClosedByServer()) << head;
  }
  HttpConnection chunked(port_);
  // The coding's name counts in any case. The chunk size 9 is the length of "func=load", and the
  // chunk of size 0 ends the body.
  chunked.Send(
      "POST /api HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: Chunked\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n\r\n9\r\nfunc=load\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.Read().status, 200);
}

TEST_F(Server, LargeFilesStreamWhole) {
  // Seven bytes over 5 MiB, so the length is no round number of blocks. The repeating alphabet
  // makes a lost or shifted piece visible, and the range from 5242880 asks for just those last
  // seven bytes.
  std::string large(5 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
  WriteFile(*dir_ / "webapp/large.txt", large);
  EXPECT_EQ(Get(port_, "/webapp/large.txt").body, large);
  EXPECT_EQ(Get(port_, "/webapp/large.txt", "Range: bytes=5242880-\r\n").body,
            large.substr(5242880));
}

TEST_F(Server, ManyConcurrentClientsAllGetWholeAnswers) {
  constexpr int kClients = 16, kRequests = 100;
  // The threads only count, and the one check follows after all have joined.
  std::atomic<int> correct{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      HttpConnection connection(port_);
      for (int r = 0; r < kRequests; ++r) {
        // Neighbouring clients ask for different parts at the same time, so an answer sent to the
        // wrong one is noticed. Client 3 in round 9 starts at 2 and expects "23456789".
        const int first = (c + r) % 10;
        connection.Send("GET /webapp/digits.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=" +
                        std::to_string(first) + "-\r\n\r\n");
        const HttpResponse response = connection.Read();
        if (response.status == 206 && response.body == std::string("0123456789").substr(first))
          ++correct;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(correct.load(), kClients * kRequests);
}

TEST(ServerUnderShortage, ClientsThatOnlyWaitMakeRoomForNewOnesWhenDescriptorsRunOut) {
  TempDir dir;
  WriteFile(dir / "webapp/index.json", R"({"port":0})");
  WriteFile(dir / "webapp/page.txt", "served");
  // The shell lowers its own limit and then becomes the launcher, which inherits it. With -c, the
  // argument after the script is $0, here the launcher's path.
  ChildProcess launcher("/bin/sh", {"-c", "ulimit -n 64 && exec \"$0\"", VELMORA_BINARY},
                        dir.path(), WithFakeBrowser());
  const int port = ServerPort(launcher);
  ASSERT_GT(port, 0);
  // More idle connections than the launcher has descriptors for.
  std::vector<std::unique_ptr<HttpConnection>> idle;
  // 150 connections against 64 descriptors, all kept open until the test ends.
  for (int i = 0; i < 150; ++i) idle.push_back(std::make_unique<HttpConnection>(port));
  // Gives the launcher time to run into its limit before a real request arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Answered well before the waiting clients' own time-outs would free anything.
  auto answers = std::make_shared<std::promise<std::string>>();
  // Detached, so a launcher that never answers fails the wait below instead of hanging the test in
  // a join. The promise is shared because the thread may outlive this function.
  std::thread([port, answers] {
    std::string bodies;
    for (int i = 0; i < 3; ++i) bodies += Get(port, "/webapp/page.txt").body;
    answers->set_value(bodies);
  }).detach();
  std::future<std::string> served = answers->get_future();
  ASSERT_EQ(served.wait_for(Scaled(std::chrono::seconds(20))), std::future_status::ready);
  EXPECT_EQ(served.get(), "servedservedserved");
}

TEST(ServerFaults, UnreadableEntriesAndClientsThatLeaveMidAnswer) {
  TempDir dir, tmp;
  WriteFile(dir / "webapp/index.json", R"({"port":0})");
  WriteFile(dir / "webapp/open.txt", "open");
  WriteFile(dir / "webapp/locked.txt", "locked");
  WriteFile(dir / "webapp/large.bin", std::string(16 << 20, 'L'));
  std::filesystem::create_directories(dir / "webapp/locked-dir");
  namespace fs = std::filesystem;
  // The launcher may run as another user below, who must be able to enter these directories and
  // write in them.
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(tmp.path(), fs::perms::all);
  fs::permissions(dir / "webapp/locked.txt", fs::perms::none);
  fs::permissions(dir / "webapp/locked-dir", fs::perms::none);
  // Modes bind the administrator only when it gives up its rights: run the launcher as nobody.
  std::vector<std::string> command = {"-c", "exec \"$@\"", "sh"};
  // As root the command becomes a shell that executes setpriv, which drops to the unprivileged
  // user and starts the launcher. The "sh" before it fills $0, which "$@" leaves out.
  if (::geteuid() == 0)
    command.insert(command.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  command.push_back(VELMORA_BINARY);
  ChildProcess launcher("/bin/sh", command, dir.path(), WithFakeBrowser({{"TMPDIR", tmp.path()}}));
  const int port = ServerPort(launcher);
  ASSERT_GT(port, 0);

  // The launcher answers its own user only: so are the clients.
  const auto client = [](const std::function<bool()>& check) {
    return ::geteuid() == 0 ? AsNobody(check) : check();
  };
  EXPECT_TRUE(client([port] {
    // The last check makes sure that the refusal comes from the file's mode and not from the
    // launcher turning away another user.
    return Get(port, "/webapp/locked.txt").status == 403 &&
           Get(port, "/webapp/locked-dir/").status == 403 &&
           Get(port, "/webapp/locked.txt").body.find("another user") == std::string::npos;
  }));

  // Clients that go away while a large answer is on its way, at once or after some bytes.
  EXPECT_TRUE(client([port] {
    // Even rounds close right after sending, odd ones once the head has arrived, so the launcher
    // meets the lost connection at different points.
    for (int i = 0; i < 20; ++i) {
      HttpConnection leaving(port);
      leaving.Send("GET /webapp/large.bin HTTP/1.1\r\nHost: x\r\n\r\n");
      if (i % 2) leaving.Read(true);  // the head only
    }
    // A whole answer afterwards shows that the lost clients did no harm to later ones.
    const HttpResponse large = Get(port, "/webapp/large.bin");
    return large.status == 200 && large.body.size() == 16u << 20 &&
           Get(port, "/webapp/open.txt").body == "open";
  }));
  // A wait of zero seconds only asks whether the launcher has ended; it must still be running.
  EXPECT_FALSE(launcher.WaitExit(std::chrono::seconds(0)));
}
