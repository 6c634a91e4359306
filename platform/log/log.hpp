#pragma once
// The logging facade: records with a target (a module path such as "vorla_core::render") and a
// level. One process-wide sink receives them; the Python module installs the sink that forwards to
// Python's logging.
#include <memory>
#include <string_view>

namespace vorla::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

// Installs the process-wide sink; false when one is installed already (it stays).
bool set_sink(std::unique_ptr<Sink> sink);

// The most verbose level admitted; Off until changed.
Level max_level();
void set_max_level(Level level);

inline bool enabled(Level level) {
  return level != Level::Off && static_cast<int>(level) <= static_cast<int>(max_level());
}

// Sends one record to the sink when the level is admitted.
void write(Level level, std::string_view target, std::string_view message);

inline void info(std::string_view target, std::string_view message) {
  write(Level::Info, target, message);
}

// The target of the system's own Info events and of the Python module's `log_info`, which Python
// sees as the logger "vorla_core.bindings.python".
inline constexpr std::string_view kSystemTarget = "vorla_core::bindings::python";

// The routine behind `log_info`: one Info record under the system target; nothing is formatted
// when Info is not admitted.
inline void system_info(std::string_view text) {
  if (!enabled(Level::Info)) return;
  write(Level::Info, kSystemTarget, text);
}

}  // namespace vorla::log
