// The launcher: reads the web application's settings, serves it on 127.0.0.1, shows it in an app
// window, and exits when the window has closed.
#include <thread>

#include "index_info.hpp"
#include "platform/platform.hpp"
#include "server.hpp"
#include "view.hpp"

namespace {

IndexInfo ReadIndexJson(platform::Listener& listener) {
  static IndexInfo info;  // lives for the rest of the process behind GlobalInfo
  const std::string bokan = GetBokanPath();
  // Without its settings file the application runs on the defaults.
  const platform::Result<std::string> settings =
      platform::ReadFileWhole(platform::JoinPath({bokan, "webapp", "index.json"}));
  if (settings) {
    ApplyIndexJson(info, *settings);
    platform::PrintOut("size=" + std::to_string(info.Width) + "," + std::to_string(info.Height) +
                       "\n");
  }
  listener = checkPort(info);
  GlobalInfo = &info;
  return info;
}

}  // namespace

int main() {
  platform::WatchInterrupts();
  // Programs the page starts may leave others behind; they come to this process, which ends them
  // with the window.
  platform::AdoptOrphanedPrograms();
  platform::Listener listener;
  static IndexInfo info = ReadIndexJson(listener);
  // The server serves until the process ends: it holds only the settings, which live as long.
  std::thread(StartServer, std::cref(info), std::move(listener)).detach();
  ShowBrowser(info);
  // The server and every other task end with the process; nothing is torn down under them.
  platform::EndProcess(0);
}
