// What the registry says of file types (under HKEY_CLASSES_ROOT) and of programs' places (App
// Paths).
#include <windows.h>

#include "platform/registry.hpp"
#include "platform/win32_text.hpp"

namespace platform {

// Both lookups read the registry afresh on each call and share no state. A key or value that
// cannot be read is passed over, so a failure shows only as a shorter or empty list. Text is
// converted at the edges, so callers see UTF-8.
std::vector<std::pair<std::string, std::string>> RegisteredContentTypes() {
  std::vector<std::pair<std::string, std::string>> types;
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    // The call replaces this with the name's length, so the capacity is set again for each key.
    DWORD nameLength = 256;
    const LSTATUS status = ::RegEnumKeyExW(HKEY_CLASSES_ROOT, index, name, &nameLength, nullptr,
                                           nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;  // no extension has a name this long
    if (status != ERROR_SUCCESS) break;
    // Only names such as ".txt" go on; a lone "." is skipped too.
    if (nameLength < 2 || name[0] != L'.') continue;
    wchar_t type[256];
    DWORD typeBytes = sizeof type;
    if (::RegGetValueW(HKEY_CLASSES_ROOT, name, L"Content Type", RRF_RT_REG_SZ, nullptr, type,
                       &typeBytes) != ERROR_SUCCESS)
      continue;
    types.emplace_back(Narrow(std::wstring_view(name, nameLength)),
                       Narrow(std::wstring_view(type)));
  }
  return types;
}

std::vector<std::string> RegisteredProgramPaths(const std::string& program) {
  const std::wstring key =
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + Wide(program);
  std::vector<std::string> paths;
  // The user's own entry comes first; a program registered under both roots gives two paths, even
  // equal ones.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t path[MAX_PATH * 2];
    DWORD pathBytes = sizeof path;
    // A REG_EXPAND_SZ value comes back expanded.
    if (::RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path, &pathBytes) !=
        ERROR_SUCCESS)
      continue;
    std::wstring_view value(path);
    // A lone quote is kept, while a value of just two quotes becomes empty and is dropped below.
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
      value = value.substr(1, value.size() - 2);
    if (!value.empty()) paths.push_back(Narrow(value));
  }
  return paths;
}

}  // namespace platform
