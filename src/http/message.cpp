/*
 * Looks up request fields and edits the fields and body of a response. Set and Remove compare
 * names without regard to letter case, so Set replaces a field written in other letters instead of
 * adding a second one.
 */
#include "http/message.hpp"

#include <boost/beast/core/string.hpp>

namespace http {

// The view points into the message and must not outlive it. An absent field and an empty one look
// alike here; HasField tells them apart.
std::string_view Request::Field(std::string_view name) const {
  const auto it = message.find(boost::beast::string_view(name.data(), name.size()));
  if (it == message.end()) return {};
  return it->value();
}

bool Request::HasField(std::string_view name) const {
  return message.find(boost::beast::string_view(name.data(), name.size())) != message.end();
}

void Response::Set(std::string_view name, std::string value) {
  for (auto& field : fields) {
    if (boost::beast::iequals(field.first, name)) {
      field.second = std::move(value);
      return;
    }
  }
  fields.emplace_back(std::string(name), std::move(value));
}

void Response::Remove(std::string_view name) {
  std::erase_if(fields,
                [&](const auto& field) { return boost::beast::iequals(field.first, name); });
}

void Response::SetText(std::string text) {
  body.clear();
  body.push_back({std::move(text)});
}

std::int64_t Response::ContentLength() const {
  std::int64_t total = 0;
  for (const BodyPiece& piece : body)
    total += piece.fileOffset >= 0 ? piece.length : static_cast<std::int64_t>(piece.Bytes().size());
  return total;
}

void SetError(Response& response, unsigned status, std::string_view message) {
  response.status = status;
  // Drops every field set so far, so a caller that wants extra fields on an error must set them
  // after this call.
  response.fields.clear();
  response.Set("Content-Type", "text/plain; charset=utf-8");
  response.Set("X-Content-Type-Options", "nosniff");
  response.SetText(std::string(message) + "\n");
}

}  // namespace http
