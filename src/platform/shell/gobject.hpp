#pragma once
// Owning handle of a GObject: unrefs on destruction, refs on copy.
#include <glib-object.h>

#include <utility>

namespace kivo::shell {

template <typename T>
class GPtr {
 public:
  GPtr() = default;
  // Takes over a reference the caller already owns (a "transfer full" return value).
  static GPtr adopt(T* p) {
    GPtr g;
    g.p_ = p;
    return g;
  }
  // Adds a reference of its own to a borrowed pointer ("transfer none").
  static GPtr ref(T* p) {
    GPtr g;
    g.p_ = p ? static_cast<T*>(g_object_ref(p)) : nullptr;
    return g;
  }
  GPtr(const GPtr& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GPtr(GPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GPtr& operator=(GPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GPtr() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  T* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace kivo::shell
