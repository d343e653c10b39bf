// A page's errors as its author reads them, as pure functions: where (the file relative to the
// application, line and column counted from 1 as an editor counts them), what, and the first frames
// of the stack, on one line; and the overlay that shows such lines in the page.
#pragma once

#include <boost/json/object.hpp>

#include <cstddef>
#include <string>

namespace windowshell {

// The frames of a stack a line names at most.
constexpr std::size_t kLoggedFrames = 3;
// The lines the overlay keeps, the latest last.
constexpr std::size_t kOverlayLines = 20;

// The address the application's files lie under: the start address up to and with its last '/'
// before any query or fragment.
std::string ApplicationBase(const std::string& startAddress);

// An address as the author names the file: relative to the base when it lies under it, without
// query or fragment ("index.html" for the folder itself); any other address as it is.
std::string AuthorsName(const std::string& address, const std::string& base);

// The line of an uncaught exception or of a rejection nobody handled, from the params of
// Runtime.exceptionThrown: "app.js:23:37 ReferenceError: x is not defined", a rejection's message
// followed by " (in promise)", then "; at f (app.js:23:37), at app.js:30:1" for the stack's first
// frames when it has any.
std::string ExceptionLine(const boost::json::object& params, const std::string& base);

// The line of a document, script or stylesheet the server answered with an error, from the params
// of Network.responseReceived: "cannot load ADDRESS: 404 Not Found"; empty for any other response.
std::string FailedLoadLine(const boost::json::object& params);

// A script that adds the line to the page's error overlay, made at its first line: a bar at the
// bottom of the window, apart from the page's own styles, with a button that dismisses it.
std::string ErrorOverlayScript(const std::string& line);

}  // namespace windowshell
