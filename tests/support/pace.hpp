// How long the launcher's work takes in this build, for the tests' waits on it. A limit is written
// as a plain build on an ordinary machine needs it, with room to spare; a sanitized build runs the
// same work several times slower, and a slower machine can say how much slower it is through
// VELMORA_TEST_SLOWDOWN (a whole number, 1 when unset). A wait that only guards against a hang
// stays bounded either way, and CTest's time limit bounds every test.
#pragma once

#include <chrono>
#include <cstdlib>

// How many times longer than a plain build's the tests wait here.
inline int Slowdown() {
#if defined(__SANITIZE_THREAD__)
  constexpr int kBuild = 10;  // ThreadSanitizer: about 5 to 15 times slower
#elif defined(__SANITIZE_ADDRESS__)
  constexpr int kBuild = 4;  // AddressSanitizer: about 2 to 4 times slower
#else
  constexpr int kBuild = 1;
#endif
  static const int machine = [] {
    const char* told = std::getenv("VELMORA_TEST_SLOWDOWN");
    const int factor = told ? std::atoi(told) : 1;
    return factor > 0 ? factor : 1;
  }();
  return kBuild * machine;
}

// A limit for work whose length depends on the build, stretched for this one.
template <class Rep, class Period>
std::chrono::duration<Rep, Period> Scaled(std::chrono::duration<Rep, Period> limit) {
  return limit * Slowdown();
}
