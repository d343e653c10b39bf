// How a file dialog request becomes each desktop dialog's arguments, and its answer paths.
#include "platform/file_dialog_rules.hpp"

#include "common/percent_encoding.hpp"

namespace platform {

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const std::string& part : parts) {
    // The separator is added only once there is text, so none leads the result.
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

}  // namespace

std::vector<std::string> ZenityArguments(const FileDialogRequest& request) {
  std::vector<std::string> args = {"--file-selection"};
  if (!request.title.empty()) args.push_back("--title=" + request.title);
  switch (request.mode) {
    case DialogMode::Open:
      if (request.multiple) {
        args.push_back("--multiple");
        // One path a line is what ChosenLines splits on; zenity would otherwise put "|" between
        // the paths.
        args.push_back("--separator=\n");
      }
      break;
    case DialogMode::Save:
      args.push_back("--save");
      args.push_back("--confirm-overwrite");
      if (!request.suggestedName.empty()) args.push_back("--filename=" + request.suggestedName);
      break;
    case DialogMode::Folder:
      args.push_back("--directory");
      break;
  }
  // Folders have no type list, so filters are ignored there. A filter "Notes" with two patterns
  // becomes "--file-filter=Notes | *.md *.txt".
  if (request.mode != DialogMode::Folder)
    for (const FileFilter& filter : request.filters)
      args.push_back("--file-filter=" + filter.name + " | " + joined(filter.patterns, " "));
  return args;
}

std::vector<std::string> KdialogArguments(const FileDialogRequest& request) {
  std::vector<std::string> args;
  if (!request.title.empty()) args.push_back("--title=" + request.title);
  switch (request.mode) {
    case DialogMode::Open:
      args.push_back("--getopenfilename");
      if (request.multiple) {
        args.push_back("--multiple");
        args.push_back("--separate-output");
      }
      break;
    case DialogMode::Save:
      args.push_back("--getsavefilename");
      break;
    case DialogMode::Folder:
      args.push_back("--getexistingdirectory");
      break;
  }
  // Whatever follows is positional, so a suggested name that begins with "-" is still read as a
  // name.
  args.push_back("--");
  // This argument is pushed even when empty, because the type list is recognised by coming second;
  // without it the filters would be taken for the starting place.
  args.push_back(request.mode == DialogMode::Save ? request.suggestedName : std::string());
  if (request.mode != DialogMode::Folder && !request.filters.empty()) {
    std::vector<std::string> lines;
    for (const FileFilter& filter : request.filters)
      lines.push_back(filter.name + " (" + joined(filter.patterns, " ") + ")");
    // All filters travel in one argument, a line for each, such as "Notes (*.md *.txt)".
    args.push_back(joined(lines, "\n"));
  }
  return args;
}

std::vector<std::string> ChosenLines(std::string_view answer) {
  // Only one line end is dropped: "a\nb\n" gives "a" and "b", and a lone "\n" gives nothing at
  // all.
  if (!answer.empty() && answer.back() == '\n') answer.remove_suffix(1);
  std::vector<std::string> lines;
  if (answer.empty()) return lines;
  for (;;) {
    const std::size_t end = answer.find('\n');
    // On the last line end is npos, and substr then takes all that remains.
    lines.emplace_back(answer.substr(0, end));
    if (end == std::string_view::npos) return lines;
    answer.remove_prefix(end + 1);
  }
}

std::optional<std::string> PathOfFileUri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  uri.remove_prefix(kScheme.size());
  const std::size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  uri.remove_prefix(slash);
  std::optional<std::string> path = PercentDecode(uri, false);
  if (path && path->find('\0') != std::string::npos) return std::nullopt;  // no path holds a NUL
  return path;
}

std::string ValidUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte alone fixes the length. C0 and C1 could only begin overlong forms, and F5 and
    // above lie past U+10FFFF, so they get 0, as do stray continuation bytes.
    const std::size_t length = lead < 0x80                    ? 1
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    // The mask keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    // The bounds test comes first, so a character cut off at the end of the text is never read
    // past it.
    bool whole = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      whole = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3F);
    }
    // The smallest code point that needs each length, indexed by length. E0 80 80 decodes to 0,
    // below 0x800, and is refused as overlong.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (whole && code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
      valid.append(text.substr(i, length));
      i += length;
    } else {
      valid += "\xEF\xBF\xBD";
      // Only one byte is skipped, so the bytes after it are examined afresh: E2 82 41 gives two
      // replacement characters and then "A".
      ++i;
    }
  }
  return valid;
}

ShellDialogPlan ShellDialogFor(const FileDialogRequest& request) {
  ShellDialogPlan plan;
  plan.save = request.mode == DialogMode::Save;
  plan.pickFolders = request.mode == DialogMode::Folder;
  // Multiple choice counts for opening only; a request that sets it in another mode has it
  // ignored.
  plan.allowMultiSelect = request.mode == DialogMode::Open && request.multiple;
  plan.overwritePrompt = plan.save;
  if (request.mode != DialogMode::Folder)
    for (const FileFilter& filter : request.filters)
      plan.fileTypes.emplace_back(filter.name, joined(filter.patterns, ";"));
  plan.title = request.title;
  if (plan.save) plan.fileName = request.suggestedName;
  return plan;
}

}  // namespace platform
