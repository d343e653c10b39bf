// The system's secure random source, for what must not be guessed by another local program.
#pragma once

#include <cstddef>
#include <string>

#include "platform/result.hpp"

namespace platform {

// Fills the bytes from the system's cryptographic random source (getrandom on Linux,
// BCryptGenRandom on Windows). Fails only when the system cannot give them.
Result<> FillSecureRandom(unsigned char* bytes, std::size_t size);

// A token of the given number of secure random bytes, written as lower-case hexadecimal.
Result<std::string> SecureRandomToken(std::size_t bytes);

}  // namespace platform
