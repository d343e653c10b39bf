// A temporary directory removed with everything in it when the test ends.
#pragma once

#include <string>
#include <vector>

class TempDir {
 public:
  TempDir();
  // One in the directory given instead of the system's temporary directory.
  explicit TempDir(const std::string& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Writes a file whole, creating its parent directories.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// The names of the launcher's profile directories in a directory.
std::vector<std::string> ProfilesIn(const std::string& dir);
