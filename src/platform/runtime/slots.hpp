#pragma once
// A fixed number of slots for work of one kind that may run only so many at once, handed
// out in the order they were asked for. A request that waits holds no thread: what it runs
// once granted is kept in a queue and started on the blocking pool when a slot frees, so
// waiters never take the threads that unrelated file work needs.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kivo::runtime {

class Slots {
 public:
  // One granted slot; it is released when the last copy goes away.
  class Permit {
   public:
    Permit() = default;

   private:
    friend class Slots;
    struct Held;
    explicit Permit(std::shared_ptr<Held> held) : held_(std::move(held)) {}
    std::shared_ptr<Held> held_;
  };
  using Granted = std::function<void(Permit)>;
  using Ticket = std::uint64_t;

  explicit Slots(std::size_t count);
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // Asks for a slot: `granted` runs on the blocking pool with the slot's permit once one is
  // free (started at once when one is free now), after every earlier request.
  Ticket acquire(Granted granted);
  // Takes a request that still waits out of the queue (its `granted` never runs and is
  // dropped here); false when it was granted already or is unknown.
  bool withdraw(Ticket ticket);
  // Requests waiting for a slot now.
  std::size_t waiting() const;

 private:
  void release();

  mutable std::mutex mutex_;
  std::size_t free_;
  Ticket next_ = 1;
  std::deque<std::pair<Ticket, Granted>> queue_;
};

}  // namespace kivo::runtime
