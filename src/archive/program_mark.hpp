// The mark in the launcher's own program file that tells where a packed application lies and
// what the packed program's bytes were: the packer finds the mark in its copy of the program and
// writes the archive's place and the program's digest into it. A launcher whose mark was never
// written carries no application; one whose file no longer holds the archive the mark names, or
// whose bytes no longer give the digest, has been damaged, however its end looks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace archive {

struct ArchivePlace {
  std::int64_t start = 0;    // the first byte of the archive in the program file
  std::int64_t end = 0;      // just past its end record
  std::uint32_t digest = 0;  // of the program's bytes up to `end` (program_digest.hpp)
  bool Empty() const { return end == 0; }
};

// The place this running program's mark names; empty in a launcher that carries no application.
ArchivePlace ThisProgramsArchive();

// Where the mark stands in a copy of the launcher's program file, when it stands there once.
std::optional<std::size_t> FindMark(std::string_view program);

// The mark's bytes naming the place, to be written where FindMark found it.
std::string MarkNaming(ArchivePlace place);

// Where the digest stands in the mark, and its size: the bytes a digest reads as zeros.
inline constexpr std::size_t kMarkDigestAt = 32, kMarkDigestSize = 4;

}  // namespace archive
