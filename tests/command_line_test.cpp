// The command line read from its table of options: the usage text, the order options act in,
// and what is refused before anything acts.
#include <gtest/gtest.h>

#include "command_line.hpp"

namespace {

// Feeds small option tables to ActOnArguments and UsageText, so the rules are tested apart from
// the program's real options. The helper's options do nothing but record that they acted and
// return a fixed answer: a number ends the run with that status, an empty optional lets the next
// argument be handled. What acted, the status and any refusal come back together for comparison
// with a table of cases.
struct Outcome {
  std::optional<int> status;
  std::vector<std::string> acted;  // each option that acted, with its operands
  std::string refused;
};

Outcome run(const std::vector<std::string>& arguments) {
  Outcome result;
  // Shared by the three actions below; it holds result by reference, which works because the
  // actions are called before this function returns.
  const auto note = [&result](std::string_view name, std::span<const std::string> operands) {
    std::string line(name);
    for (const std::string& operand : operands) line += " " + operand;
    result.acted.push_back(line);
  };
  const CommandOption options[] = {
      {"--pack", "FOLDER PROGRAM", "write PROGRAM\nfrom FOLDER",
       [&](std::span<const std::string> operands) {
         note("--pack", operands);
         return std::optional<int>(0);
       }},
      {"--dev", "", "go on, changed",
       [&](std::span<const std::string> operands) {
         note("--dev", operands);
         return std::optional<int>();
       }},
      {"--fail", "", "end with 3",
       [&](std::span<const std::string> operands) {
         note("--fail", operands);
         return std::optional<int>(3);
       }},
  };
  // The reason arrives as a view, so it is copied into a string of its own.
  result.status = ActOnArguments(arguments, options,
                                 [&](std::string_view why) { result.refused = std::string(why); });
  return result;
}

}  // namespace

TEST(CommandLine, UsageTextHasALinePerOptionInOneColumn) {
  // Only the texts matter for the usage, so the actions are left null.
  const CommandOption options[] = {
      {"--pack", "FOLDER PROGRAM", "write PROGRAM\nfrom FOLDER", nullptr},
      {"--help", "", "this text", nullptr},
  };
  // The longest call, "app --pack FOLDER PROGRAM", has 25 characters. With the 7 of "Usage: " and
  // two spaces, the descriptions start after 34 characters, and so does the second line of a
  // description.
  EXPECT_EQ(UsageText("app", "start Notes", options),
            "Usage: app                        start Notes\n"
            "       app --pack FOLDER PROGRAM  write PROGRAM\n"
            "                                  from FOLDER\n"
            "       app --help                 this text\n");
}

TEST(CommandLine, OptionsActInOrderAndTheRefusedActNotAtAll) {
  // Arguments are checked as a whole before the first action: "--dev --devv" records nothing,
  // although --dev alone is valid. Once actions run, the first number ends them, so --pack after
  // --fail never acts and the status is 3.
  const struct {
    std::vector<std::string> arguments;
    std::optional<int> status;
    std::vector<std::string> acted;
    std::string refused;
  } cases[] = {
      {{}, std::nullopt, {}, ""},
      {{"--dev"}, std::nullopt, {"--dev"}, ""},
      {{"--pack", "web", "app"}, 0, {"--pack web app"}, ""},
      {{"--dev", "--pack", "web", "app", "--fail"}, 0, {"--dev", "--pack web app"}, ""},
      {{"--dev", "--fail", "--pack", "web", "app"}, 3, {"--dev", "--fail"}, ""},
      {{"--dev", "--devv"}, 2, {}, "unknown option --devv"},
      {{"-x"}, 2, {}, "unknown option -x"},
      {{"stray"}, 2, {}, "unexpected argument stray"},
      {{"--pack", "web"}, 2, {}, "--pack takes FOLDER PROGRAM"},
      {{"--pack", "web", "app", "more"}, 2, {}, "unexpected argument more"},
      {{"--DEV"}, 2, {}, "unknown option --DEV"},
  };
  for (const auto& c : cases) {
    const Outcome result = run(c.arguments);
    // Names the failing case by its arguments, since the rows carry no title.
    const std::string shown = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(result.status, c.status) << shown;
    EXPECT_EQ(result.acted, c.acted) << shown;
    EXPECT_EQ(result.refused, c.refused) << shown;
  }
}
