/*
 * Registers three listeners on one page session, which share no state beyond the event each is
 * handed.
 */
#include "windowshell/page_wiring.hpp"

namespace windowshell {

void WirePage(const std::shared_ptr<DevToolsSession>& page, std::shared_ptr<PageBridge> bridge,
              std::weak_ptr<OtherWindows> others, PageLogging logging) {
  page->OnPageEvent(PageConsoleLogger(page, std::move(logging)));
  // The listener owns a share of the bridge, so the bridge lives at least as long as the listener
  // does.
  page->OnPageEvent(
      [bridge = std::move(bridge)](const std::string& method, const boost::json::object& params,
                                   const std::string&) { bridge->OnPageEvent(method, params); });
  page->OnPageEvent(
      [others = std::move(others), targetId = page->TargetId()](
          const std::string& method, const boost::json::object& params, const std::string&) {
        // The weak pointer keeps nothing alive; once it has expired, the event is dropped.
        if (const auto windows = others.lock()) windows->OnAppPageEvent(targetId, method, params);
      });
}

}  // namespace windowshell
