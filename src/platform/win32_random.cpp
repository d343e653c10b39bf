// The secure random source on Windows: the system's preferred generator, with no provider to open.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <limits>

#include "platform/random.hpp"

namespace platform {

Result<> FillSecureRandom(unsigned char* bytes, std::size_t size) {
  constexpr std::size_t kMostAtOnce = std::numeric_limits<ULONG>::max();
  for (std::size_t filled = 0; filled < size;) {
    const ULONG part = static_cast<ULONG>(std::min(size - filled, kMostAtOnce));
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, bytes + filled, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0)
      return Failure("BCryptGenRandom",
                     "status " + std::to_string(static_cast<unsigned long>(status)));
    filled += part;
  }
  return {};
}

}  // namespace platform
