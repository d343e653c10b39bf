// A client's bytes through one connection of the launcher's server, as the connection itself reads
// and answers them: the framing checks, "100-continue", the parser, the target, the launcher's
// routes (static files, the form API, the not-found page), HEAD and the answers, over a socket
// pair held in memory, against a small fixture. The last byte chooses the application's source:
// the folder, or (odd) the same files packed into an archive, deflated and stored; either way
// the start page's first GET is held until the client has written all it sends.
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "archive/compression.hpp"
#include "archive/zip_writer.hpp"
#include "http/archive_source.hpp"
#include "http/connection.hpp"
#include "http/request_hold.hpp"
#include "index_info.hpp"
#include "platform/platform.hpp"
#include "server.hpp"

namespace {

namespace asio = boost::asio;

void write(const std::filesystem::path& path, const std::string& contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

// The fixture's files, by their names under the application.
const std::vector<std::pair<std::string, std::string>>& fixtureFiles() {
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"index.json", R"({"port":0,"appid":"fuzz"})"},
      {"index.html", "<p>start</p>"},
      {"a.txt", "some text\n"},
      {"app.js", std::string(20000, 'j')},
      {"sub/index.html", "<p>sub</p>"},
      {"list/b&c.txt", "b"}};
  return files;
}

// The start page's address, as the window asks for it.
constexpr const char* kStartPage = "http://127.0.0.1:8888/webapp/index.html?time=1&token=ab";

// The fixture's files packed as a launcher packs them, deflated where that pays, into a file of
// their own; the source over it.
std::shared_ptr<const http::FileSource> packedFixture(const std::string& root) {
  const std::string path = root + "/packed.zip";
  platform::FileReplacement out =
      platform::FileReplacement::Begin(path, ".fuzz-", platform::Access::OwnerOnly).value();
  archive::ZipWriter zip(out);
  for (const std::string folder : {"sub", "list"})
    if (!zip.Add({folder, true, false, 0, 0, 0, 0, 0}, [] { return platform::Result<>(); }))
      std::abort();
  for (const auto& [name, bytes] : fixtureFiles()) {
    const std::string deflated = archive::Deflate(bytes);
    const bool smaller = deflated.size() < bytes.size();
    const std::string& stored = smaller ? deflated : bytes;
    const archive::Entry entry{name,          false,        smaller, archive::Crc32(0, bytes),
                               stored.size(), bytes.size(), 0,       0};
    if (!zip.Add(entry, [&] { return out.Append(stored); })) std::abort();
  }
  if (!zip.Finish() || !out.Commit()) std::abort();
  platform::OpenedFile file = platform::OpenForReading(path).value();
  const auto read = [&file](std::int64_t offset, std::size_t size) {
    return platform::ReadAt(file.handle, size, offset);
  };
  archive::Directory directory = archive::ReadDirectory(read, 0, file.status.size).value();
  return std::make_shared<const http::ArchiveSource>(std::move(file.handle), std::move(directory));
}

// The fixture: a web application with files, an index page and a listing, and a user store; its
// routes over the folder and over the packed archive.
const http::Router& routes(bool packed) {
  static const std::string root = [] {
    const std::string made = platform::MakeTemporaryDirectory("velmora-fuzz-").value();
    for (const auto& [name, bytes] : fixtureFiles()) write(made + "/webapp/" + name, bytes);
    platform::SetEnv("HOMEPATH", made + "/home");
    static IndexInfo info;
    info.AppId = "fuzz";
    GlobalInfo = &info;
    return made;
  }();
  static const http::Router folder = MakeRoutes(root);
  static const http::Router archive = MakeRoutes(packedFixture(root));
  return packed ? archive : folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const http::Router& router = routes(size > 0 && (data[size - 1] & 1) != 0);
  http::RequestHold hold;
  hold.Arm(kStartPage);
  // The connection keeps references to these for as long as it runs.
  const http::Handler handler = [&router](http::Response& response, const http::Request& request) {
    router(response, request);
  };
  const http::BlockingTest mayBlock = [&router](const http::Request& request) {
    return router.MayBlock(request);
  };
  const http::Limits limits;
  http::Watchlist watchlist;
  // The workers serve every run, as the server's serve every connection.
  static http::Workers workers(2);

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  asio::io_context loop;
  // The connection takes a TCP socket: the one option only TCP has fails on the pair, and the
  // connection ignores that failure as it would anywhere.
  http::Socket server(loop.get_executor());
  server.assign(asio::ip::tcp::v4(), ends[0]);
  asio::local::stream_protocol::socket client(loop, asio::local::stream_protocol(), ends[1]);
  asio::co_spawn(loop,
                 http::ServeConnection(std::move(server), handler, mayBlock, workers, limits, &hold,
                                       watchlist),
                 asio::detached);
  // The client writes its bytes and ends its side while it reads the answers, so that answers
  // larger than the pair holds never wait on a writer that waits on them.
  const auto noThrow = asio::as_tuple(asio::use_awaitable);
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        co_await asio::async_write(client, asio::buffer(data, size), noThrow);
        boost::system::error_code ignored;
        client.shutdown(asio::socket_base::shutdown_send, ignored);
        hold.Release();
      },
      asio::detached);
  std::string answers;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        co_await asio::async_read(client, asio::dynamic_buffer(answers), noThrow);
      },
      asio::detached);
  loop.run();
  // Whatever the bytes, the connection has ended, and what it said is answers.
  if (!answers.empty() && answers.compare(0, 9, "HTTP/1.1 ") != 0) std::abort();
  return 0;
}
