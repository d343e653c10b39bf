// Which files the page's file functions (Kiroapi_readFile, Kiroapi_writeFile, Kiroapi_open) may
// reach: what the user chose with Kiroapi_choose in this run of the launcher, in every window
// (a chosen folder: anything inside it), and what the application's "files" list names. Paths are
// compared as the system resolves them, so no spelling, ".." or link leads out of a chosen folder.
//
// The chosen paths are kept in memory only, under one lock held for a lookup or an insertion.
#pragma once

#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/result.hpp"

// Remembers what a dialog gave: files (a save's may not exist yet), or folders.
void RememberChosen(const std::vector<std::string>& paths, bool folders);

// The path as the system reaches it, when the page may use it; otherwise the failure "PATH was not
// chosen by the user and is not among the files this application may use", logged, or the
// system's reason the path could not be resolved.
platform::Result<std::string> AllowedFilePath(const std::string& path);

// The check of a file as opened (platform::OpenedPathCheck): the same rule, told the path the page
// gave for its message and log line.
platform::OpenedPathCheck OpenedFileCheck(const std::string& given);
