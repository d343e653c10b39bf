// The launcher: reads the web application's settings, serves it on 127.0.0.1, shows it in an app
// window, and exits when the window has closed. With --pack it writes a copy of itself with a web
// application inside instead, which then serves that application wherever it is started; with
// --types the declarations of the page's functions for an editor.
#include <memory>
#include <span>
#include <sstream>

#include "archive/program_mark.hpp"
#include "command_line.hpp"
#include "dev_mode.hpp"
#include "index_info.hpp"
#include "kiroapi.hpp"
#include "launcher_version.hpp"
#include "packing/pack.hpp"
#include "packing/packed_application.hpp"
#include "platform/platform.hpp"
#include "server.hpp"
#include "store/window_record.hpp"
#include "types_file.hpp"
#include "view.hpp"

namespace {

// The application as one instance knows it: its stored data, whose browser profile two launchers
// cannot share, made absolute where it lies under the current directory.
std::string instanceKey(const IndexInfo& info) {
  const std::string dir = UserDirOf(info.AppId);
  const bool absolute = dir.starts_with('/') || dir.starts_with('\\') ||
                        (platform::kWindows && dir.size() > 1 && dir[1] == ':');
  return absolute ? dir : platform::JoinPath({platform::CurrentDirectory(), dir});
}

// Whether a program file is a launcher: it holds the mark a launcher's program carries, packed or
// not, within the part where a launcher's program lies.
bool isLauncherProgram(const std::string& path) {
  constexpr std::size_t kLauncherPart = 64 << 20;
  const platform::Result<platform::OpenedFile> file = platform::OpenForReading(path);
  return file && archive::FindMark(platform::ReadAt(file->handle, kLauncherPart, 0)).has_value();
}

// Under singleInstance a later start brings the running launcher's window forward and ends here,
// before it takes a port or prints anything else. The channel it keeps otherwise hears later
// starts; without one (it cannot be made the user's alone, or the running launcher hangs) this
// start runs side by side with any other.
std::unique_ptr<platform::InstanceChannel> claimInstance(const IndexInfo& info) {
  platform::Result<platform::InstanceClaim> claim =
      platform::ClaimInstance(instanceKey(info), isLauncherProgram);
  if (!claim) {
    platform::LogLine("single instance: " + claim.error().Message() + "; starting all the same");
    return nullptr;
  }
  if (claim->answeredBy != 0) {
    platform::PrintOut("already running as process " + std::to_string(claim->answeredBy) +
                       ", which brings its window to the front\n");
    platform::EndProcess(0);
  }
  if (!claim->channel)
    platform::LogLine("single instance: the running launcher does not answer; starting another");
  return std::move(claim->channel);
}

const IndexInfo& ReadIndexJson(platform::Listener& listener, const http::ArchiveSource* packed,
                               std::unique_ptr<platform::InstanceChannel>& instance,
                               std::optional<WindowRecord>& place) {
  // Without its settings file the application runs on the defaults. A mistake in the file costs
  // the author settings, the application id among them (and with it the saved texts): it is told.
  const SettingsRead settings =
      LoadSettings(platform::JoinPath({GetBokanPath(), "webapp"}), packed,
                   [](const std::string& complaint) { platform::LogLine(complaint); });
  static IndexInfo info = settings.info;  // lives for the rest of the process behind GlobalInfo
  if (info.OneInstance()) instance = claimInstance(info);
  // The size the window opens at: where it is remembered, the kept one.
  if (info.RememberWindow) place = LoadWindowRecord(info.AppId);
  if (settings.found)
    platform::PrintOut("size=" + std::to_string(place ? place->normal.width : info.Width) + "," +
                       std::to_string(place ? place->normal.height : info.Height) + "\n");
  listener = checkPort(info);
  GlobalInfo = &info;
  return info;
}

// Packs the folder into the program, its settings checked first.
int pack(std::span<const std::string> operands) {
  const std::string& folder = operands[0];
  const platform::Result<IndexInfo> settings =
      CheckSettingsToPack(folder, [](const std::string& told) {
        platform::PrintError("velmora --pack: warning: " + told + "\n");
      });
  if (!settings) {
    std::istringstream lines(settings.error().Message());
    for (std::string line; std::getline(lines, line);)
      platform::PrintError("velmora --pack: " + line + "\n");
    return 1;
  }
  return PackApplication(folder, operands[1], {settings->Title, settings->Version, settings->Icon});
}

// The options, read before the application starts; the status to exit with when one ends the
// process. A packed program calls itself by its file name and tells its application's title and
// version; the launcher calls itself velmora. Development mode, when asked for, goes to dev: a
// packed program runs as it always does, and a development server's address that is not this
// machine's own ends the start with status 2.
std::optional<int> actOnOptions(const std::vector<std::string>& arguments,
                                const http::ArchiveSource* packed, DevMode& dev) {
  if (arguments.size() < 2) return std::nullopt;
  platform::UseStartingConsole();
  const IndexInfo application =
      packed ? LoadSettings({}, packed, [](const std::string&) {}).info : IndexInfo();
  const std::string program =
      packed ? platform::FileNamePart(platform::ExecutablePath()) : "velmora";
  std::string usage;
  const CommandOption options[] = {
      {"--pack", "FOLDER PROGRAM",
       "write PROGRAM: this launcher with the web application\n"
       "in FOLDER inside, which it serves wherever it runs",
       [](std::span<const std::string> operands) { return std::optional<int>(pack(operands)); }},
      {"--dev", "[ADDRESS]",
       "development: reload the windows when a file of the\n"
       "webapp folder changes, show the pages' errors in them;\n"
       "with ADDRESS, open a development server on this\n"
       "machine (http://localhost:5173/) instead",
       [&](std::span<const std::string> operands) -> std::optional<int> {
         if (packed) {
           platform::LogLine("--dev is ignored: a packed program serves the application inside it");
           return std::nullopt;
         }
         dev.on = true;
         if (operands.empty()) return std::nullopt;
         platform::Result<std::string> server = DevServerAddress(operands[0]);
         if (!server) {
           platform::PrintError(server.error().Message() + "\n");
           return 2;
         }
         dev.server = std::move(*server);
         return std::nullopt;
       }},
      {"--types", "DIR",
       "write velmora.d.ts into DIR: the page's functions,\ndeclared for an editor",
       [](std::span<const std::string> operands) {
         return std::optional<int>(WriteTypesFile(operands[0]));
       }},
      {"--version", "", packed ? "the application's version" : "the launcher's version",
       [&](std::span<const std::string>) {
         std::string line = "Velmora " + std::string(kLauncherVersion);
         if (packed)
           line = application.Title + (application.Version.empty() ? "" : " ") +
                  application.Version + " (" + line + ")";
         platform::PrintOut(line + "\n");
         return std::optional<int>(0);
       }},
      {"--help", "", "this text",
       [&](std::span<const std::string>) {
         platform::PrintOut(usage);
         return std::optional<int>(0);
       }},
  };
  usage = UsageText(program,
                    packed ? "start " + application.Title
                           : std::string("serve the webapp folder in an app window"),
                    options);
  return ActOnArguments(std::span(arguments).subspan(1), options, [&](std::string_view why) {
    platform::PrintError(program + ": " + std::string(why) + "\n" + usage);
  });
}

}  // namespace

int main(int argc, char** argv) {
  static const std::shared_ptr<const http::ArchiveSource> packed = OpenPackedApplication();
  DevMode dev;
  if (const std::optional<int> status =
          actOnOptions(platform::ProgramArguments(argc, argv), packed.get(), dev))
    platform::EndProcess(*status);
  platform::WatchInterrupts();
  platform::GiveLargeBlocksBackWhenFreed();
  if (!packed)
    if (const std::string missing = MissingWebappLine(); !missing.empty())
      platform::LogLine(missing);
  platform::Listener listener;
  std::unique_ptr<platform::InstanceChannel> instance;
  std::optional<WindowRecord> place;
  static const IndexInfo& info = ReadIndexJson(listener, packed.get(), instance, place);
  // The start page waits in the server until the window has bound the page's functions.
  static http::RequestHold startPage;
  // The server serves until the process ends: it holds only the settings, the hold and the packed
  // application, which live as long.
  platform::StartThread([listener = std::move(listener)]() mutable {
    StartServer(info, std::move(listener), &startPage, packed);
  });
  ShowBrowser(info, startPage, place, instance.get(), dev);
  // The server and every other task end with the process; nothing is torn down under them.
  platform::EndProcess(0);
}
