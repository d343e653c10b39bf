/*
 * Sends request text exactly as given over a loopback TCP connection and parses what comes back
 * with Boost.Beast. Request builds a complete message for a fresh connection, while HttpConnection
 * lets a test send several requests, or malformed ones, on one socket. Calls block, except that
 * RequestInBackground leaves the reading to a detached thread.
 */
#include "support/http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;

// The buffer lives as long as the connection because a read may take in the start of the next
// response, which the next Read then needs.
struct HttpConnection::Impl {
  asio::io_context context;
  asio::ip::tcp::socket socket{context};
  beast::flat_buffer buffer;
};

// The name must be given in lower case, as Read stores it; an absent field gives an empty string,
// so use Has to tell it from an empty value.
std::string HttpResponse::Field(const std::string& name) const {
  const auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

HttpConnection::HttpConnection(int port) : impl_(new Impl) {
  impl_->socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
}

HttpConnection::~HttpConnection() {
  delete impl_;
}

void HttpConnection::Send(const std::string& raw) {
  asio::write(impl_->socket, asio::buffer(raw));
}

HttpResponse HttpConnection::Read(bool headResponse) {
  beast::http::response_parser<beast::http::string_body> parser;
  // Raises Beast's default body limit to 4 GiB, so large answers are not refused.
  parser.body_limit(1ull << 32);
  // A HEAD response may announce a length without sending a body; without this the parser would
  // wait for it.
  parser.skip(headResponse);
  beast::error_code ec;
  beast::http::read(impl_->socket, impl_->buffer, parser, ec);
  HttpResponse response;
  if (ec) return response;
  const auto& message = parser.get();
  response.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    std::string name(field.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    response.fields.emplace(name, std::string(field.value()));
  }
  response.body = message.body();
  return response;
}

// Waits for a byte or the end of the connection, and a byte that arrives is consumed, so call it
// after the expected responses have been read.
bool HttpConnection::ClosedByServer() {
  char byte;
  beast::error_code ec;
  impl_->socket.read_some(asio::buffer(&byte, 1), ec);
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

HttpResponse Request(int port, const std::string& method, const std::string& target,
                     const std::string& extraFields, const std::string& body) {
  HttpConnection connection(port);
  std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nConnection: close\r\n" + extraFields;
  // POST, PUT and PATCH state "Content-Length: 0" even without a body. Each of the extra fields
  // must bring its own line ending, since the text is joined unchanged.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  raw += "\r\n" + body;
  connection.Send(raw);
  return connection.Read(method == "HEAD");
}

HttpResponse Get(int port, const std::string& target, const std::string& extraFields) {
  return Request(port, "GET", target, extraFields);
}

std::future<HttpResponse> RequestInBackground(int port, const std::string& raw) {
  // Connecting and sending happen on the caller's thread, so the request is on its way when this
  // returns. The thread shares ownership of the connection and keeps it open until the answer is
  // read.
  auto connection = std::make_shared<HttpConnection>(port);
  connection->Send(raw);
  std::promise<HttpResponse> response;
  std::future<HttpResponse> answer = response.get_future();
  std::thread([connection, head = raw.rfind("HEAD ", 0) == 0,
               response = std::move(response)]() mutable {
    response.set_value(connection->Read(head));
  }).detach();
  return answer;
}
