// The seven native functions that page script calls, and the user file store as they and the form
// API reach it: that of the published configuration's application.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "store/user_store.hpp"

// The user file store of the published configuration's application (store/user_store.hpp holds
// the store itself): its directory, a name's file, a launcher entry's path, and the three
// operations on its texts, each as the store's operation of the same kind under the AppId of
// GlobalInfo (the empty id before it is published).
std::string GetUserDir();
std::string GetUserFilename(std::string_view name);
std::string GetLauncherEntryPath(std::string_view entry);
platform::Result<> SaveUserFile(std::string_view name, std::string_view value);
platform::Result<std::string> LoadUserFile(std::string_view name);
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
