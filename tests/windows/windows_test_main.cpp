// The Windows tests' program. Started with "--write N" it is a helper instead: it writes N bytes
// to standard output ("forever" for no end) and exits 0, for the tests that run a program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int writeBytes(const char* count) {
  static char block[65536];
  std::memset(block, 'x', sizeof block);
  const bool forever = std::strcmp(count, "forever") == 0;
  unsigned long long left = forever ? 0 : std::stoull(count);
  while (forever || left > 0) {
    const std::size_t step = forever || left > sizeof block ? sizeof block : left;
    if (std::fwrite(block, 1, step, stdout) != step) return 1;
    left -= forever ? 0 : step;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) return writeBytes(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
