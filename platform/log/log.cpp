#include "platform/log/log.hpp"

#include <atomic>

namespace vorla::log {
namespace {
// Installed once and never removed, so readers need no lock once they see the pointer.
std::atomic<Sink*> g_sink{nullptr};
std::atomic<int> g_max_level{static_cast<int>(Level::Off)};
}  // namespace

bool set_sink(std::unique_ptr<Sink> sink) {
  Sink* expected = nullptr;
  if (!g_sink.compare_exchange_strong(expected, sink.get())) return false;
  sink.release();  // lives for the process
  return true;
}

Level max_level() { return static_cast<Level>(g_max_level.load(std::memory_order_relaxed)); }

void set_max_level(Level level) {
  g_max_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  Sink* sink = g_sink.load(std::memory_order_acquire);
  if (sink) sink->write(Record{level, target, message});
}

}  // namespace vorla::log
