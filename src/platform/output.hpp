// What the process says and how it ends: log lines, standard output, the end of the process, and
// the desktop's dialogs and address opener.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform {

// A log line on standard error: local date and time, a blank, the text, a line end. Lines are
// written whole and in the order they were logged. Control characters in the text are written as
// \xHH. Logging never waits on the stream: lines it cannot take now (its reader has stopped) wait
// up to 1 MiB, and lines beyond are dropped, with one line saying how many once it takes lines
// again.
void LogLine(std::string_view text);
// Log lines of one moment, each stamped as LogLine stamps it, kept together.
void LogLines(std::initializer_list<std::string_view> texts);
// From now on, lines logged on this thread are queued rather than written at once; the first line
// that finds the queue empty calls the function, which arranges for WriteQueuedLogLines to run on
// this thread soon (an event loop posts it behind the work it already has, so that every line of
// that work leaves in one write). A full queue is written at once; a line logged on any thread
// that does not queue writes the queue first.
void QueueLogLinesOnThisThread(std::function<void()> scheduleWrite);
void WriteQueuedLogLines();

// Ends the process with the status and no clean-up, once queued log lines and output are written,
// or the streams have taken nothing for half a second. This is where the threads nobody joins
// (threads.hpp) are abandoned, whatever they are doing.
[[noreturn]] void EndProcess(int status);
// One log line with the message, then the process ends with status 1.
[[noreturn]] void FatalStop(std::string_view message);

// The text with each control character (below 0x20, and 0x7F) written as \xHH, as log lines
// write it: a text from outside can neither end a line early nor drive the terminal.
std::string EscapeControlCharacters(std::string_view text);

// Plain text on standard output or standard error, dropped when it cannot be written. Never waits
// on the stream, which is written as the log is.
void PrintOut(std::string_view text);
void PrintError(std::string_view text);

// The program's arguments in UTF-8, its own name first (on Windows from the wide command line).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Lets a program with no console of its own (a Windows GUI program) write to the console it was
// started from, where its standard streams lead nowhere else; nothing on other systems.
void UseStartingConsole();

// The desktop's own message boxes, each shown until it is closed: on Windows the system's, on
// other systems the first of zenity and kdialog found on PATH (none shown without either).
// Asks a question with Yes and No; true for Yes.
bool AskYesNo(const std::string& caption, const std::string& text);
// Tells of an error, with an OK button.
void ShowError(const std::string& caption, const std::string& text);
// Opens an address in the desktop's default handler; on POSIX it waits for the opener to end.
void OpenAddress(const std::string& address);
// Opens a file, a folder or an address with the program the desktop opens it with, and returns once
// the desktop has taken it (POSIX: xdg-open has ended; Windows: ShellExecuteExW has returned),
// without waiting for that program. Fails ("open TARGET: ...") when the desktop cannot.
Result<> OpenWithDesktop(const std::string& target);

}  // namespace platform
