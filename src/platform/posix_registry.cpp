// POSIX keeps no registry of file types or program places of the system's own.
#include "platform/registry.hpp"

namespace platform {

std::vector<std::pair<std::string, std::string>> RegisteredContentTypes() {
  return {};
}

std::vector<std::string> RegisteredProgramPaths(const std::string&) {
  return {};
}

}  // namespace platform
