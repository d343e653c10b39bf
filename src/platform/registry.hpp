// What the system keeps registered for every program to find: the content types of file name
// extensions and the places of programs. Empty where the system keeps no such registry.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {

// The content types the system registers for file name extensions: each extension as registered
// (with its leading full stop) and its type, as the system gives it. Empty where the system keeps
// no such registry.
std::vector<std::pair<std::string, std::string>> RegisteredContentTypes();

// The paths the system registers for a program's file name ("chrome.exe"), in the order it
// looks: on Windows the App Paths of the user, then of the machine, with variables expanded and
// enclosing quotation marks removed. Empty where the system keeps no such registry.
std::vector<std::string> RegisteredProgramPaths(const std::string& program);

}  // namespace platform
