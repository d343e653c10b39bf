// The rules of an application's lists of what its page may use: the programs it may start and the
// environment variables it may see, as pure functions so they are tested on any platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Whether the text matches the pattern, where "*" stands for any run of characters and "?" for
// one, letter case folded when asked. With pathRules, neither wildcard stands for a separator.
bool WildcardMatch(std::string_view pattern, std::string_view text, bool foldCase,
                   bool pathRules = false, bool windowsRules = false);

// Whether a program may start. An entry without a folder is a bare name: it matches only a name the
// page gave without a folder. An entry with an absolute path matches the path the program search
// found, taken as the system resolved it (absolute, without "..", links followed); under Windows
// rules letter case folds, "/" and "\" are one separator, and trailing dots and blanks of each
// part, which the system drops, are dropped. Any other entry matches nothing.
bool ProgramAllowed(const std::vector<std::string>& entries, std::string_view given,
                    std::string_view resolved, bool windowsRules);

// Whether an environment variable may be seen and set; under Windows rules letter case folds.
bool VariableAllowed(const std::vector<std::string>& entries, std::string_view name,
                     bool windowsRules);

}  // namespace platform
