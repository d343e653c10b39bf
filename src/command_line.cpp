/*
 * Turns a table of options into both usage text and the handling of arguments. Arguments are
 * handled in two passes: the first matches every one to a table row and its operands, the second
 * runs the actions in order. A mistake late in the line thus stops even the earlier options from
 * acting.
 */
#include "command_line.hpp"

#include <algorithm>

namespace {

// The operands an option must have, and those in brackets that it may have after them.
std::pair<std::size_t, std::size_t> operandCounts(std::string_view operands) {
  // Words are told apart by their first character: "FOLDER PROGRAM [ADDRESS]" gives 2 required and
  // 1 optional. Exactly one space must part them, as a second would count as a required operand.
  std::size_t required = 0, optional = 0;
  for (std::size_t start = 0; start < operands.size();) {
    std::size_t end = operands.find(' ', start);
    if (end == std::string_view::npos) end = operands.size();
    ++(operands[start] == '[' ? optional : required);
    start = end + 1;
  }
  return {required, optional};
}

// The pointer leads into the caller's table, so it is good only while that table lives. The first
// of two equal names wins.
const CommandOption* optionNamed(std::string_view name, std::span<const CommandOption> options) {
  const auto found = std::find_if(options.begin(), options.end(),
                                  [&](const CommandOption& option) { return option.name == name; });
  return found == options.end() ? nullptr : &*found;
}

}  // namespace

std::string UsageText(std::string_view program, std::string_view start,
                      std::span<const CommandOption> options) {
  std::vector<std::pair<std::string, std::string_view>> lines{{std::string(program), start}};
  for (const CommandOption& option : options) {
    std::string call = std::string(program) + " " + std::string(option.name);
    if (!option.operands.empty()) call += " " + std::string(option.operands);
    lines.emplace_back(std::move(call), option.purpose);
  }
  std::size_t widest = 0;
  for (const auto& line : lines) widest = std::max(widest, line.first.size());
  std::string text;
  // 7 is the width of "Usage: " and 2 the gap before the purpose: with a widest call of 10,
  // continued lines start after 19 spaces.
  const std::string margin(7 + widest + 2, ' ');
  for (const auto& [call, purpose] : lines) {
    text += text.empty() ? "Usage: " : "       ";
    text += call + std::string(widest - call.size() + 2, ' ');
    // A purpose of several lines goes on under its first.
    for (const char c : purpose) text += c == '\n' ? "\n" + margin : std::string(1, c);
    text += '\n';
  }
  return text;
}

std::optional<int> ActOnArguments(std::span<const std::string> arguments,
                                  std::span<const CommandOption> options,
                                  const std::function<void(std::string_view why)>& refused) {
  std::vector<std::pair<const CommandOption*, std::span<const std::string>>> calls;
  for (std::size_t at = 0; at < arguments.size();) {
    const CommandOption* option = optionNamed(arguments[at], options);
    if (!option) {
      refused((arguments[at].starts_with('-') ? "unknown option " : "unexpected argument ") +
              arguments[at]);
      return 2;
    }
    auto [count, optional] = operandCounts(option->operands);
    // The subtraction cannot wrap, since `at` is below the size. Required operands are taken as
    // they come, even one that reads like an option's name.
    if (arguments.size() - at - 1 < count) {
      refused(std::string(option->name) + " takes " + std::string(option->operands));
      return 2;
    }
    // An optional operand is the next argument, unless that is an option of the table.
    for (; optional > 0 && at + 1 + count < arguments.size() &&
           !optionNamed(arguments[at + 1 + count], options);
         --optional)
      ++count;
    // The operands are a view into `arguments`, not copies.
    calls.emplace_back(option, arguments.subspan(at + 1, count));
    at += 1 + count;
  }
  // An action that returns nothing lets the next one run; the first status ends the loop.
  for (const auto& [option, operands] : calls)
    if (const std::optional<int> status = option->act(operands)) return status;
  return std::nullopt;
}
