// Start-up queries and the launcher's local web server: the static route for the web
// application, the form API at /api, and the not-found page for every other path.
#pragma once

#include <memory>
#include <string>

#include "http/file_source.hpp"
#include "http/message.hpp"
#include "http/request_hold.hpp"
#include "http/router.hpp"
#include "index_info.hpp"
#include "platform/platform.hpp"

// The directory under which "webapp" lies: the current directory when it holds a "webapp" entry,
// else the executable's directory when that exists, else a fixed text that names no directory.
std::string GetBokanPath();
// The log line of a start that finds no "webapp" entry in either place GetBokanPath looks, naming
// both; empty when one is there. The start goes on: the window shows the not-found page.
std::string MissingWebappLine();

// Keeps the configured port when it can be listened on (and prints the port line); otherwise
// stores a port the system chooses. Ends the process when not even that can be had. The listener
// stays open for the server, so no other process can take the port in between.
platform::Listener checkPort(IndexInfo& info);

// The launcher's routes: the not-found page, the web application from its source, the form API.
http::Router MakeRoutes(std::shared_ptr<const http::FileSource> application);
// The same with the "webapp" folder under the root as the application.
http::Router MakeRoutes(const std::string& root);

// Serves on 127.0.0.1 at info.Port for the rest of the process, on the listener checkPort kept
// (or on a new one when none is given), the application packed into the program when one is
// given, else the "webapp" folder under GetBokanPath(); a fatal stop when it cannot. The request
// the hold claims is answered once the hold is released.
void StartServer(const IndexInfo& info, platform::Listener listener = {},
                 http::RequestHold* hold = nullptr,
                 std::shared_ptr<const http::FileSource> application = nullptr);

// The not-found page, for every path no other route takes.
void indexErrorHandler(http::Response& response, const http::Request& request);
