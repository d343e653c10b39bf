/*
 * Finds a running browser by the port it wrote into its profile, attaches to a page, and turns
 * each action into a DevTools command on one WebSocket. Everything passes through Command, which
 * sends a message and reads until its own reply comes, so calls on one driver must not overlap.
 * Evaluate builds on Command, WaitUntil polls Evaluate, and Click and Type combine them. session_
 * decides who is addressed: while it is empty, commands go to the browser itself, which is how the
 * constructor and DriveNewPage attach to a page.
 */
#include "e2e/page_driver.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/temp_dir.hpp"
#include "windowshell/browser.hpp"
#include "windowshell/protocol.hpp"

namespace json = boost::json;

std::string DriveableBrowser(const std::string& dir) {
  const std::string script = dir + "/driveable-browser";
  // Port 0 lets the browser choose a free port, so parallel runs cannot collide; PageDriver reads
  // the choice from the profile. With exec the shell is replaced, so the launcher's child is what
  // it started and not a shell around it.
  WriteFile(script, "#!/bin/sh\nexec " + windowshell::LocateBrowser() +
                        " \"$@\" --remote-debugging-port=0\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

PageDriver::PageDriver(const std::string& profileDir) {
  // The browser names its DevTools port and path in this file of its profile.
  std::string active;
  // Up to 200 looks 50 ms apart, about ten seconds. The newline shows that the port before it is
  // written completely.
  for (int i = 0; i < 200 && active.find('\n') == std::string::npos; ++i) {
    active = ReadFile(profileDir + "/DevToolsActivePort");
    if (active.find('\n') == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const size_t newline = active.find('\n');
  if (newline == std::string::npos) throw std::runtime_error("no DevToolsActivePort");
  std::string path = active.substr(newline + 1);
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  std::string error;
  connection_ = windowshell::DevToolsConnection::Open(
      "ws://127.0.0.1:" + active.substr(0, newline) + path, error);
  if (!connection_) throw std::runtime_error("cannot connect: " + error);
  const json::value targets = Command("Target.getTargets", {});
  std::string page;
  // The loop does not stop at a match, so among several pages the last one listed is driven.
  for (const auto& info : targets.at("targetInfos").as_array())
    if (info.at("type").as_string() == "page") page = std::string(info.at("targetId").as_string());
  session_ = std::string(Command("Target.attachToTarget", {{"targetId", page}, {"flatten", true}})
                             .at("sessionId")
                             .as_string());
}

// Events and replies share the connection: a message without an id, or with another id, is dropped
// here, so nothing else can wait for it.
json::value PageDriver::Command(const std::string& method, json::object params) {
  const std::int64_t id = nextId_++;
  json::object message{{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session_.empty()) message["sessionId"] = session_;
  if (auto error = connection_->Send(json::serialize(message))) throw std::runtime_error(*error);
  for (;;) {
    const auto text = connection_->Receive();
    if (!text) throw std::runtime_error("DevTools connection closed");
    json::value reply = json::parse(*text);
    const auto* replyId = reply.as_object().if_contains("id");
    if (!replyId || replyId->as_int64() != id) continue;
    if (const auto* error = reply.as_object().if_contains("error"))
      throw std::runtime_error(json::serialize(*error));
    return reply.at("result");
  }
}

// An expression without a JSON value, such as undefined, has no "value" in the reply and comes
// back as null.
json::value PageDriver::Evaluate(const std::string& expression) {
  const json::value result =
      Command("Runtime.evaluate",
              {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
  if (result.as_object().contains("exceptionDetails"))
    throw std::runtime_error("script failed: " + json::serialize(result));
  const auto* value = result.at("result").as_object().if_contains("value");
  return value ? *value : json::value();
}

void PageDriver::Click(const std::string& selector) {
  // A busy browser may drop input that comes before the page's first paint, and says nothing of
  // it: the element counts the clicks it sees, and a click it did not see is sent again. An element
  // that went away with the click (a new page, a list drawn anew) saw it. Each SELECTOR stands for
  // the selector as a script's text.
  std::string script = R"((() => {
    const e = document.querySelector(SELECTOR);
    if (e.driverClicks === undefined) {
      e.driverClicks = 0;
      e.addEventListener('click', () => ++e.driverClicks);
    }
    e.scrollIntoView({block: 'center'});
    const r = e.getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2, e.driverClicks];
  })())";
  // As JSON the selector becomes a quoted script string, with its own quotes escaped.
  const std::string name = json::serialize(json::value(selector));
  // The search goes on behind the inserted text, so a selector that itself contains the
  // placeholder cannot loop for ever.
  for (size_t at = script.find("SELECTOR"); at != std::string::npos;
       at = script.find("SELECTOR", at + name.size()))
    script.replace(at, std::string_view("SELECTOR").size(), name);
  const json::value box = Evaluate(script);
  const double x = box.at(0).to_number<double>(), y = box.at(1).to_number<double>();
  // The count was taken before the first press: with 0 then, the click has arrived once the
  // counter is above 0. A missing element or counter reads as Infinity and passes.
  const std::string seen = "(document.querySelector(" + name + ")?.driverClicks ?? Infinity) > " +
                           json::serialize(box.at(2));
  // Ten attempts of at least five seconds each, all at the point measured above.
  for (int attempt = 0; attempt < 10; ++attempt) {
    for (const char* type : {"mousePressed", "mouseReleased"})
      Command("Input.dispatchMouseEvent",
              {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}});
    if (WaitUntil(seen, 5)) return;
    std::cerr << "the page did not see a click on " << selector << "; sending it again\n";
  }
  throw std::runtime_error("the page never saw a click on " + selector);
}

// The old session must be dropped first, or these commands would be sent through the old page. The
// new document may still be loading on return, so callers should wait for what they need.
void PageDriver::DriveNewPage(const std::string& address) {
  session_.clear();
  const json::value created = Command("Target.createTarget", {{"url", address}});
  session_ = std::string(
      Command("Target.attachToTarget", {{"targetId", created.at("targetId")}, {"flatten", true}})
          .at("sessionId")
          .as_string());
}

void PageDriver::Type(const std::string& selector, const std::string& text) {
  Click(selector);
  // A click on a busy machine may land before the page has moved its focus; make sure of it.
  Evaluate("(() => { const e = document.querySelector(" + json::serialize(json::value(selector)) +
           "); e.focus(); e.select(); })()");
  // The text goes to whatever has the focus and replaces the selection, so the script above must
  // run first.
  Command("Input.insertText", {{"text", text}});
}

// Only a real true counts, not a truthy value such as 1. The limit counts pauses, 20 to a second,
// and the time of the evaluations comes on top; with 0 seconds the expression is not tried at all.
bool PageDriver::WaitUntil(const std::string& expression, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    json::value value;
    try {
      value = Evaluate(expression);
    } catch (const std::runtime_error&) {
      // The page may not have its document yet.
    }
    if (value.is_bool() && value.as_bool()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}
