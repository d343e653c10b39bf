// The settings file, laid over the defaults.
#include <cstdint>
#include <string_view>

#include "index_info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  IndexInfo info;
  ApplyIndexJson(info, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
