/*
 * Works out, from text and lists alone, how Windows finds a program, how its command line is
 * quoted and which processes of a job are kept. Nothing here asks the system: file checks come in
 * as a callback, process lists and window class names as arguments. A search goes from
 * FindProgramWindows through the extension list and the split path to findWithExtensions. Ordinary
 * programs get their line from WindowsCommandLine; batch files need BatchCommandLine, because the
 * command interpreter parses the line by rules of its own.
 */
#include "platform/program_rules.hpp"

#include "platform/path_rules.hpp"

#include <map>

namespace platform {
namespace {

// Only a dot after the last separator counts: "dir.d\tool" has its dot at 5 - 2 = 3, before the
// separator at 5, and so has no extension.
bool hasExtension(std::string_view file) {
  const size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return false;
  const size_t separator = file.find_last_of(":\\/");
  return separator == std::string_view::npos || separator < dot;
}

// A bare "tool" is not accepted as it stands, even if such a file exists. "tool.v2" is tried as
// given first, then as "tool.v2.exe" and so on in list order.
std::string findWithExtensions(const std::string& file, const std::vector<std::string>& extensions,
                               const std::function<bool(const std::string&)>& isFile) {
  if (hasExtension(file) && isFile(file)) return file;
  for (const std::string& extension : extensions)
    if (isFile(file + extension)) return file + extension;
  return {};
}

}  // namespace

// Lowers each piece, adds a missing dot and skips empty pieces: ".EXE;;PY" gives ".exe" and ".py".
std::vector<std::string> ProgramExtensions(std::string_view pathext) {
  if (pathext.empty()) return {".com", ".exe", ".bat", ".cmd"};
  std::vector<std::string> extensions;
  size_t start = 0;
  for (;;) {
    const size_t end = pathext.find(';', start);
    const std::string piece =
        AsciiLowered(pathext.substr(start, end == std::string_view::npos ? end : end - start));
    if (!piece.empty()) extensions.push_back(piece[0] == '.' ? piece : "." + piece);
    if (end == std::string_view::npos) return extensions;
    start = end + 1;
  }
}

// Quotes shield semicolons and are themselves removed: "C:\a;b";C:\c gives C:\a;b and C:\c. Empty
// entries are kept, so a;;b gives three, but an empty path gives none.
std::vector<std::string> SplitWindowsPathList(std::string_view path) {
  std::vector<std::string> list;
  if (path.empty()) return list;
  std::string current;
  bool quoted = false;
  for (const char c : path) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      list.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  list.push_back(std::move(current));
  return list;
}

// A name with a separator or drive colon is the only candidate. Otherwise the current directory
// comes first, then the path's directories in order; all extensions are tried in one directory
// before the next, so an earlier directory beats an earlier extension.
std::string FindProgramWindows(std::string_view name, std::string_view pathext,
                               std::string_view path,
                               const std::function<bool(const std::string&)>& isFile) {
  const std::vector<std::string> extensions = ProgramExtensions(pathext);
  if (name.find_first_of(":\\/") != std::string_view::npos)
    return findWithExtensions(std::string(name), extensions, isFile);
  if (std::string found =
          findWithExtensions(JoinPathAs(PathStyle::Windows, {".", name}), extensions, isFile);
      !found.empty())
    return found;
  for (const std::string& dir : SplitWindowsPathList(path)) {
    if (std::string found =
            findWithExtensions(JoinPathAs(PathStyle::Windows, {dir, name}), extensions, isFile);
        !found.empty())
      return found;
  }
  return {};
}

// Follows the C runtime's parsing, where backslashes are special only before a quote. The run of
// backslashes just passed is therefore counted, and doubled only when a quote follows.
std::string QuoteWindowsArgument(std::string_view argument) {
  if (argument.empty()) return "\"\"";
  const bool hasBlank = argument.find_first_of(" \t") != std::string_view::npos;
  if (!hasBlank && argument.find_first_of("\"\\") == std::string_view::npos)
    return std::string(argument);
  std::string quoted;
  if (hasBlank) quoted.push_back('"');
  size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      // The run is already in the output once; this adds as many again and one to escape the
      // quote, so a\"b becomes a\\\"b.
      quoted.append(backslashes + 1, '\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    quoted.push_back(c);
  }
  if (hasBlank) {
    quoted.append(backslashes, '\\');
    quoted.push_back('"');
  }
  return quoted;
}

// An empty argument still adds a pair of quotes, so the line is empty only before the first
// argument and the separating blanks come out right.
std::string WindowsCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line.push_back(' ');
    line += QuoteWindowsArgument(argument);
  }
  return line;
}

bool IsBatchFile(std::string_view path) {
  // The system drops a file name's trailing dots and blanks: "tool.cmd." names tool.cmd.
  path = path.substr(0, path.find_last_not_of(". ") + 1);
  const size_t dot = path.rfind('.');
  // A separator after the dot means the dot belongs to a directory, as in "a.bat\run".
  if (dot == std::string_view::npos || path.find_first_of("\\/", dot) != std::string_view::npos)
    return false;
  const std::string extension = AsciiLowered(path.substr(dot));
  return extension == ".bat" || extension == ".cmd";
}

