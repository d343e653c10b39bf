// A client's bytes through one connection of the launcher's server, as the connection itself reads
// and answers them: the framing checks, "100-continue", the parser, the target, the launcher's
// routes (static files, the form API, the not-found page), HEAD and the answers, over a socket
// pair held in memory, against a small fixture.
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

#include "http/connection.hpp"
#include "index_info.hpp"
#include "platform/platform.hpp"
#include "server.hpp"

namespace {

namespace asio = boost::asio;

void write(const std::filesystem::path& path, const std::string& contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

// The fixture: a web application with files, an index page and a listing, and a user store.
const http::Router& routes() {
  static const http::Router router = [] {
    const std::string root = platform::MakeTemporaryDirectory("velmora-fuzz-").value();
    write(root + "/webapp/index.json", R"({"port":0,"appid":"fuzz"})");
    write(root + "/webapp/a.txt", "some text\n");
    write(root + "/webapp/app.js", std::string(20000, 'j'));
    write(root + "/webapp/sub/index.html", "<p>sub</p>");
    write(root + "/webapp/list/b&c.txt", "b");
    platform::SetEnv("HOMEPATH", root + "/home");
    static IndexInfo info;
    info.AppId = "fuzz";
    GlobalInfo = &info;
    return MakeRoutes(root);
  }();
  return router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const http::Router& router = routes();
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
                 http::ServeConnection(std::move(server), handler, mayBlock, workers, limits,
                                       nullptr, watchlist),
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
