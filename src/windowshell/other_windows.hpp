// The browser's pages besides the first window: the application's other app windows, each with a
// page bridge of its own, and the windows a page asks for (a link with a target, window.open), sent
// where their address belongs: an address of the application opens as another app window, a web
// address elsewhere in the user's default browser. Another app window opens down and to the right
// of the window it came from (CascadeFrom).
//
// Threads: the session's reading thread hands it the browser's events and, when idle, asks it to
// send replies; a thread per app window being set up places it and waits for its readiness, a
// thread per app window asked for starts it, and one thread at a time runs the desktop's opener;
// the window's holder calls FinishCalls at the close. One lock, lock_, guards the pages and the
// pausing of requests; it is held for a single lookup, insertion or removal and for the
// browser-level commands that go with it, never for a reply.
#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "common/thread_annotations.hpp"
#include "windowshell/devtools_session.hpp"
#include "windowshell/page_bridge.hpp"
#include "windowshell/window_cascade.hpp"

namespace windowshell {

// "scheme://host:port" of an address; empty when it has no scheme.
std::string OriginOf(const std::string& address);

// How an app window's page is told about: the address its files lie under, and, in development,
// its errors shown in the page as well and its loads never taken from the browser's cache.
struct PageLogging {
  std::string base;
  bool dev = false;
};

// Logs an app window's console output as the protocol message, without the id of the page session
// it came through, and its uncaught exceptions, unhandled rejections and failed loads as their
// author reads them (page_errors.hpp); in development those show in the page's overlay too.
void LogPageConsole(DevToolsSession& page, const std::string& method,
                    const boost::json::object& params, const std::string& text,
                    const PageLogging& logging);
// The page's handler that does so; it holds the page's session weakly.
DevToolsSession::PageEventHandler PageConsoleLogger(const std::shared_ptr<DevToolsSession>& page,
                                                    PageLogging logging);

// A page may open windows only from a frame of the application's origin and only on a user
// gesture. Other app windows open or opening at once, at most; one asked for beyond is refused.
constexpr std::size_t kMaxAppWindows = 8;
// Outside addresses go to the desktop one at a time; so many wait at most, the rest are dropped.
constexpr std::size_t kMaxWaitingAddresses = 8;
// The window openings a page has announced and no window has taken yet, kept per page at most,
// and the characters of each one's address kept (enough for its scheme and origin, and to log).
constexpr std::size_t kMaxAnnouncedOpenings = 4096;
constexpr std::size_t kAnnouncedAddressChars = 1024;

class OtherWindows : public std::enable_shared_from_this<OtherWindows> {
 public:
  // How another app window of the running browser is started.
  struct Launch {
    std::string browser;  // the browser's program
    std::string profile;  // the running browser's profile
    std::string origin;   // the application's origin
    bool noSandbox = false;
    PageLogging logging;
  };
  // The first window's session, on the browser's channel, and its bridge, whose functions every
  // other app window gets.
  OtherWindows(std::shared_ptr<DevToolsSession> session, std::shared_ptr<PageBridge> firstBridge,
               Launch launch);
  OtherWindows(const OtherWindows&) = delete;
  OtherWindows& operator=(const OtherWindows&) = delete;

  // From now on every new page of the browser waits to run until it has been looked at.
  void Watch();
  // The browser's events about pages other than the first window.
  void OnPageAttached(const boost::json::object& params);
  void OnRequestPaused(const boost::json::object& params);
  void OnPageGone(const std::string& targetId);
  // The events of an app window's page (the first window's too): its frames' origins, and the
  // windows it is about to open with whether a user gesture opened them.
  void OnAppPageEvent(const std::string& targetId, const std::string& method,
                      const boost::json::object& params);
  // Sends the replies that are ready, of every other window.
  void SendReplies();
  // Loads every other app window's page again, past the browser's cache.
  void ReloadAll();
  // Lets calls under way in every other window finish, within the patience; the pages are
  // forgotten.
  void FinishCalls(std::chrono::milliseconds patience);

 private:
  struct Page {
    std::shared_ptr<DevToolsSession> session;
    std::shared_ptr<PageBridge> bridge;  // an app window's; none for a window sent elsewhere
    bool ready = false;                  // its functions are in place
    std::string heldRequest;             // its first request, paused until it is ready
  };

  // What a page announced of a window it opens, taken by the window when it attaches.
  struct Opening {
    std::string address;
    bool userGesture = false;
    AskedSize size;
  };
  // Where another app window comes from: the target id of the page that asked for it, and the
  // size that page asked for.
  struct Opener {
    std::string targetId;
    AskedSize size;
    bool operator==(const Opener&) const = default;
  };

  // The reason a window a page opened may not open, or empty when it may; then the size it was
  // asked at.
  std::string refusalOf(const boost::json::object& info, AskedSize& size) REQUIRES(lock_);
  // An app window is given the functions before its first document runs; one asked for is first
  // placed beside its opener's window.
  void setUpAppWindow(const std::shared_ptr<DevToolsSession>& page);
  void placeBeside(const std::shared_ptr<DevToolsSession>& page, const Opener& opener);
  void onAppWindowReady(const std::string& targetId);
  // A window a page asked for is closed at its first request, whose address is handed on.
  void sendElsewhere(const std::shared_ptr<DevToolsSession>& page, Opener opener);
  // The application's own address opens as another app window, within kMaxAppWindows; a web
  // address in the user's default browser, through the bounded queue; any other is refused with a
  // log line. Called on the reading thread, it starts what waits on threads of their own.
  void openAddress(const std::string& address, const Opener& opener);
  // Queues a web address for the desktop's opener; the first thread to queue one runs the queue.
  void openOutside(const std::string& address);
  void openAppWindow(const std::string& address, const Opener& opener);
  // While an app window opens or is being set up, the browser pauses every page's document
  // request: the new window's first waits until the window is ready, every other goes on at once.
  void updatePausing() REQUIRES(lock_);
  std::vector<std::shared_ptr<PageBridge>> bridges();

  const std::shared_ptr<DevToolsSession> session_;
  const std::shared_ptr<PageBridge> firstBridge_;
  const Launch launch_;

  common::Mutex lock_;
  std::map<std::string, Page> pages_ GUARDED_BY(lock_);  // by target id
  // The openers of the app windows asked for and not yet attached, oldest first.
  std::deque<Opener> opening_ GUARDED_BY(lock_);
  bool pausing_ GUARDED_BY(lock_) = false;  // browser-level request pausing is on
  // The origin of each frame of the app windows' pages, by frame id.
  struct Frame {
    std::string origin;
    std::string page;  // the target id of its page
  };
  std::map<std::string, Frame> frameOrigins_ GUARDED_BY(lock_);
  // The openings each app window's page announced, oldest first, by its target id.
  std::map<std::string, std::deque<Opening>> openings_ GUARDED_BY(lock_);
  std::deque<std::string> outside_ GUARDED_BY(lock_);  // web addresses waiting for the opener
  bool openingOutside_ GUARDED_BY(lock_) = false;      // a thread runs the opener
};

}  // namespace windowshell
