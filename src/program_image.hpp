// A Windows program file's headers as packing rewrites them: its signature taken out, and its
// header checksum set for the bytes it ends with.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The program without its signature: the security directory emptied and the certificate table
// cut off where it ends the file (a table past the end, as a signed packed program's own, left
// where the bytes were cut). A signature over other bytes is no signature, and a directory left
// pointing into what follows would make the file malformed. Other files come back unchanged.
std::string UnsignedProgram(std::string program);

// Where the header checksum of a Windows program starts, from its first bytes; nothing when they
// are not a Windows program's headers.
std::optional<std::size_t> ImageChecksumOffset(std::string_view headers);

// The places in a program's first bytes that signing it rewrites, each as its offset and size:
// a Windows program's header checksum and its certificate table's entry; none in other files.
std::vector<std::pair<std::size_t, std::size_t>> SigningRewrites(std::string_view headers);

// The header checksum of a program file of `length` bytes as the system's image loader computes it
// (16-bit words summed with their carries folded in, the checksum field read as zeros, plus the
// length). `read` gives the bytes from an offset, at most the size asked, empty at the end.
std::uint32_t ImageChecksum(const std::function<std::string(std::uint64_t, std::size_t)>& read,
                            std::uint64_t length, std::size_t checksumOffset);
