// A launcher on an application of its own in the test display, its window driven by a PageDriver.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "e2e/page_driver.hpp"
#include "e2e/virtual_display.hpp"
#include "support/launcher.hpp"

// Writes a shell script that may be run.
void writeScript(const std::filesystem::path& path, const std::string& body);

struct RunningApp {
  TempDir dir, home, tmp;
  std::unique_ptr<ChildProcess> launcher;
  std::unique_ptr<PageDriver> page;
  std::string window;

  // The application's settings; its start page a plain one.
  explicit RunningApp(const std::string& settings);
  // Starts the launcher with the environment's additions; false when its window did not open with
  // the functions bound.
  bool Start(const std::map<std::string, std::string>& env = {});
  // The outcome of a call, as JSON text: its result, or its failure's kind and message (the
  // functions that reject with a text: "rejected: " and the text).
  std::string Run(const std::string& call);
  std::optional<int> Close();
};
