/*
 * Looks for an export that Wine adds to ntdll; elsewhere answers false.
 */
#include "support/wine.hpp"

#ifdef _WIN32
#include <windows.h>

bool RunningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}
#else
bool RunningUnderWine() {
  return false;
}
#endif
