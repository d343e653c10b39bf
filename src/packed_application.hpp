// The web application a packed launcher carries in its own program file.
#pragma once

#include <memory>
#include <string>

#include "http/archive_source.hpp"

// The application this program carries, its directory read and checked; null when it carries
// none. A packed program first checks the whole of itself against the digest its packer wrote; a
// damaged one (a byte changed anywhere before its archive's end, cut short, a directory that does
// not read) ends here with status 1, after saying so on standard error and in the desktop's
// message box.
std::shared_ptr<const http::ArchiveSource> OpenPackedApplication();

// What a damaged packed program tells its user, at start and for an entry found damaged later:
// "This program file is damaged. Get a fresh copy of NAME.", NAME the program file's name.
std::string DamagedProgramNotice();
