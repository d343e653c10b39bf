#include "server.hpp"

#include <charconv>
#include <thread>

#include "api.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/static_files.hpp"
#include "platform/platform.hpp"

namespace {

// Names no directory, so every file looked up under it is missing.
constexpr const char* kLastResortBokanPath = "https://velmora.dev/docs/webapp-directory";

constexpr std::string_view kNotFoundPage = "<html><body><h1>Loading Error</h1></body></html>";

void webappHandler(const http::FileSource& source, http::Response& response,
                   const http::Request& request) {
  const std::string filePath = source.PathOf(request.path);
  const std::string requestLine = "[REQ]" + std::string(request.Target());
  const std::string fileLine = "[FILE]" + filePath;
  platform::LogLines({requestLine, fileLine});
  http::ServeFile(response, request, source, filePath);
  // An author edits the application while it runs: the browser asks again at every load (a 304
  // when nothing changed) rather than reuse a page by its own guess of freshness.
  response.Set("Cache-Control", "no-cache");
}

// The configured port was refused and another serves. A kept browser profile keeps the page's
// storage by origin, port included: on another port the page's own storage looks empty.
std::string refusedPortLine(const std::string& refusal, std::int64_t configured, std::int64_t port,
                            bool keptStorage) {
  std::string line = refusal + "; serving on port " + std::to_string(port) + " instead";
  if (keptStorage)
    line += ": the page's storage belongs to its origin, port included, so what it kept on port " +
            std::to_string(configured) + " looks empty until a start gets that port again";
  return line;
}

}  // namespace

std::string GetBokanPath() {
  const std::string current = platform::CurrentDirectory();
  if (platform::Exists(platform::JoinPath({current, "webapp"}))) return current;
  const std::string executableDir = platform::DirectoryPart(platform::ExecutablePath());
  if (platform::Exists(executableDir)) return executableDir;
  return kLastResortBokanPath;
}

std::string MissingWebappLine() {
  const std::string current = platform::JoinPath({platform::CurrentDirectory(), "webapp"});
  const std::string beside =
      platform::JoinPath({platform::DirectoryPart(platform::ExecutablePath()), "webapp"});
  if (platform::Exists(current) || platform::Exists(beside)) return {};
  return "no webapp folder: looked in the current directory (" + current +
         ") and beside the program (" + beside + ")";
}

platform::Listener checkPort(IndexInfo& info) {
  std::string refusal;
  const std::int64_t configured = info.Port;
  if (info.Port > 0) {
    platform::Result<platform::Listener> listener =
        platform::ListenTcp("127.0.0.1:" + std::to_string(info.Port));
    if (listener) {
      platform::PrintOut("Server Addr: " + listener->LocalAddress() + "\n");
      return std::move(*listener);
    }
    refusal = listener.error().Message();
    info.Port = 0;
  }
  platform::Result<platform::Listener> listener = platform::ListenTcp("127.0.0.1:0");
  if (!listener) platform::FatalStop(listener.error().Message());
  const std::string address = listener->LocalAddress();
  const size_t colon = address.find(':');
  std::int64_t port = 0;
  const char* first = address.data() + (colon == std::string::npos ? address.size() : colon + 1);
  const char* last = address.data() + address.size();
  const auto [end, ec] = std::from_chars(first, last, port);
  if (colon == std::string::npos || ec != std::errc() || end != last || first == last)
    // Worded as the launcher has always worded it, in the style of the runtime it first ran on:
    // whoever watches its log for this failure keeps finding it.
    platform::FatalStop("strconv.Atoi: parsing \"" + address + "\": invalid syntax");
  info.Port = port;
  if (!refusal.empty())
    platform::LogLine(refusedPortLine(refusal, configured, port, info.KeepBrowserData));
  return std::move(*listener);
}

void indexErrorHandler(http::Response& response, const http::Request&) {
  response.status = 404;
  response.Set("Content-Type", "text/html; charset=utf8");
  response.SetText(std::string(kNotFoundPage));
}

http::Router MakeRoutes(std::shared_ptr<const http::FileSource> source) {
  http::Router router;
  router.Register("/", indexErrorHandler);
  router.Register(
      "/webapp/",
      [source](http::Response& response, const http::Request& request) {
        webappHandler(*source, response, request);
      },
      [source](const http::Request& request) {
        return source->MayBlock(source->PathOf(request.path));
      });
  router.Register("/api", apiHandler, true);
  return router;
}

http::Router MakeRoutes(const std::string& root) {
  return MakeRoutes(std::make_shared<http::FolderSource>(root));
}

void StartServer(const IndexInfo& info, platform::Listener listener, http::RequestHold* hold,
                 std::shared_ptr<const http::FileSource> application) {
  const http::Router router =
      application ? MakeRoutes(std::move(application)) : MakeRoutes(GetBokanPath());
  const std::string address = "127.0.0.1:" + std::to_string(info.Port);
  // The line follows the listen, so a client that reads it can connect at once.
  platform::Result<platform::Listener> listening =
      listener ? platform::Result<platform::Listener>(std::move(listener))
               : platform::ListenTcp(address);
  platform::PrintOut("[Server] http://" + address + "\n");
  if (!listening) platform::FatalStop(listening.error().Message());
  const platform::Failure failure = http::Serve(
      std::move(*listening), router, std::max(1u, std::thread::hardware_concurrency()), {},
      [&router](const http::Request& request) { return router.MayBlock(request); }, hold);
  platform::FatalStop(failure.Message());
}
