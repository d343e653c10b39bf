// Directory trees another account may plant where the launcher looks: one too deep to walk by
// recursion or by path, and one whose subfolder keeps being swapped for a link while it is walked.
#pragma once

#include <string>

// Makes a chain of directories, each named "d" and levels deep, in an existing directory, holding
// one open directory at a time; false on the first failure.
bool MakeDeepChain(const std::string& under, int levels);
// Removes such a chain from the directory, one level at a time from its end.
void RemoveDeepChain(const std::string& under);
// Where such a chain is quick to make and remove: a file system in memory where there is one (each
// step of a removal on a disk's may take time that grows with the depth).
std::string FastTemporaryParent();

// How many files a canary directory holds, named "c0", "c1" and on.
constexpr int kCanaries = 1000;
void WriteCanaries(const std::string& dir);
int CanariesIn(const std::string& dir);

// Makes the directory, with an empty "velmora.lock" that no one holds and a subfolder "sub"
// holding canaries (files by the canaries' names), and then, in a process of its own until it
// goes, keeps swapping that subfolder for a link to the target directory. The process runs as
// nobody when asked (the test then runs as the administrator).
class SwappingPlanter {
 public:
  SwappingPlanter(const std::string& dir, const std::string& linkTarget, bool asNobody);
  ~SwappingPlanter();
  SwappingPlanter(const SwappingPlanter&) = delete;
  SwappingPlanter& operator=(const SwappingPlanter&) = delete;
  // Whether the directory was planted and the swapping runs.
  bool Running() const { return running_; }

 private:
  int pid_ = -1;
  bool running_ = false;
};
