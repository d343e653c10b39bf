// The declarations of the functions the launcher binds into its pages (velmora.d.ts), carried in
// the program for `velmora --types DIR`, so an editor can complete and check the calls.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view kTypesFileName = "velmora.d.ts";

// The repository's velmora.d.ts as it was when the program was built.
std::string_view TypesFile();

// Writes velmora.d.ts into the directory, made with its parents where missing, replacing one that
// is there. Prints the file's path on standard output, or why it could not be written on standard
// error; the process's exit status (0 when written).
int WriteTypesFile(const std::string& directory);
