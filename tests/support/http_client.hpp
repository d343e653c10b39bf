// A plain HTTP client for black-box tests: raw request text in, parsed responses out.
#pragma once

#include <future>
#include <map>
#include <string>

struct HttpResponse {
  int status = 0;
  std::multimap<std::string, std::string> fields;  // names lowered
  std::string body;
  bool Has(const std::string& name) const { return fields.count(name) > 0; }
  std::string Field(const std::string& name) const;
};

class HttpConnection {
 public:
  explicit HttpConnection(int port);
  ~HttpConnection();
  void Send(const std::string& raw);
  // Reads one response; a HEAD response has no body. Status 0 when the connection closed.
  HttpResponse Read(bool headResponse = false);
  // True when the server has closed the connection (nothing more to read).
  bool ClosedByServer();

 private:
  struct Impl;
  Impl* impl_;
};

// One request on a fresh connection.
HttpResponse Request(int port, const std::string& method, const std::string& target,
                     const std::string& extraFields = "", const std::string& body = "");
// GET with fields such as "Range: bytes=0-1\r\n".
HttpResponse Get(int port, const std::string& target, const std::string& extraFields = "");
// Sends the raw request on a fresh connection and reads its response on a thread of its own,
// which a failed test leaves behind rather than wait for an answer that never comes.
std::future<HttpResponse> RequestInBackground(int port, const std::string& raw);
