// The web application a packed launcher carries in its own program file.
#pragma once

#include <memory>

#include "http/archive_source.hpp"

// The application this program carries, its directory read and checked; null when it carries
// none. A program whose archive is damaged (cut short, a directory that does not read) ends here
// with a message that says so.
std::shared_ptr<const http::ArchiveSource> OpenPackedApplication();
