// The file types registered under HKEY_CLASSES_ROOT.
#include <windows.h>

#include "platform/platform.hpp"
#include "platform/win32_text.hpp"

namespace platform {

std::vector<std::pair<std::string, std::string>> RegisteredContentTypes() {
  std::vector<std::pair<std::string, std::string>> types;
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    DWORD nameLength = 256;
    const LSTATUS status = ::RegEnumKeyExW(HKEY_CLASSES_ROOT, index, name, &nameLength, nullptr,
                                           nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;  // no extension has a name this long
    if (status != ERROR_SUCCESS) break;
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

}  // namespace platform
