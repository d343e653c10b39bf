// A whole request, as bytes from a client, through the parser, the launcher's routes (static
// files, the form API, the not-found page) and the answer's head, against a small fixture.
#include <boost/beast/http/parser.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "http/response_writer.hpp"
#include "http/server.hpp"
#include "http/url.hpp"
#include "index_info.hpp"
#include "platform/platform.hpp"
#include "server.hpp"

namespace {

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
  boost::beast::http::request_parser<http::CappedBody> parser;
  parser.header_limit(http::kHeaderLimit);
  parser.body_limit(boost::none);
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_done()) return 0;
  http::Request request;
  request.message = parser.release();
  auto target = http::ParseTarget(request.message.target());
  if (!target) return 0;
  request.path = std::move(target->path);
  request.rawQuery = std::move(target->rawQuery);
  http::Response response;
  router(response, request);
  const std::string head = http::SerializeHead(response, request.message.keep_alive(), false);
  if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) std::abort();
  return 0;
}
