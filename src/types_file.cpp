#include "types_file.hpp"

#include "platform/platform.hpp"

int WriteTypesFile(const std::string& directory) {
  const std::string path = platform::JoinPath({directory, std::string(kTypesFileName)});
  platform::Result<> written = platform::CreateDirectories(directory);
  if (written) written = platform::ReplaceFile(path, TypesFile(), ".velmora-types-");
  if (!written) {
    platform::PrintError("velmora --types: " + written.error().Message() + "\n");
    return 1;
  }
  platform::PrintOut("wrote " + path + "\n");
  return 0;
}
