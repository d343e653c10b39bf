// Packing a web application into a copy of the launcher: one program file to hand to people.
#pragma once

#include <string>

// A packed program holds at most archive::ZipWriter::kMostEntries files and folders, and ends
// below 4 GiB (the zip format without its 64-bit records).
// What the application's settings say the packed program shows of itself on Windows: the title and
// version its version resource names, and the icon file, a path under the folder (empty: its
// icon.ico, when it has one).
struct PackedIdentity {
  std::string title;
  std::string version;
  std::string icon;
};

// Writes `output`: this launcher's program with the web application in `folder` inside, whole or
// not at all. Prints what it packed on standard output, or why it could not on standard error;
// the process's exit status (0 when packed).
int PackApplication(const std::string& folder, const std::string& output,
                    const PackedIdentity& settings);
