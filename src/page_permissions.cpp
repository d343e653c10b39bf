#include "page_permissions.hpp"

#include "index_info.hpp"
#include "platform/allow_lists.hpp"
#include "platform/platform.hpp"
#include "platform/program_run.hpp"

bool PageMayStart(const std::string& given, const std::string& found) {
  if (!GlobalInfo || !GlobalInfo->Programs) return true;
  // The path as the system reaches it, so that no spelling of it reaches past an entry.
  const std::string resolved = platform::ResolvedProgramPath(found);
  if (!resolved.empty() && platform::ProgramAllowed(*GlobalInfo->Programs, given, resolved,
                                                    platform::kWindowsFileNames))
    return true;
  platform::LogLine("refused to start " + given + " (" + (resolved.empty() ? found : resolved) +
                    "): not among the programs this application may run");
  return false;
}

bool PageMayUseVariable(std::string_view name) {
  return !GlobalInfo || !GlobalInfo->Environment ||
         platform::VariableAllowed(*GlobalInfo->Environment, name, platform::kWindows);
}
