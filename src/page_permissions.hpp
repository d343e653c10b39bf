// What the application's settings let its page use: the programs it may start and the environment
// variables it may see and set. Without the settings' lists, everything.
#pragma once

#include <string>
#include <string_view>

// Whether the page may start the program it named as given, which the program search found at the
// path. A refusal is logged, naming the program.
bool PageMayStart(const std::string& given, const std::string& found);

bool PageMayUseVariable(std::string_view name);
