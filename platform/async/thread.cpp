#include "platform/async/thread.hpp"

#include <time.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

namespace vorla::async {

namespace {

void* run_body(void* arg) {
  // No catch here: a thread ended by its owner unwinding it must be let go, and an escaping
  // exception ends the process as it would from any thread.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

// The deadline on the monotonic clock that steady_clock reads; far deadlines saturate.
timespec monotonic(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  const auto since = std::max(deadline.time_since_epoch(), steady_clock::duration::zero());
  const auto whole = duration_cast<seconds>(since);
  timespec t{};
  t.tv_sec = static_cast<time_t>(whole.count());
  t.tv_nsec = static_cast<long>(duration_cast<nanoseconds>(since - whole).count());
  return t;
}

}  // namespace

Thread::Thread(const char* name, std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  const int error = pthread_create(&handle_, nullptr, &run_body, owned.get());
  if (error != 0) throw std::system_error(error, std::generic_category(), "cannot start a thread");
  owned.release();  // the thread's now
  state_ = State::kRunning;
  (void)pthread_setname_np(handle_, name);  // a name too long or refused leaves the default
}

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), state_(std::exchange(other.state_, State::kNone)) {}

Thread::~Thread() {
  if (state_ == State::kRunning) (void)join_until(std::chrono::steady_clock::time_point::max());
}

bool Thread::join_until(std::chrono::steady_clock::time_point deadline) {
  if (state_ != State::kRunning) return true;
  if (pthread_equal(handle_, pthread_self())) return true;
  const int error = deadline == std::chrono::steady_clock::time_point::max()
                        ? pthread_join(handle_, nullptr)
                        : [&] {
                            const timespec until = monotonic(deadline);
                            return pthread_clockjoin_np(handle_, nullptr, CLOCK_MONOTONIC, &until);
                          }();
  if (error != 0) return false;  // still running at the deadline
  state_ = State::kJoined;
  return true;
}

void Thread::forget() noexcept { state_ = State::kNone; }

}  // namespace vorla::async
