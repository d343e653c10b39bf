// Removing directory trees on POSIX where someone else may be at work in them: trees too deep for
// a walk by recursion, links swapped in while the walk runs, and trees that are not the user's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "platform/platform.hpp"
#include "support/hostile_trees.hpp"
#include "support/launcher.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr int kDeepTree = 100'000;

// A deep chain in a directory, removed again with the test whatever the removal under test did.
struct DeepChain {
  std::string top;
  explicit DeepChain(std::string path) : top(std::move(path)) {}
  ~DeepChain() { RemoveDeepChain(top); }
};

}  // namespace

TEST(TreeRemoval, ATreeTooDeepIsGivenUpWithoutExhaustingTheStack) {
  TempDir dir(FastTemporaryParent());
  const std::string top = dir / "deep";
  ASSERT_EQ(::mkdir(top.c_str(), 0700), 0);
  DeepChain chain(top);
  ASSERT_TRUE(MakeDeepChain(top, kDeepTree));
  const std::string tooDeep = "remove " + top + ": more than " +
                              std::to_string(platform::kDeepestRemovedTree) + " levels deep";
  for (const bool own : {false, true}) {
    const platform::Result<> removed =
        own ? platform::RemoveOwnTree(top) : platform::RemoveTree(top);
    ASSERT_FALSE(removed) << own;
    EXPECT_EQ(removed.error().Message(), tooDeep) << own;
    EXPECT_TRUE(platform::Exists(top)) << own;
  }
}

// The subfolder is a directory and a link to the canaries' directory by turns while the removal
// runs: whichever it is when reached, it goes itself, and nothing behind the link does.
TEST(TreeRemoval, ALinkSwappedInWhileTheTreeGoesIsRemovedAndNeverFollowed) {
  TempDir guarded, dir;
  WriteCanaries(guarded.path());
  for (int round = 0; round < 20; ++round) {
    const std::string top = dir / ("planted-" + std::to_string(round));
    {
      SwappingPlanter planter(top, guarded.path(), false);
      ASSERT_TRUE(planter.Running());
      (void)platform::RemoveTree(top);
    }
    ASSERT_EQ(CanariesIn(guarded.path()), kCanaries) << "round " << round;
    // What a swap kept from the removal goes once the planter has stopped.
    if (platform::Exists(top)) {
      EXPECT_TRUE(platform::RemoveTree(top));
    }
    EXPECT_FALSE(platform::Exists(top));
  }
}

TEST(TreeRemoval, OnlyTheUsersOwnDirectoriesCountAsOwnAndGoAsSuch) {
  TempDir dir;
  const std::string target = dir / "target";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;
    bool own;
  };
  const std::vector<Case> cases{
      {"private", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, true},
      {"readable by all", [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; }, true},
      {"writable by the group",
       [](const std::string& p) {
         return ::mkdir(p.c_str(), 0) == 0 && ::chmod(p.c_str(), 0770) == 0;
       },
       false},
      {"writable by all",
       [](const std::string& p) {
         return ::mkdir(p.c_str(), 0) == 0 && ::chmod(p.c_str(), 0777) == 0;
       },
       false},
      {"a link to an own directory",
       [&target](const std::string& p) { return ::symlink(target.c_str(), p.c_str()) == 0; },
       false},
      {"a file",
       [](const std::string& p) { return platform::ReplaceFile(p, "x", "#").has_value(); }, false},
      {"another account's",
       [](const std::string& p) {
         return ::mkdir(p.c_str(), 0700) == 0 && ::chown(p.c_str(), kNobody, kNobody) == 0;
       },
       false},
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    ASSERT_TRUE(c.make(path)) << c.name;
    EXPECT_EQ(platform::IsOwnDirectory(path), c.own) << c.name;
    const platform::Result<> removed = platform::RemoveOwnTree(path);
    EXPECT_EQ(removed.has_value(), c.own) << c.name;
    if (!c.own) {
      EXPECT_EQ(removed.error().Message(), "remove " + path + ": not the user's own") << c.name;
    }
    EXPECT_EQ(platform::Exists(path), !c.own) << c.name;
  }
  EXPECT_TRUE(platform::Exists(target));
}
