// The form API at /api: load and save named texts for local clients, answered as JSON.
#pragma once

#include <cstdint>
#include <string>

#include "http/message.hpp"

// The form API's route.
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
