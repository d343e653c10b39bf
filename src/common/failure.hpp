// The error result that travels as a value: a message text, or nothing on success.
#pragma once

#include <optional>
#include <string>

struct Failure {
  std::string message;
};

// None on success.
using Outcome = std::optional<Failure>;
