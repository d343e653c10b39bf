// The form API: loads and saves named texts for any local HTTP client.
#include <boost/beast/core/string.hpp>

#include "api.hpp"
#include "common/json_text.hpp"
#include "http/capped_body.hpp"
#include "http/form.hpp"
#include "index_info.hpp"
#include "kiroapi.hpp"
#include "platform/platform.hpp"

static_assert(kLongestText >= http::kBodyLimit, "a load must read back whatever a form can save");

namespace {

// "host" or "host:port" naming this machine's loopback at the given port (or with no port).
bool isOwnHost(std::string_view host, std::string_view port) {
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (host.size() < name.size() || !boost::beast::iequals(host.substr(0, name.size()), name))
      continue;
    const std::string_view rest = host.substr(name.size());
    if (rest.empty() ||
        (rest.size() == port.size() + 1 && rest[0] == ':' && rest.substr(1) == port))
      return true;
  }
  return false;
}

}  // namespace

bool RequestIsFromOwnOrigin(const http::Request& request, std::int64_t port) {
  const std::string portText = std::to_string(port);
  if (request.HasField("Host") && !isOwnHost(request.Field("Host"), portText)) return false;
  if (request.HasField("Origin")) {
    const std::string_view origin = request.Field("Origin");
    if (origin != "http://127.0.0.1:" + portText && origin != "http://localhost:" + portText)
      return false;
  }
  // Another port of 127.0.0.1 is the same site but another origin: a browser's request passes only
  // when it says it comes from this origin or from the user.
  if (!request.HasField("Sec-Fetch-Site")) return true;
  const std::string_view site = request.Field("Sec-Fetch-Site");
  return boost::beast::iequals(site, "same-origin") || boost::beast::iequals(site, "none");
}

std::string ApiResultJson(const ApiResult& result) {
  std::string json = result.Result ? "{\"result\":true,\"tag\":" : "{\"result\":false,\"tag\":";
  AppendJsonString(json, result.Tag);
  json += ",\"value\":";
  AppendJsonString(json, result.Value);
  json += "}";
  return json;
}

void setResponse(http::Response& response, const ApiResult& result) {
  response.Set("Content-Type", "application/json; charset=utf8");
  response.status = 200;
  response.SetText(ApiResultJson(result));
}

void apiHandler(http::Response& response, const http::Request& request) {
  if (!RequestIsFromOwnOrigin(request, GlobalInfo ? GlobalInfo->Port : 0)) {
    http::SetError(response, 403, "403 Forbidden: request from another site");
    return;
  }
  // A body that was cut off would read as a form without its fields: a save would store nothing
  // and say it succeeded.
  if (request.message.body().tooLarge) {
    http::SetError(response, 413, "413 Request Entity Too Large: the body is over 10 MiB");
    return;
  }
  static constexpr std::string_view kFields[] = {"func", "name", "value"};
  const http::FormFields form = http::GatherForm(request, kFields);
  const std::string_view func = http::FirstValue(form, "func");
  const std::string name(http::FirstValue(form, "name"));
  if (func == "load") {
    platform::Result<std::string> loaded = LoadUserFile(name);
    if (loaded)
      setResponse(response, {true, name, std::move(*loaded)});
    else
      setResponse(response, {false, name, loaded.error().Message()});
  } else if (func == "save") {
    const std::string_view value = http::FirstValue(form, "value");
    // The page's bytes would otherwise reach the terminal as they are: colours, forged lines.
    platform::PrintOut("name=" + platform::EscapeControlCharacters(name) +
                       ", value=" + platform::EscapeControlCharacters(value));
    if (const platform::Result<> saved = SaveUserFile(name, value); !saved)
      setResponse(response, {false, name, saved.error().Message()});
    else
      setResponse(response, {true, name, "success"});
  } else {
    setResponse(response, {false, "error", "no func"});
  }
}
