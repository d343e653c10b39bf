// The launcher's command line: each option it takes is one row of a table, from which both the
// reading of the arguments and the usage text come.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct CommandOption {
  std::string_view name;  // as typed, "--pack"
  // The words that follow it, one per operand: "FOLDER PROGRAM"; one in brackets, "[ADDRESS]", may
  // be left out, and is taken when the next argument is no option of the table.
  std::string_view operands;
  std::string_view purpose;  // what it does, for the usage text; a line end goes on under it
  // Acts on the operands given; the status to end the process with, or nothing when the start
  // goes on (an option that changes how the application runs).
  std::function<std::optional<int>(std::span<const std::string> operands)> act;
};

// The usage text: the program alone and what that does, then a line for each option.
std::string UsageText(std::string_view program, std::string_view start,
                      std::span<const CommandOption> options);

// Acts on the arguments after the program's name, in order, each an option of the table followed
// by its operands. The first option that ends the process decides the status. An argument that is
// no option of the table, or an option without its operands, is refused before anything acts:
// `refused` says so (with the usage text) and the status is 2.
std::optional<int> ActOnArguments(std::span<const std::string> arguments,
                                  std::span<const CommandOption> options,
                                  const std::function<void(std::string_view why)>& refused);
