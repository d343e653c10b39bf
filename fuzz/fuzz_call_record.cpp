// A binding call's record as the page sends it.
#include <cstdint>
#include <string>

#include "windowshell/page_bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  windowshell::DecodeCallRecord(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
