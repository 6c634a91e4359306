#pragma once
#include <stdexcept>
#include <string>

namespace vorla {

// The one way a call ends with a message. Only the Python bindings catch it; the message text is
// exactly what the caller sees.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace vorla
