#pragma once
// Owning handles of GLib values: an object reference, a string, an error, bytes, a variant
// and any value with a free function of its own, each freed by its own destructor, and the
// few conversions every area needs (a GLib string into a std::string, lower case).
#include <glib-object.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kivo::glib {

// A GObject reference: unrefs on destruction, refs on copy.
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

struct FreeString {
  void operator()(char* p) const { g_free(p); }
};
struct FreeBytes {
  void operator()(GBytes* p) const { g_bytes_unref(p); }
};
struct FreeVariant {
  void operator()(GVariant* p) const { g_variant_unref(p); }
};

// A string GLib allocated ("transfer full").
using Str = std::unique_ptr<char, FreeString>;
using BytesPtr = std::unique_ptr<GBytes, FreeBytes>;
using VariantPtr = std::unique_ptr<GVariant, FreeVariant>;

// Any other value that is freed by a function of its own, named where the handle is declared:
// `Owned<GUri, g_uri_unref>`, `Owned<WebKitUserScript, webkit_user_script_unref>`.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <typename T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

// A list that owns its elements, each a `T*` freed by `Free`: `SList<GUri, g_uri_unref>`.
template <typename T, auto Free>
struct FreeSList {
  void operator()(GSList* list) const {
    g_slist_free_full(list, [](gpointer p) { Free(static_cast<T*>(p)); });
  }
};
template <typename T, auto Free>
using SList = std::unique_ptr<GSList, FreeSList<T, Free>>;

// The error slot of one GLib call: pass `out()`, read `message()` after a failure.
class Error {
 public:
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() { clear(); }
  GError** out() {
    clear();
    return &error_;
  }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  // The error's text, or `fallback` when the call set none.
  std::string message(std::string_view fallback = {}) const {
    return error_ && error_->message ? std::string(error_->message) : std::string(fallback);
  }
  void clear() {
    if (error_) g_error_free(error_);
    error_ = nullptr;
  }

 private:
  GError* error_ = nullptr;
};

// A GLib string as a std::string (`fallback` when null); frees it.
inline std::string take(char* s, std::string_view fallback = {}) {
  Str owned(s);
  return owned ? std::string(owned.get()) : std::string(fallback);
}

// Lower case by Unicode rules; nothing when GLib gives no answer.
inline std::optional<std::string> utf8_down(std::string_view text) {
  Str low(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())));
  if (!low) return std::nullopt;
  return std::string(low.get());
}

}  // namespace kivo::glib
