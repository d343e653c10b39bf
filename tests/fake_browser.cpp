// A scripted stand-in for a Chromium-family browser, for what a real one will not do on demand.
//
// FAKE_BROWSER_ARGS: a file that receives the arguments, one per line.
// FAKE_BROWSER_READY: a file created once the launcher has opened its window (at its first
// binding). FAKE_BROWSER_MODE:
//   hold (default)   answers the protocol and stays until its connection closes or it is ended
//   exit-early       writes some lines and exits before announcing its DevTools endpoint
//   attach-error     answers the attach with a protocol error
//   command-error    answers "Runtime.enable" with a protocol error
//   close-window     after opening, logs a console message and then reports the page gone
#include <signal.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kPageTarget = "PAGE-TARGET-1";
constexpr const char* kSession = "SESSION-1";

std::string mode() {
  const char* value = std::getenv("FAKE_BROWSER_MODE");
  return value ? value : "hold";
}

void send(beast::websocket::stream<tcp::socket>& ws, const json::value& message) {
  ws.text(true);
  ws.write(asio::buffer(json::serialize(message)));
}

json::object fromPage(const json::value& inner) {
  return {
      {"method", "Target.receivedMessageFromTarget"},
      {"params",
       {{"sessionId", kSession}, {"message", json::serialize(inner)}, {"targetId", kPageTarget}}}};
}

// Answers one page-session command; true when the window has just been reported.
bool answerPageCommand(beast::websocket::stream<tcp::socket>& ws, const json::object& inner) {
  const std::int64_t id = inner.at("id").as_int64();
  const std::string method(inner.at("method").as_string());
  if (mode() == "command-error" && method == "Runtime.enable") {
    send(ws, fromPage({{"id", id}, {"error", {{"code", -32000}, {"message", "enable refused"}}}}));
    return false;
  }
  // The launcher binds its functions only once the window is open.
  if (method == "Runtime.addBinding") {
    if (const char* ready = std::getenv("FAKE_BROWSER_READY")) std::ofstream{ready};
  }
  if (method == "Browser.getWindowForTarget") {
    send(ws, fromPage({{"id", id},
                       {"result",
                        {{"windowId", 7},
                         {"bounds",
                          {{"left", 0},
                           {"top", 0},
                           {"width", 800},
                           {"height", 600},
                           {"windowState", "normal"}}}}}}));
    return true;
  }
  send(ws, fromPage({{"id", id}, {"result", json::object{}}}));
  return false;
}

void speak(tcp::socket socket) {
  // Refuse a handshake that names an origin, as Chromium does unless told to allow it.
  beast::flat_buffer buffer;
  beast::http::request<beast::http::string_body> upgrade;
  beast::http::read(socket, buffer, upgrade);
  if (upgrade.count(beast::http::field::origin)) {
    beast::http::response<beast::http::string_body> refusal{beast::http::status::forbidden, 11};
    refusal.body() = "origin not allowed";
    refusal.prepare_payload();
    beast::http::write(socket, refusal);
    std::exit(4);
  }
  beast::websocket::stream<tcp::socket> ws(std::move(socket));
  ws.accept(upgrade);
  for (;;) {
    beast::flat_buffer frame;
    beast::error_code ec;
    ws.read(frame, ec);
    if (ec) std::exit(0);
    const json::object message = json::parse(beast::buffers_to_string(frame.data())).as_object();
    const std::int64_t id = message.at("id").as_int64();
    const std::string method(message.at("method").as_string());
    if (method == "Target.setDiscoverTargets") {
      send(ws, {{"method", "Target.targetCreated"},
                {"params", {{"targetInfo", {{"targetId", "BROWSER"}, {"type", "browser"}}}}}});
      send(ws, {{"method", "Target.targetCreated"},
                {"params", {{"targetInfo", {{"targetId", kPageTarget}, {"type", "page"}}}}}});
      send(ws, {{"id", id}, {"result", json::object{}}});
    } else if (method == "Target.attachToTarget") {
      if (mode() == "attach-error")
        send(ws,
             {{"id", id}, {"error", {{"code", -32602}, {"message", "No target with given id"}}}});
      else
        send(ws, {{"id", id}, {"result", {{"sessionId", kSession}}}});
    } else if (method == "Target.sendMessageToTarget") {
      const json::object inner =
          json::parse(message.at("params").at("message").as_string()).as_object();
      send(ws, {{"id", id}, {"result", json::object{}}});
      if (answerPageCommand(ws, inner) && mode() == "close-window") {
        send(ws, fromPage({{"method", "Runtime.consoleAPICalled"},
                           {"params",
                            {{"type", "log"},
                             {"args", {{{"type", "string"}, {"value", "fake page"}}}}}}}));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        send(ws, {{"method", "Target.targetDestroyed"}, {"params", {{"targetId", kPageTarget}}}});
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* argsFile = std::getenv("FAKE_BROWSER_ARGS")) {
    std::ofstream out(argsFile);
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  }
  ::signal(SIGTERM, [](int) { std::_Exit(0); });
  std::cerr << "[fake] starting\n" << std::flush;
  if (mode() == "exit-early") {
    std::cerr << "[fake] cannot start\n" << std::flush;
    return 3;
  }
  asio::io_context context;
  tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  std::cerr << "\nDevTools listening on ws://127.0.0.1:" << acceptor.local_endpoint().port()
            << "/devtools/browser/fake\r\n"
            << std::flush;
  speak(acceptor.accept());
}
