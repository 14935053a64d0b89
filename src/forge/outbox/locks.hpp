#pragma once
// What keeps review writes on one pull request apart: the client ids of the comments being
// sent right now, and one lock per pull request shared by sending, submitting and discarding.
// The tables' own locks are held for one look-up or change only, never while a review lock
// is awaited.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace kivo::forge::outbox {

class Flight {
 public:
  // True when the id was free and is now claimed.
  bool take(const std::string& id) {
    std::lock_guard lock(mutex_);
    return ids_.insert(id).second;
  }
  void release(const std::string& id) {
    std::lock_guard lock(mutex_);
    ids_.erase(id);
  }
  bool contains(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return ids_.contains(id);
  }
  std::set<std::string> copy() const {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> ids_;
};

// Releases a claimed client id when it goes.
class FlightClaim {
 public:
  FlightClaim(Flight& flight, std::string id) : flight_(&flight), id_(std::move(id)) {}
  FlightClaim(const FlightClaim&) = delete;
  FlightClaim& operator=(const FlightClaim&) = delete;
  ~FlightClaim() { flight_->release(id_); }

 private:
  Flight* flight_;
  std::string id_;
};

// The pull requests' review locks by canonical key, made on first use and kept for the run.
// Command bodies run on the blocking pool, so a send waits for the lock there.
class ReviewLocks {
 public:
  std::shared_ptr<std::mutex> of(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto& slot = locks_[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

// A held review lock; it keeps its lock alive and releases it when it goes.
class HeldLock {
 public:
  explicit HeldLock(std::shared_ptr<std::mutex> m) : m_(std::move(m)) {}
  HeldLock(HeldLock&& o) noexcept : m_(std::move(o.m_)) {}
  HeldLock(const HeldLock&) = delete;
  ~HeldLock() {
    if (m_) m_->unlock();
  }

 private:
  std::shared_ptr<std::mutex> m_;
};

struct ReviewShared {
  Flight flight;
  ReviewLocks locks;
};

}  // namespace kivo::forge::outbox
