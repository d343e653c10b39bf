// A request body kept up to a size limit: a longer body is still read to its end, so the
// connection stays usable, but its bytes are dropped and it is marked as too large.
#pragma once

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <cstdint>
#include <string>

namespace http {

constexpr std::size_t kBodyLimit = 10 * 1024 * 1024;

struct CappedBody {
  struct value_type {
    std::string text;
    bool tooLarge = false;
  };

  static std::uint64_t size(const value_type& body) { return body.text.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      ec = {};
      if (length && *length > kBodyLimit)
        body_.tooLarge = true;
      else if (length)
        body_.text.reserve(static_cast<std::size_t>(*length));
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      ec = {};
      const std::size_t size = boost::asio::buffer_size(buffers);
      if (!body_.tooLarge && body_.text.size() + size > kBodyLimit) {
        body_.tooLarge = true;
        std::string().swap(body_.text);
      }
      if (!body_.tooLarge) {
        for (const auto buffer : boost::beast::buffers_range_ref(buffers))
          body_.text.append(static_cast<const char*>(buffer.data()), buffer.size());
      }
      return size;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace http
