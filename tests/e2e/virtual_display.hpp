// A virtual X display for the end-to-end suite and what a user does with the app window in it.
#pragma once

#include <string>

// The display's name (":N"), set up once for the test program.
const std::string& TestDisplay();

// Runs a shell command with DISPLAY set to the test display; its standard output.
std::string RunOnDisplay(const std::string& command);

// The app window's X id once it is mapped; empty if none appears.
std::string AppWindow();

// Closes the window as a user does: focus it and press Ctrl+W.
void CloseLikeAUser(const std::string& window);
