// What the page bridge sends to its page through: the page's DevTools session, or whatever stands
// in for it.
#pragma once

#include <boost/json/value.hpp>

#include <string>

#include "windowshell/protocol.hpp"

namespace windowshell {

class PageChannel {
 public:
  virtual ~PageChannel() = default;
  // Sends a command to the page and waits, without time-out, for its reply.
  virtual Reply SendCommand(const std::string& method, const boost::json::value& params) = 0;
  // Sends a command to the page whose reply nobody waits for; from any thread.
  virtual void Send(const std::string& method, const boost::json::value& params) = 0;
};

}  // namespace windowshell
