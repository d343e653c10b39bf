// The user file store (named texts, one file per name, in one directory per user and application)
// and the seven native functions that page script calls.
//
// The store holds no paths or texts: every call builds its paths afresh from the environment
// home (HOMEDRIVE and HOMEPATH; HOME on POSIX where HOMEPATH is unset) and the published
// configuration's AppId.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "platform/result.hpp"

// Names on disk: letters, digits, "-._~" and "$&+:=@" stay; every other byte becomes %XX with
// upper-case hex digits. The result never holds a path separator. The names that would stand for
// the directory itself or its parent have forms of their own that no other name has: "" is "%",
// "." is "%2E" and ".." is "%2E%2E". Under Windows rules, where names that differ in letter case
// or in a trailing dot reach one file and some names reach devices or streams, upper-case letters,
// ":" and "~" are escaped too, and so are a final "." and the first letter of a device's name
// (with or without an extension): two names never share a file, and none reaches a device.
std::string EncodeNameFor(std::string_view name, bool windowsRules);
// The form of this system.
std::string EncodeName(std::string_view name);
// The name's stored form: its encoded form, or, where that would pass the 255 characters a file
// name may have, the encoded form's start, "%~" and a digest of the name (an escape that no
// encoded form holds). A file under such a form begins with the name's whole encoded form and a
// line end, ahead of the text, and lists as that name.
std::string StoredNameFor(std::string_view name, bool windowsRules);
// The form of this system.
std::string StoredName(std::string_view name);
// The inverse, accepting either case in escapes and keeping "+"; absent for a malformed escape.
std::optional<std::string> DecodeName(std::string_view encoded);

// Failures of the store read as an operation word ("open", "read", "write", "close"), the path as
// built and the system's message: "open PATH: no such file or directory".

// The store's directories and files are the user's alone: the form API answers no other account,
// and neither does the disk.
inline constexpr platform::Access kStoreAccess = platform::Access::OwnerOnly;

std::string GetUserDir();
// The user directory of an application id, before the configuration is published.
std::string UserDirOf(std::string_view appId);
std::string GetUserFilename(std::string_view name);
// The path of one of the launcher's own entries in the user directory ("window", say): kept with
// the application's texts, but under a form no name's encoding has, so no name reaches it and no
// listing shows it.
std::string GetLauncherEntryPath(std::string_view entry);
// The same for an application id, before the configuration is published.
std::string LauncherEntryPathOf(std::string_view appId, std::string_view entry);

// Replaces the text of a name whole: a failed save leaves the earlier text as it was, and
// overlapping saves of one name leave one of the texts, never a mixture.
platform::Result<> SaveUserFile(std::string_view name, std::string_view value);

// The longest text a save can write: a page's call carries at most 8 Mi UTF-16 units, each at most
// three bytes of UTF-8, and a form's body at most 10 MiB.
constexpr std::size_t kLongestText = 24 * 1024 * 1024;

// Loads only a regular file holding a text of at most kLongestText bytes, and never waits to open
// one: a FIFO or a device placed in the store fails its load. A text not found in the user
// directory is looked for under its earlier forms, and then under HOMEPATH alone where HOMEDRIVE is
// set.
platform::Result<std::string> LoadUserFile(std::string_view name);

// Every regular file of the user directory (links followed; folders, such as other applications'
// stores, are no texts) in byte order of the on-disk names, decoded, except the launcher's own
// entries; a name that does not decode lists as the empty text. Where HOMEDRIVE is set, the texts
// under HOMEPATH alone (where they were kept before the home drive stood in front) join them, each
// name once. Fails only when no directory can be listed.
platform::Result<std::vector<std::string>> EnumUserFiles();

// A program's standard output is read up to 16 MiB (each output, for a run); one that writes more
// is ended, and its call fails.
constexpr std::size_t kMaxProgramOutput = 16 * 1024 * 1024;

// The seven functions bound into the page. Failures give plain results, except for setenv.
bool Kiroapi_save(std::string name, std::string value);
std::string Kiroapi_load(std::string name);
std::vector<std::string> Kiroapi_files();
std::string Kiroapi_exec(std::vector<std::string> args);
std::string Kiroapi_getenv(std::string key);
platform::Result<> Kiroapi_setenv(std::string key, std::string val);
std::optional<std::vector<std::string>> Kiroapi_envlist();

// The window has gone: every program that Kiroapi_exec started and that still runs is treated as a
// closed terminal or console treats what it ran (the platform's HangUp, with a grace of 2 s), and
// no more start. What left its program's group or job is the user's and is left running.
void EndRunningPrograms();
