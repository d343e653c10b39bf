// `velmora --types DIR`: the declarations of the page's functions, written for an editor.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "support/launcher.hpp"

namespace {

const std::string kRepositoryTypes = std::string(TESTS_SOURCE_DIR) + "/../velmora.d.ts";

}  // namespace

TEST(TypesFile, WrittenAsTheRepositoryHoldsItIntoAFolderMadeForIt) {
  TempDir dir;
  // Written twice: a second writing replaces the first.
  for (int writing = 0; writing < 2; ++writing) {
    ChildProcess writer(VELMORA_BINARY, {"--types", dir / "editor/types"}, dir.path(), {});
    ASSERT_EQ(writer.WaitExit(), 0) << writer.Stderr();
    EXPECT_EQ(writer.Stdout(), "wrote " + dir / "editor/types/velmora.d.ts\n");
  }
  EXPECT_EQ(ReadFile(dir / "editor/types/velmora.d.ts"), ReadFile(kRepositoryTypes));
  // Nothing beside it: the replacement's new file went over the old one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "editor/types"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(TypesFile, AFolderThatCannotBeMadeIsToldAndNothingElseRuns) {
  TempDir dir;
  WriteFile(dir / "taken", "a file where the folder would go");
  ChildProcess writer(VELMORA_BINARY, {"--types", dir / "taken/types"}, dir.path(), {});
  EXPECT_EQ(writer.WaitExit(), 1);
  EXPECT_EQ(writer.Stderr(), "velmora --types: mkdir " + dir / "taken/types: not a directory\n");
  EXPECT_EQ(writer.Stdout(), "");

  ChildProcess usage(VELMORA_BINARY, {"--types"}, dir.path(), {});
  EXPECT_EQ(usage.WaitExit(), 2);
  EXPECT_EQ(usage.Stderr().rfind("velmora: --types takes DIR\nUsage: velmora", 0), 0u)
      << usage.Stderr();
  EXPECT_NE(usage.Stderr().find("velmora --types DIR"), std::string::npos) << usage.Stderr();
}