namespace {

// Put before each "%": an empty substring of the current directory, which expands to nothing but
// ends any %NAME% the "%" would begin.
constexpr std::string_view kNoExpansion = "%%cd:~,";

// "100%" becomes "100%%cd:~,%", which the interpreter expands back to "100%".
void appendProtectingPercents(std::string& line, std::string_view text) {
  for (const char c : text) {
    if (c == '%') line += kNoExpansion;
    line.push_back(c);
  }
}

// An allow-list: whatever is not known to be plain, such as a blank, "&" or "%", calls for quotes.
// Bytes from 0x80 up, which make up UTF-8's non-ASCII characters, count as plain. An empty
// argument would vanish without quotes.
bool needsQuotesForInterpreter(std::string_view argument) {
  if (argument.empty() || argument.back() == '\\') return true;
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= 'A' && byte <= 'Z') || byte >= 0x80 ||
                       std::string_view("#$*+-./:?@\\_").find(c) != std::string_view::npos;
    if (!plain) return true;
  }
  return false;
}

// Unlike QuoteWindowsArgument, a quote is doubled rather than escaped with a backslash, since the
// interpreter does not take a backslash as an escape: a\"b becomes "a\\""b".
void appendForInterpreter(std::string& line, std::string_view argument) {
  const bool quoted = needsQuotesForInterpreter(argument);
  if (quoted) line.push_back('"');
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      line.push_back(c);
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and the quote itself doubled.
      line.append(backslashes, '\\');
      line.push_back('"');
    } else if (c == '%') {
      line += kNoExpansion;
    }
    backslashes = 0;
    line.push_back(c);
  }
  if (quoted) {
    line.append(backslashes, '\\');
    line.push_back('"');
  }
}

}  // namespace

std::optional<std::string> BatchCommandLine(std::string_view script,
                                            const std::vector<std::string>& argv) {
  // A quote would end the quoted script name early, and a name ending in a backslash names no
  // file.
  if (script.find('"') != std::string_view::npos || script.empty() || script.back() == '\\')
    return std::nullopt;
  // Extensions on (the % rule needs them), delayed expansion off (no !NAME!), no AutoRun.
  std::string line = "cmd.exe /e:ON /v:OFF /d /c \"\"";
  appendProtectingPercents(line, script);
  line.push_back('"');
  // argv[0] is skipped, as script stands in its place.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    // A line break or NUL would cut the command short and quotes do not protect it, so the whole
    // line is refused. The explicit length 3 keeps the NUL in the set.
    if (argv[i].find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return std::nullopt;
    line.push_back(' ');
    appendForInterpreter(line, argv[i]);
  }
  line.push_back('"');
  return line;
}

// Keeps each windowed member with its ancestors and descendants, but not its siblings. If 10
// started 20 and 40, 20 started 30, and 20 has a window, then 10, 20 and 30 are kept and 40 is
// not. Windowed ids that are not members have no effect.
std::set<unsigned long> ProcessesToKeep(const std::vector<JobMember>& members,
                                        const std::set<unsigned long>& windowed) {
  std::map<unsigned long, unsigned long> parentOf;
  for (const JobMember& member : members) parentOf[member.id] = member.parent;
  // The chain of a member's ancestors among the members, itself first; bounded, since a parent's
  // id may have passed to a later process and close a loop.
  const auto lineage = [&](unsigned long id) {
    std::vector<unsigned long> chain;
    // The chain ends at the first parent outside the members.
    for (auto found = parentOf.find(id); found != parentOf.end() && chain.size() <= members.size();
         found = parentOf.find(found->second))
      chain.push_back(found->first);
    return chain;
  };
  std::set<unsigned long> kept;
  for (const JobMember& member : members) {
    const std::vector<unsigned long> chain = lineage(member.id);
    for (const unsigned long ancestor : chain) {
      if (!windowed.contains(ancestor)) continue;
      // A windowed ancestor keeps the member; the member, when windowed itself, keeps its chain.
      kept.insert(member.id);
      if (ancestor == member.id) kept.insert(chain.begin(), chain.end());
    }
  }
  return kept;
}

// Direct children only, in the order given. A process listed as its own parent is left out, so a
// caller walking down the tree does not meet it again there.
std::vector<unsigned long> ChildrenOf(const std::vector<JobMember>& processes,
                                      unsigned long parent) {
  std::vector<unsigned long> children;
  for (const JobMember& process : processes)
    if (process.parent == parent && process.id != parent) children.push_back(process.id);
  return children;
}

bool IsConsoleWindow(std::string_view className) {
  // Windows' console host, its pseudo console, and the console host where Wine stands in.
  return className == "ConsoleWindowClass" || className == "PseudoConsoleWindow" ||
         className == "WineConsoleClass";
}

// Input-method helper windows are excluded along with consoles, since they can exist without the
// program showing a window of its own. Names are compared exactly, case included.
bool CountsAsProgramWindow(std::string_view className) {
  return !IsConsoleWindow(className) && className != "IME" && className != "MSCTFIME UI";
}

}  // namespace platform
