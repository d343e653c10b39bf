// An app window: a Chromium-family browser started as a chromeless window and driven over the
// DevTools Protocol through a session attached to its page.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "windowshell/browser.hpp"
#include "windowshell/page_scripts.hpp"
#include "windowshell/protocol.hpp"
#include "windowshell/start_page_gate.hpp"
#include "windowshell/window_place.hpp"

namespace windowshell {

class BrowserProcess;
class DevToolsSession;
class OtherWindows;
class PageBridge;
class WindowPlacer;
class WindowShell;

struct OpenResult {
  platform::Result<std::unique_ptr<WindowShell>> window;
  bool interrupted = false;  // when a stop request ended the opening
};

struct WindowOptions {
  // The browser's profile: empty for a new temporary directory, removed again by CloseWindow;
  // otherwise the application's own directory, made when missing and kept at the close.
  std::string profile;
  // A place kept from an earlier start, taken again (state included) when enough of it lies on
  // the window's screen; otherwise the window opens at the given size in the middle of it.
  std::optional<WindowPlace> place;
  // Development: the pages' loads never come from the browser's cache, and their errors show in
  // the page as well as in the log.
  bool dev = false;
  // For an address whose answer no hold keeps back (a development server's): the launcher's own
  // held address the window opens on instead, to go from there to the address when the start page
  // is released. Empty: the window opens on the address itself.
  std::string heldStart;
};

// Opens an app window of the size on the address, over a DevTools channel that only this process
// holds, with the profile the options name. Calls from the page are
// accepted only from script contexts whose origin is the address's own. A stop request while it
// opens ends the browser and removes a temporary profile. The window class names the application's
// windows to the desktop, where the system has such a name.
//
// The address's answer waits behind the hold until ShowStartPage releases it, so that functions
// bound before reach the page's first script. It is released as well when a binding fails, when
// the opening fails, when the browser exits or is ended (a stop request, CloseWindow), and after
// kStartPageCap (logged: the page then runs without the functions in its first script).
OpenResult OpenAppWindow(const std::string& address, std::int64_t width, std::int64_t height,
                         const std::string& windowClass, std::shared_ptr<StartPageHold> startPage,
                         const WindowOptions& options = {});

// An open app window. It holds the owners of its parts, each of which threads of the window may
// share: the browser's process, the start page's gate, the page's session and bridge, the other
// windows, and the window's placer.
class WindowShell {
 public:
  struct Parts {
    std::shared_ptr<BrowserProcess> browser;
    std::shared_ptr<StartPageGate> startPage;
    std::shared_ptr<DevToolsSession> session;
    std::shared_ptr<PageBridge> bridge;
    std::shared_ptr<OtherWindows> others;
    std::shared_ptr<WindowPlacer> placer;
  };
  explicit WindowShell(Parts parts);
  ~WindowShell();
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  // Makes the native function callable from page script under the name, in the current document
  // and in every later one. Its calls run as the dispatch says.
  template <typename Returned, typename... Params>
  platform::Result<> BindFunction(const std::string& name, Returned (*function)(Params...),
                                  CallDispatch dispatch = CallDispatch::Blocking) {
    return bindAdapter(name, MakeCallAdapter(function), dispatch);
  }

  // As BindFunction, for an adapter whose calls tell their page of their progress before they
  // settle, with a script of the page's own run after the function's installer.
  platform::Result<> BindProgressingFunction(const std::string& name,
                                             ProgressingCallAdapter adapter, CallDispatch dispatch,
                                             std::string pageScript = {});

  // Releases the start page: every function bound before is in place when its first script runs.
  void ShowStartPage();

  // Sends a command through the page session and waits, without time-out, for its reply.
  Reply SendCommand(const std::string& method, const boost::json::value& params);

  // Waits until the browser process has exited and its exit has been collected.
  void Closed();

  // Ends the browser, waits for Closed, lets calls under way finish (a few seconds at most), and
  // removes the profile directory.
  platform::Result<> CloseWindow();

  // Brings the window in front of the others with the focus, restored first when minimized.
  platform::Result<> BringToFront();

  // From now on, asks the browser every half second where the window is, so that its place is
  // known after the user has closed it.
  void FollowPlace();
  // The last place seen: its normal area and its state (a minimized window keeps the state it had
  // before); absent before the first answer.
  std::optional<WindowPlace> LastPlace() const;

  // The system's id of the browser's process, whose windows are the application's.
  std::int64_t BrowserProcessId() const;

  // Ends the browser when called, from any thread, for as long as it is kept.
  std::function<void()> BrowserEnder() const;
  // Loads the page of every app window of the application again, past the browser's cache, when
  // called, from any thread, for as long as it is kept; nothing once the browser has gone.
  std::function<void()> Reloader() const;

 private:
  platform::Result<> bindAdapter(const std::string& name, CallAdapter adapter,
                                 CallDispatch dispatch);
  const std::shared_ptr<BrowserProcess> browser_;
  const std::shared_ptr<StartPageGate> startPage_;
  const std::shared_ptr<DevToolsSession> session_;
  const std::shared_ptr<PageBridge> bridge_;
  const std::shared_ptr<OtherWindows> others_;
  const std::shared_ptr<WindowPlacer> placer_;
};

}  // namespace windowshell
