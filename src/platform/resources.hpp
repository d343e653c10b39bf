// A Windows program's resources (its icons and version), as packing writes them into a copy of
// this launcher.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace platform {

// A resource of a Windows program: its type and numeric id (RT_ICON is 3, RT_GROUP_ICON 14,
// RT_VERSION 16) and its bytes.
struct ProgramResource {
  std::uint16_t type = 0;
  std::uint16_t id = 0;
  std::string data;
};
// The bytes of a Windows program (a copy of this launcher's) with every resource of each type
// given replaced by the ones given. Only Windows can write them.
Result<std::string> ReplaceProgramResources(std::string program,
                                            const std::vector<ProgramResource>& resources);

}  // namespace platform
