// A program's resources are Windows' own.
#include "platform/resources.hpp"

namespace platform {

Result<std::string> ReplaceProgramResources(std::string, const std::vector<ProgramResource>&) {
  return Failure("update resources", "only a Windows program has resources");
}

}  // namespace platform
