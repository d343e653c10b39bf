// Stored names: every text encodes to a single file name that decodes back to it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kiroapi.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const std::string encoded = EncodeName(name);
  if (encoded.empty() || encoded == "." || encoded == ".." ||
      encoded.find_first_of("/\\") != std::string::npos || DecodeName(encoded) != name)
    std::abort();
  DecodeName(name);
  return 0;
}
