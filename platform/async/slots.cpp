#include "platform/async/slots.hpp"

#include <algorithm>
#include <system_error>

namespace vorla::async {

struct Slots::Waiter {
  explicit Waiter(const Executor& ex) : wake(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer wake;  // woken on the waiter's own strand
  bool granted = false;     // guarded by the mutex
};

Task<Slots::Lease> Slots::acquire() {
  auto lease = [this] {
    return Lease(static_cast<void*>(this), [](void* self) { static_cast<Slots*>(self)->give_back(); });
  };
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    if (free_ > 0 && waiters_.empty()) {
      --free_;
      ++in_use_;
      waiter.reset();
    } else {
      waiters_.push_back(waiter);
    }
  }
  if (!waiter) co_return lease();

  for (;;) {
    bool aborted = false;
    try {
      std::error_code ec;
      co_await waiter->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    } catch (const std::system_error&) {
      aborted = true;  // the task was cancelled before the wait could start
    }
    auto state = co_await asio::this_coro::cancellation_state;
    const bool cancelled = aborted || state.cancelled() != asio::cancellation_type::none;
    bool granted = false;
    {
      std::lock_guard lock(mutex_);
      granted = waiter->granted;
      if (!granted && cancelled) waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
    }
    if (granted && !cancelled) co_return lease();
    if (granted) give_back();  // handed over while the task was being cancelled: pass it on
    if (cancelled) throw std::system_error(asio::error::operation_aborted);
  }
}

void Slots::give_back() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    --in_use_;
    if (waiters_.empty()) {
      ++free_;
    } else {
      next = std::move(waiters_.front());
      waiters_.pop_front();
      next->granted = true;
      ++in_use_;
    }
  }
  // The waiter's timer is touched only on its own strand.
  if (next) asio::post(next->wake.get_executor(), [next] { next->wake.cancel(); });
}

std::size_t Slots::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

}  // namespace vorla::async
