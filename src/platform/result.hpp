// The one shape of an operation's outcome across the launcher: the value it gives, or the failure
// of the operation, which names what failed and why.
#pragma once

#include <boost/system/result.hpp>
#include <string>
#include <utility>

#include "platform/system.hpp"

namespace platform {

// What failed and why. The operation is named as a message names it ("open /a/b", "listen tcp
// 127.0.0.1:80: bind"), or left empty when the reason says it all. The reason is the system's
// error, or, when that has no code, a text of the launcher's own. Made by its constructors only,
// never from one text alone, so that a Result of a text always tells its value from its failure.
class Failure {
 public:
  Failure() = default;
  // A system call of the operation failed with the error.
  Failure(std::string operation, SystemError error)
      : operation(std::move(operation)), system(error) {}
  // The operation failed for a reason of the launcher's own.
  Failure(std::string operation, std::string reason)
      : operation(std::move(operation)), reason(std::move(reason)) {}

  std::string operation;
  SystemError system;  // code 0 when the failure is the launcher's own
  std::string reason;  // the launcher's own reason
  // "operation: reason", or the reason alone; the system's text stands for a system error.
  std::string Message() const;
};

// A failure whose reason says it all, naming no operation.
inline Failure Failed(std::string reason) {
  return Failure(std::string(), std::move(reason));
}

// The failure of the operation by the system's error of the last call that failed on this thread
// (errno on POSIX, GetLastError on Windows).
Failure LastSystemFailure(std::string operation);

// The value of an operation, or its failure; Result<> for an operation that gives no value. A
// result dropped unread does not compile silently: a failure is handled or passed on.
template <typename T = void>
class [[nodiscard]] Result : public boost::system::result<T, Failure> {
 public:
  using boost::system::result<T, Failure>::result;
};

// Asking a failed result for its value throws a std::runtime_error with the failure's message.
[[noreturn]] void throw_exception_from_error(const Failure& failure,
                                             const boost::source_location& location);

}  // namespace platform
