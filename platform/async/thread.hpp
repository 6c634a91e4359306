#pragma once
// A thread of vorla's own. Every such thread is joinable, so that whoever ends it can wait until it
// is gone entirely: its thread-local objects destroyed and its thread data torn down, not merely
// its work returned. A thread still tearing itself down while the process exits would run beside
// the libraries' exit finalizers, freeing what they free.
#include <pthread.h>

#include <chrono>
#include <functional>

namespace vorla::async {

class Thread {
 public:
  // Starts `body` on a new thread named `name` (at most 15 characters; the system's tools show
  // it). Throws std::system_error when no thread can be started.
  Thread(const char* name, std::function<void()> body);
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&&) = delete;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Waits for a thread still running (its owner asks it to end first), unless it was forgotten.
  ~Thread();

  // Whether the thread has ended by `deadline` (joined then; a thread once joined stays so). The
  // thread itself never waits for its own end: asked from there, the answer is true, for nothing
  // of it runs beside its caller. One caller at a time.
  bool join_until(std::chrono::steady_clock::time_point deadline);

  // In a forked child: the thread does not exist there, so it is never joined nor waited for.
  void forget() noexcept;

 private:
  enum class State { kNone, kRunning, kJoined };
  pthread_t handle_{};
  State state_ = State::kNone;
};

}  // namespace vorla::async
