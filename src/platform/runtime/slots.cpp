/*
 * Hands out slots and starts the waiting work when one comes back. A permit's copies share one
 * Held, whose destructor calls release, so control returns here when the last copy goes. The Held
 * keeps a plain pointer, so the Slots object must outlive its permits.
 */
#include "platform/runtime/slots.hpp"

#include <utility>

#include "platform/runtime/runtime.hpp"

namespace kivo::runtime {

struct Slots::Permit::Held {
  Slots* slots;
  ~Held() { slots->release(); }
};

Slots::Slots(std::size_t count) : free_(count) {}

namespace {

void start(Slots::Granted granted, Slots::Permit permit) {
  spawn_blocking([granted = std::move(granted), permit = std::move(permit)]() mutable {
    // Moved into a local so that what the callable holds is destroyed when this body ends, even if
    // the pool keeps the job object longer.
    Slots::Granted run = std::move(granted);
    run(std::move(permit));
  });
}

}  // namespace

Slots::Ticket Slots::acquire(Granted granted) {
  Ticket ticket;
  {
    std::lock_guard lock(mutex_);
    ticket = next_++;
    if (free_ == 0 || !queue_.empty()) {
      queue_.emplace_back(ticket, std::move(granted));
      return ticket;
    }
    --free_;
  }
  // Started after the lock is gone: a permit dropped here would call release, which takes mutex_
  // again.
  start(std::move(granted), Permit(std::shared_ptr<Permit::Held>(new Permit::Held{this})));
  return ticket;
}

bool Slots::withdraw(Ticket ticket) {
  Granted dropped;
  {
    std::lock_guard lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
      if (it->first == ticket) {
        dropped = std::move(it->second);
        queue_.erase(it);
        break;
      }
  }
  // Destroyed outside the lock: what it holds may release a permit of its own.
  return static_cast<bool>(dropped);
}

std::size_t Slots::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void Slots::release() {
  Granted next;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      ++free_;
      return;
    }
    // The slot passes straight to the oldest request, so free_ stays as it is.
    next = std::move(queue_.front().second);
    queue_.pop_front();
  }
  start(std::move(next), Permit(std::shared_ptr<Permit::Held>(new Permit::Held{this})));
}

}  // namespace kivo::runtime
