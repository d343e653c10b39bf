#include "page_permissions.hpp"

#include <vector>

#include "index_info.hpp"
#include "platform/allow_lists.hpp"
#include "platform/platform.hpp"
#include "platform/program_run.hpp"

namespace {

bool isSeparator(char c) {
  return c == '/' || (platform::kWindows && c == '\\');
}

// The entries, each path's part before its first wildcard as the system resolves it, so that an
// entry names the files its author meant where folders are links (/bin to /usr/bin, say).
std::vector<std::string> resolvedEntries(const std::vector<std::string>& entries) {
  std::vector<std::string> resolved;
  for (const std::string& entry : entries) {
    const bool absolute =
        !entry.empty() &&
        (isSeparator(entry.front()) ||
         (platform::kWindows && entry.size() > 2 && entry[1] == ':' && isSeparator(entry[2])));
    if (!absolute) {
      resolved.push_back(entry);
      continue;
    }
    const std::size_t wildcard = entry.find_first_of("*?");
    std::size_t fixed = entry.size();
    if (wildcard != std::string::npos) {
      fixed = wildcard;
      while (fixed > 0 && !isSeparator(entry[fixed - 1])) --fixed;
    }
    const std::string start =
        fixed > 1 ? platform::ResolvedProgramPath(entry.substr(0, fixed)) : std::string();
    const bool joins = fixed < entry.size() && !start.empty() && !isSeparator(start.back());
    resolved.push_back(
        start.empty() ? entry : start + (joins ? entry.substr(fixed - 1) : entry.substr(fixed)));
  }
  return resolved;
}

}  // namespace

bool PageMayStart(const std::string& given, const std::string& found) {
  if (!GlobalInfo || !GlobalInfo->Programs) return true;
  // The path as the system reaches it, so that no spelling of it reaches past an entry.
  const std::string resolved = platform::ResolvedProgramPath(found);
  if (!resolved.empty() && platform::ProgramAllowed(resolvedEntries(*GlobalInfo->Programs), given,
                                                    resolved, platform::kWindowsFileNames))
    return true;
  platform::LogLine("refused to start " + given + " (" + (resolved.empty() ? found : resolved) +
                    "): not among the programs this application may run");
  return false;
}

bool PageMayUseVariable(std::string_view name) {
  return !GlobalInfo || !GlobalInfo->Environment ||
         platform::VariableAllowed(*GlobalInfo->Environment, name, platform::kWindows);
}
