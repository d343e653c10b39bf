// The secure random source on Linux: the kernel's, which blocks only before it is first seeded.
#include <sys/random.h>

#include <cerrno>

#include "platform/random.hpp"

namespace platform {

Result<> FillSecureRandom(unsigned char* bytes, std::size_t size) {
  for (std::size_t filled = 0; filled < size;) {
    const ssize_t got = ::getrandom(bytes + filled, size - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return LastSystemFailure("getrandom");
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace platform
