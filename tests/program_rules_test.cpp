/*
 * Checks which file platform::FindProgram picks when a name exists in the current directory, in
 * two PATH directories or nowhere. Results are gathered while the test's own directory and PATH
 * are in force and compared after both are restored, since they belong to the whole process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

TEST(PosixProgramSearch, CurrentDirectoryFirstThenPathAndOnlyExecutableFiles) {
  TempDir cwd, first, second;
  const auto program = [](const std::string& path, bool executable) {
    WriteFile(path, "#!/bin/sh\n");
    std::filesystem::permissions(
        path, executable ? std::filesystem::perms::owner_all : std::filesystem::perms::owner_read);
  };
  program(cwd / "here", true);
  program(first / "here", true);
  program(first / "plain", false);
  program(second / "plain", true);
  program(second / "tool", true);
  std::filesystem::create_directories(first / "tool");  // a directory of that name is skipped
  program(cwd / "sub/run", true);

  const std::string previous = std::filesystem::current_path();
  const std::string previousPath = platform::GetEnvOrEmpty("PATH");
  std::filesystem::current_path(cwd.path());
  EXPECT_TRUE(platform::SetEnv("PATH", first.path() + ":" + second.path()));
  std::vector<std::string> found;
  for (const char* name : {"here", "plain", "tool", "sub/run", "run", "missing"})
    found.push_back(platform::FindProgram(name));
  EXPECT_TRUE(platform::SetEnv("PATH", previousPath));
  std::filesystem::current_path(previous);

  // "plain" comes from the second directory, as the first one's is not executable. A name with a
  // slash is taken relative to the current directory, while "run" alone does not find sub/run.
  EXPECT_EQ(found, (std::vector<std::string>{"./here", second / "plain", second / "tool", "sub/run",
                                             "", ""}));
}
