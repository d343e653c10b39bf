// Everything that differs between operating systems, behind one header that includes each topic's
// own: the system's handles and errors, files, the network, processes, the environment, output
// with the end of the process and the desktop's dialogs, interrupts, what the system keeps
// registered, a Windows program's resources, the secure random source, the channel that keeps one
// launcher per application and user, and the launcher's threads. The pure text rules of both path
// conventions live in path_rules.hpp and program_rules.hpp so they can be tested anywhere.
//
// Each topic's definitions live in its backend files, named after its header (posix_files.cpp and
// win32_files.cpp for files.hpp), and in a file written once for both where there is one
// (output.cpp, stream_writer.cpp, interrupts.cpp, and portable.cpp, which holds result.hpp's too).
//
// Every text that crosses these headers (paths, file names, environment names and values, program
// arguments, messages) is UTF-8; a backend that speaks another encoding to its system (UTF-16 on
// Windows) converts at its own edge. Handles are owned by move-only types and closed by them; the
// few places that must reach the system's own handle (the HTTP layer's socket) use the native
// types of system.hpp.
#pragma once

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/folder_watch.hpp"
#include "platform/instance.hpp"
#include "platform/interrupts.hpp"
#include "platform/network.hpp"
#include "platform/output.hpp"
#include "platform/processes.hpp"
#include "platform/random.hpp"
#include "platform/registry.hpp"
#include "platform/resources.hpp"
#include "platform/system.hpp"
#include "platform/threads.hpp"
