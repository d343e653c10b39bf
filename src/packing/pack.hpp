// Packing a web application into a copy of the launcher: one program file to hand to people.
#pragma once

#include <cstdint>
#include <string>

// A packed program holds at most this many files and folders, and ends below 4 GiB (the zip
// format without its 64-bit records).
inline constexpr std::size_t kMostPackedEntries = 65535;
inline constexpr std::uint64_t kLargestPackedProgram = 0xFFFFFFFE;

// Writes `output`: this launcher's program with the web application in `folder` inside, whole or
// not at all. Prints what it packed on standard output, or why it could not on standard error;
// the process's exit status (0 when packed).
int PackApplication(const std::string& folder, const std::string& output);
