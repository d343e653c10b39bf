// Windows rules for finding and starting a program, as pure functions so they are tested on any
// platform.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The extensions PATHEXT names, lowered, each with a leading "."; the classic four when empty.
std::vector<std::string> ProgramExtensions(std::string_view pathext);

// PATH split at the semicolons outside double quotation marks, the marks then removed.
std::vector<std::string> SplitWindowsPathList(std::string_view path);

// The Windows program search: a name holding ":", "\" or "/" is the only candidate; any other is
// tried in the current directory and then in each PATH directory. A candidate with an extension is
// taken as it is when it names a file; otherwise each extension is appended in turn. isFile tells
// whether a path names an existing entry that is not a directory. Empty when not found.
std::string FindProgramWindows(std::string_view name, std::string_view pathext,
                               std::string_view path,
                               const std::function<bool(const std::string&)>& isFile);

// One argument quoted so the C runtime's parsing gives it back unchanged.
std::string QuoteWindowsArgument(std::string_view argument);
// The program name and the arguments, each quoted, separated by single blanks.
std::string WindowsCommandLine(const std::vector<std::string>& arguments);

// Whether the system runs the file through its command interpreter (a .bat or .cmd file, also
// spelled with trailing dots or blanks, which the system drops).
bool IsBatchFile(std::string_view path);
// The command interpreter's command line that runs the batch file with the arguments (argv[0]
// left out): the interpreter reads a command line by rules of its own, under which "&", "|" or a
// quote in an argument could start another command and %NAME% would expand. Each argument is
// quoted where any character but letters, digits and #$*+-./:?@\_ stands in it, a quote is
// doubled, and every % is followed by a substring of nothing (%%cd:~,%) so that no variable
// expands; the script's path gets the same % rule. Empty when an argument cannot pass (a line end
// or a NUL byte would cut the command line) or when the path holds a quote or ends with a
// backslash.
std::optional<std::string> BatchCommandLine(std::string_view script,
                                            const std::vector<std::string>& argv);

// A process of a program's job at window close, and the process that started it.
struct JobMember {
  unsigned long id = 0;
  unsigned long parent = 0;
};

// What of a job outlives the window: every process that shows a window, with its ancestors and
// its descendants among the members, so that a windowed program keeps its windowless helpers and
// a helper keeps the program whose window it serves. Siblings are not joined: a windowless program
// started beside a windowed one is not the windowed one's.
std::set<unsigned long> ProcessesToKeep(const std::vector<JobMember>& members,
                                        const std::set<unsigned long>& windowed);

// The processes the parent started, among those listed.
std::vector<unsigned long> ChildrenOf(const std::vector<JobMember>& processes,
                                      unsigned long parent);

// Whether a top-level window of this class makes its process a windowed one, shown or hidden (a
// tray program lives behind a hidden window). Not the windows the system makes for every
// program: a console's window (its host's, Windows' or Wine's) and the input method's windows of
// each GUI thread.
bool CountsAsProgramWindow(std::string_view className);
// Whether a top-level window of this class is a console's, shown by its host. A console host is
// never ended from outside: it ends by itself once nothing is attached, and ending it would end
// what is attached, kept or not.
bool IsConsoleWindow(std::string_view className);

}  // namespace platform
