// The server holding back one answer: the start page waits for the window while everything else is
// served.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "http/request_hold.hpp"
#include "http/server.hpp"
#include "platform/platform.hpp"
#include "support/http_client.hpp"
#include "support/pace.hpp"

namespace {

using namespace std::chrono_literals;

// A server of one event loop, so a held request that blocked its loop would hold up every other,
// answering each request with its own target.
class HeldServer {
 public:
  HeldServer() {
    platform::Result<platform::Listener> opened = platform::ListenTcp("127.0.0.1:0");
    EXPECT_TRUE(opened) << opened.error().Message();
    const std::string address = opened->LocalAddress();
    port_ = std::stoi(address.substr(address.find(':') + 1));
    // Serves for the rest of the test program, with its share of the hold.
    std::thread([listener = std::move(*opened), hold = hold_]() mutable {
      http::Serve(
          std::move(listener),
          [](http::Response& response, const http::Request& request) {
            response.SetText(std::string(request.Target()));
          },
          1, {}, {}, hold.get());
    }).detach();
  }
  int port() const { return port_; }
  http::RequestHold& hold() { return *hold_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Sends a request on a connection of its own; its answer, as it comes.
  std::future<HttpResponse> Ask(const std::string& method, const std::string& target,
                                const std::string& host) {
    return RequestInBackground(port_,
                               method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  }

 private:
  std::shared_ptr<http::RequestHold> hold_ = std::make_shared<http::RequestHold>();
  int port_ = 0;
};

}  // namespace

TEST(RequestHold, OnlyTheFirstGetOfTheAddressWaitsAndEverythingElseIsServedMeanwhile) {
  HeldServer server;
  const std::string page = "/webapp/index.html?time=67a1b2";
  server.hold().Arm("http://" + server.host() + page);

  // Near misses are answered at once and leave the hold in place.
  struct Miss {
    const char* method;
    std::string target, host;
  };
  for (const Miss& miss : {Miss{"GET", "/webapp/index.html?time=67a1b3", server.host()},
                           Miss{"GET", "/webapp/index.html", server.host()},
                           Miss{"GET", "/webapp/?time=67a1b2", server.host()},
                           Miss{"HEAD", page, server.host()}, Miss{"POST", page, server.host()},
                           Miss{"GET", page, "localhost:" + std::to_string(server.port())},
                           Miss{"GET", page, "127.0.0.1:1"}}) {
    auto answer = server.Ask(miss.method, miss.target, miss.host);
    ASSERT_EQ(answer.wait_for(Scaled(10s)), std::future_status::ready)
        << miss.method << miss.target;
    if (std::string(miss.method) == "GET") {
      EXPECT_EQ(answer.get().body, miss.target);
    }
  }

  // The first GET of the address waits.
  auto held = server.Ask("GET", page, server.host());
  // Other connections, a second request for the address among them, are served meanwhile.
  for (const std::string& target : {std::string("/other.js"), page}) {
    auto other = server.Ask("GET", target, server.host());
    ASSERT_EQ(other.wait_for(Scaled(10s)), std::future_status::ready) << target;
    EXPECT_EQ(other.get().body, target);
  }
  EXPECT_EQ(held.wait_for(300ms), std::future_status::timeout);

  server.hold().Release();
  ASSERT_EQ(held.wait_for(Scaled(10s)), std::future_status::ready);
  EXPECT_EQ(held.get().body, page);
  server.hold().Release();  // again: nothing more to let go
}

TEST(RequestHold, ARequestAfterTheReleaseIsAnsweredAtOnce) {
  HeldServer server;
  server.hold().Arm("http://" + server.host() + "/start?x=1#part");
  server.hold().Release();
  auto answer = server.Ask("GET", "/start?x=1", server.host());
  ASSERT_EQ(answer.wait_for(Scaled(10s)), std::future_status::ready);
  EXPECT_EQ(answer.get().body, "/start?x=1");
  // Armed again once released, it holds nothing.
  server.hold().Arm("http://" + server.host() + "/start?x=1");
  auto again = server.Ask("GET", "/start?x=1", server.host());
  ASSERT_EQ(again.wait_for(Scaled(10s)), std::future_status::ready);
  EXPECT_EQ(again.get().body, "/start?x=1");
}

TEST(RequestHold, TheFragmentIsNoPartOfTheRequestAndAHostMatchesInAnyCase) {
  HeldServer server;
  server.hold().Arm("http://" + server.host() + "/start?x=1#part");
  auto held = server.Ask("GET", "/start?x=1", server.host());
  EXPECT_EQ(held.wait_for(300ms), std::future_status::timeout);
  server.hold().Release();
  ASSERT_EQ(held.wait_for(Scaled(10s)), std::future_status::ready);

  HeldServer named;
  named.hold().Arm("http://LocalHost:" + std::to_string(named.port()) + "/");
  auto root = named.Ask("GET", "/", "localhost:" + std::to_string(named.port()));
  EXPECT_EQ(root.wait_for(300ms), std::future_status::timeout);
  named.hold().Release();
  ASSERT_EQ(root.wait_for(Scaled(10s)), std::future_status::ready);
}
