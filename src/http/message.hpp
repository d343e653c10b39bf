// What a handler is given and what it fills in.
#pragma once

#include <boost/beast/http/message.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/capped_body.hpp"
#include "platform/platform.hpp"

namespace http {

struct Request {
  boost::beast::http::request<CappedBody> message;  // head and body
  std::string path;                                 // percent-decoded
  std::string rawQuery;                             // as received, still encoded

  std::string_view Method() const { return message.method_string(); }
  std::string_view Target() const { return message.target(); }
  // The value of a header field; empty when absent.
  std::string_view Field(std::string_view name) const;
  bool HasField(std::string_view name) const;
};

// A body piece: bytes held in memory (its own, or shared with other answers), or a byte range of
// the response's file, streamed from disk.
struct BodyPiece {
  std::string text;
  std::int64_t fileOffset = -1;
  std::int64_t length = 0;
  std::shared_ptr<const std::string> shared = nullptr;  // in place of text when set
  std::size_t sharedStart = 0;                          // and the part of it sent
  std::size_t sharedLength = std::string_view::npos;

  std::string_view Bytes() const {
    return shared ? std::string_view(*shared).substr(sharedStart, sharedLength) : text;
  }
};

struct Response {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<BodyPiece> body;
  platform::FileHandle file;  // the file that file pieces come from
  bool omitBody = false;      // HEAD: the fields of GET, no bytes

  void Set(std::string_view name, std::string value);
  void Remove(std::string_view name);
  void SetText(std::string text);
  std::int64_t ContentLength() const;
};

// Sets the response to an error: the status, plain text with "nosniff", the message and a line end.
void SetError(Response& response, unsigned status, std::string_view message);

using Handler = std::function<void(Response&, const Request&)>;
// Whether a request's handler may block; such requests are handled on a worker thread.
using BlockingTest = std::function<bool(const Request&)>;

}  // namespace http
