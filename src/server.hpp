// Start-up queries and the launcher's local web server: the static route for the web
// application, the form API at /api, and the not-found page for every other path.
#pragma once

#include <string>

#include "http/message.hpp"
#include "http/router.hpp"
#include "index_info.hpp"

// The directory under which "webapp" lies: the current directory when it holds a "webapp" entry,
// else the executable's directory when that exists, else a fixed text that names no directory.
std::string GetBokanPath();

// Keeps the configured port when it can be listened on (and prints the port line); otherwise
// stores a port the system chooses. Ends the process when not even that can be had.
void checkPort(IndexInfo& info);

// The launcher's routes: the not-found page, the web application under the root, the form API.
http::Router MakeRoutes(const std::string& root);

// Serves on 127.0.0.1 at info.Port for the rest of the process; a fatal stop when it cannot.
void StartServer(const IndexInfo& info);

// Every route's handler, as the router calls them.
void indexErrorHandler(http::Response& response, const http::Request& request);
void apiHandler(http::Response& response, const http::Request& request);

// The answer of the form API.
struct ApiResult {
  bool Result = false;
  std::string Tag;
  std::string Value;
};
std::string ApiResultJson(const ApiResult& result);
void setResponse(http::Response& response, const ApiResult& result);

// Whether a request to the form API comes from the launcher's own origin or from a local client
// that names no other origin (checked against Host, Origin and Sec-Fetch-Site: only "same-origin"
// and "none" pass, or no such field).
bool RequestIsFromOwnOrigin(const http::Request& request, std::int64_t port);
