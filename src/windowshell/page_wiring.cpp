#include "windowshell/page_wiring.hpp"

namespace windowshell {

void WirePage(DevToolsSession& page, std::shared_ptr<PageBridge> bridge,
              std::weak_ptr<OtherWindows> others) {
  page.OnPageEvent([sessionId = page.SessionId()](
                       const std::string& method, const boost::json::object&,
                       const std::string& text) { LogPageConsole(method, text, sessionId); });
  page.OnPageEvent(
      [bridge = std::move(bridge)](const std::string& method, const boost::json::object& params,
                                   const std::string&) { bridge->OnPageEvent(method, params); });
  page.OnPageEvent(
      [others = std::move(others), targetId = page.TargetId()](
          const std::string& method, const boost::json::object& params, const std::string&) {
        if (const auto windows = others.lock()) windows->OnAppPageEvent(targetId, method, params);
      });
}

}  // namespace windowshell
