// The digest a packed program carries of itself, so that its start finds damage anywhere before
// its archive's end: in the launcher's own code as much as in the application it carries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "archive/program_mark.hpp"

// The CRC-32 of a packed program's bytes up to its archive's end, with the bytes a later change
// rewrites read as zeros: the digest's own place in the mark, and the fields that signing a
// Windows program sets (a signature appended past the end is not read either). `read` gives the
// bytes at an offset, fewer where the file ends. Nothing when the file ends before the archive
// does or its program part holds no mark.
std::optional<std::uint32_t> ProgramDigest(
    const std::function<std::string(std::int64_t offset, std::size_t size)>& read,
    const archive::ArchivePlace& place);
