#pragma once
// The system's Info events go to Python's logging through the log bridge under this target.
#include <string_view>

#include "platform/log/log.hpp"

namespace vorla::python {

inline constexpr std::string_view kLogTarget = "vorla_core::bindings::python";

inline void log_info(std::string_view text) {
  if (!log::enabled(log::Level::Info)) return;
  log::write(log::Level::Info, kLogTarget, text);
}

}  // namespace vorla::python
