// A program's resources on Windows: written through the system's own resource updater, on a
// copy of the program in the temporary directory.
#include <windows.h>

#include <map>
#include <utility>
#include <vector>

#include "platform/backend.hpp"
#include "platform/platform.hpp"
#include "platform/win32_internal.hpp"

namespace platform {
namespace {

using NamedLanguage = std::pair<std::uint16_t, WORD>;

BOOL CALLBACK addLanguage(HMODULE, LPCWSTR, LPCWSTR name, WORD language, LONG_PTR found) {
  reinterpret_cast<std::vector<NamedLanguage>*>(found)->emplace_back(
      static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(name)), language);
  return TRUE;
}

BOOL CALLBACK addName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR found) {
  if (IS_INTRESOURCE(name)) ::EnumResourceLanguagesW(module, type, name, addLanguage, found);
  return TRUE;
}

// The resources of a type in this running program, by numeric id and language.
std::vector<NamedLanguage> resourcesOfThisProgram(std::uint16_t type) {
  std::vector<NamedLanguage> found;
  ::EnumResourceNamesW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(type), addName,
                       reinterpret_cast<LONG_PTR>(&found));
  return found;
}

// Removes this program's resources of the types given and writes the new ones in the language the
// removed ones had (a system that keeps a resource it was asked to remove then has it replaced),
// else in the neutral language.
bool update(HANDLE updater, const std::vector<ProgramResource>& resources) {
  std::map<std::uint16_t, WORD> languages;
  for (const ProgramResource& resource : resources) {
    if (languages.contains(resource.type)) continue;
    languages[resource.type] = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
    for (const auto& [id, language] : resourcesOfThisProgram(resource.type)) {
      languages[resource.type] = language;
      if (!::UpdateResourceW(updater, MAKEINTRESOURCEW(resource.type), MAKEINTRESOURCEW(id),
                             language, nullptr, 0))
        return false;
    }
  }
  for (const ProgramResource& resource : resources)
    if (!::UpdateResourceW(updater, MAKEINTRESOURCEW(resource.type), MAKEINTRESOURCEW(resource.id),
                           languages[resource.type], const_cast<char*>(resource.data.data()),
                           static_cast<DWORD>(resource.data.size())))
      return false;
  return true;
}

}  // namespace

Result<std::string> ReplaceProgramResources(std::string program,
                                            const std::vector<ProgramResource>& resources) {
  const std::string path =
      JoinPath({TemporaryDirectory(), "velmora-program-" + UniqueSuffix() + ".exe"});
  FileHandle file(CreateNewFile(path, Access::Executable));
  if (!file) return LastFileFailure("open", path);
  const bool written = WriteAllAt(file.get(), program, 0);
  Result<std::string> updated = written ? Result<std::string>() : LastFileFailure("write", path);
  file.Reset();
  if (written) {
    const HANDLE updater = ::BeginUpdateResourceW(Wide(path).c_str(), FALSE);
    const bool done = updater && update(updater, resources);
    if (!done) updated = LastSystemFailure("update resources of " + path);
    if (updater && !::EndUpdateResourceW(updater, !done) && done)
      updated = LastSystemFailure("update resources of " + path);
    if (done && updated) updated = ReadFileWhole(path);
  }
  RemoveFile(path);
  return updated;
}

}  // namespace platform
