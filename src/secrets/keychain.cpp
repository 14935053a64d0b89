#include "secrets/keychain.hpp"
#include "platform/glib.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <vector>

namespace kivo::secrets {
namespace {

const SecretSchema* schema() {
  // Items are matched by their attributes only, so entries written by other clients for
  // the same service and account (secret-tool, earlier builds) are found too.
  static const SecretSchema kSchema = {
      "com.kivo.desktop.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Bus and service failures mean the store is out of reach; a locked collection or a
// missing default collection means no access. Everything else is a real failure.
KeyError map_error(const GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) {
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) return KeyError::unavailable(text);
    if (error->domain == SECRET_ERROR &&
        (error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT))
      return KeyError::unavailable(text);
  }
  return KeyError::failed(fmt::format("keychain: {}", text));
}

// A cancelled call may take this long to wind down before it is left behind unfinished.
constexpr std::chrono::seconds kCancelGrace{5};

// One asynchronous libsecret call run on a main context private to this thread, waited for
// at most `limit`. Past the limit the call is cancelled; libsecret then dismisses any
// prompt it opened, so a password typed later unlocks nothing for this call.
class Bounded {
 public:
  explicit Bounded(std::chrono::milliseconds limit)
      : limit_(limit),
        ctx_(g_main_context_new()),
        cancel_(glib::GPtr<GCancellable>::adopt(g_cancellable_new())),
        slot_(std::make_unique<Slot>()) {
    g_main_context_push_thread_default(ctx_.get());
  }
  ~Bounded() {
    g_main_context_pop_thread_default(ctx_.get());
    if (abandoned_) {
      // The call still refers to the slot and the context: both are left to it.
      static_cast<void>(slot_.release());
      static_cast<void>(ctx_.release());
    }
  }
  Bounded(const Bounded&) = delete;
  Bounded& operator=(const Bounded&) = delete;

  GCancellable* cancellable() { return cancel_.get(); }
  gpointer slot() { return slot_.get(); }
  static void done(GObject*, GAsyncResult* result, gpointer data) {
    static_cast<Slot*>(data)->result = glib::GPtr<GAsyncResult>::ref(result);
  }

  // The call's result, owned by this object; nothing when it never finished.
  GAsyncResult* wait() {
    auto deadline = std::chrono::steady_clock::now() + limit_;
    while (!slot_->result) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        if (cancelled_) {
          abandoned_ = true;
          return nullptr;
        }
        cancelled_ = true;
        g_cancellable_cancel(cancel_.get());
        deadline = now + kCancelGrace;
        continue;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      glib::Owned<GSource, g_source_unref> timer(g_timeout_source_new(static_cast<guint>(left)));
      g_source_set_callback(timer.get(), +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(timer.get(), ctx_.get());
      g_main_context_iteration(ctx_.get(), TRUE);
      g_source_destroy(timer.get());
    }
    return slot_->result.get();
  }

  // Whether the wait ran out: then a failure of the call is the cancellation's.
  bool ran_out() const { return cancelled_; }

  KeyError timeout() const {
    return KeyError::timed_out(fmt::format("keychain: no answer within {} s; an unlock prompt may be waiting",
                                           std::chrono::duration_cast<std::chrono::seconds>(limit_).count()));
  }

 private:
  struct Slot {
    glib::GPtr<GAsyncResult> result;
  };
  std::chrono::milliseconds limit_;
  glib::Owned<GMainContext, g_main_context_unref> ctx_;
  glib::GPtr<GCancellable> cancel_;
  std::unique_ptr<Slot> slot_;
  bool cancelled_ = false;
  bool abandoned_ = false;
};

std::string owned(std::string_view s) { return std::string(s); }

// Characters (Unicode scalar values) of a UTF-8 text; a stray byte counts as one.
std::uint64_t char_count(std::string_view s) {
  std::uint64_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Byte offset of character `index` in `s` (s.size() when past the end).
std::size_t byte_offset(std::string_view s, std::uint64_t index) {
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == index) return i;
      ++seen;
    }
  }
  return s.size();
}

std::string part_name(std::string_view key, std::uint64_t i) { return fmt::format("{}#{}", key, i); }

// What a locked collection answers: its items are listed but neither read nor deleted, so
// a lookup finds no password and a clear removes nothing, both without an error.
constexpr std::string_view kLocked = "the keychain is locked";

// Whether an item of (service, account) is still there behind a lock, looked for without
// asking the user to unlock anything.
KeyResult<bool> locked_entry(const std::string& service, const std::string& account, std::chrono::milliseconds wait) {
  glib::Error slot;
  glib::Owned<GHashTable, g_hash_table_unref> attributes(
      secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr));
  Bounded call(wait);
  secret_service_search(nullptr, schema(), attributes.get(), SECRET_SEARCH_ALL, call.cancellable(), &Bounded::done,
                        call.slot());
  attributes.reset();
  GAsyncResult* result = call.wait();
  if (!result) return std::unexpected(call.timeout());
  glib::Owned<GList, g_list_free> items(secret_service_search_finish(nullptr, result, slot.out()));
  // The list holds a reference to each item: each is released with its own handle.
  std::vector<glib::Owned<SecretItem, g_object_unref>> held;
  for (GList* l = items.get(); l; l = l->next) held.emplace_back(SECRET_ITEM(l->data));
  if (slot && call.ran_out()) return std::unexpected(call.timeout());
  if (slot) return std::unexpected(map_error(slot.get()));
  bool locked = false;
  for (const auto& item : held)
    if (secret_item_get_locked(item.get())) locked = true;
  return locked;
}

// The object path of the collection the alias "default" names, where a store puts its
// item; empty when there is none.
KeyResult<std::string> default_collection(std::chrono::milliseconds wait) {
  glib::Error slot;
  Bounded call(wait);
  secret_collection_for_alias(nullptr, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, call.cancellable(),
                              &Bounded::done, call.slot());
  GAsyncResult* result = call.wait();
  if (!result) return std::unexpected(call.timeout());
  glib::Owned<SecretCollection, g_object_unref> collection(secret_collection_for_alias_finish(result, slot.out()));
  if (slot && call.ran_out()) return std::unexpected(call.timeout());
  if (slot) return std::unexpected(map_error(slot.get()));
  if (!collection) return std::string();
  return std::string(g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get())));
}

// After a store: removes every other item of (service, account), whatever schema made it
// (secret-tool, an earlier build) and whichever collection holds it. A lookup matches items
// by these attributes only, so one left beside the new item could be read instead of it.
KeyResult<void> drop_other_items(const std::string& service, const std::string& account,
                                 std::chrono::milliseconds wait) {
  auto home = default_collection(wait);
  if (!home) return std::unexpected(home.error());
  glib::Error slot;
  glib::Owned<GHashTable, g_hash_table_unref> attributes(
      secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr));
  std::vector<glib::Owned<SecretItem, g_object_unref>> held;
  {
    Bounded call(wait);
    // Locked items are unlocked first: a lookup would unlock them too, and a locked item
    // cannot be removed.
    secret_service_search(nullptr, schema(), attributes.get(),
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), call.cancellable(),
                          &Bounded::done, call.slot());
    GAsyncResult* result = call.wait();
    if (!result) return std::unexpected(call.timeout());
    glib::Owned<GList, g_list_free> items(secret_service_search_finish(nullptr, result, slot.out()));
    for (GList* l = items.get(); l; l = l->next) held.emplace_back(SECRET_ITEM(l->data));
    if (slot && call.ran_out()) return std::unexpected(call.timeout());
    if (slot) return std::unexpected(map_error(slot.get()));
  }
  // The store's own item: this schema, in the default collection (a store replaces the
  // item of exactly these attributes there). With no default collection, the first of
  // this schema.
  bool kept = false;
  for (const auto& item : held) {
    glib::Owned<gchar, g_free> name(secret_item_get_schema_name(item.get()));
    std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.get()));
    std::string collection = path.substr(0, path.rfind('/'));
    bool ours = !kept && name && std::string_view(name.get()) == schema()->name &&
                (home->empty() || collection == *home);
    if (ours) {
      kept = true;
      continue;
    }
    glib::Error failed;
    Bounded call(wait);
    secret_item_delete(item.get(), call.cancellable(), &Bounded::done, call.slot());
    GAsyncResult* result = call.wait();
    if (!result) return std::unexpected(call.timeout());
    secret_item_delete_finish(item.get(), result, failed.out());
    if (failed && call.ran_out()) return std::unexpected(call.timeout());
    if (failed) return std::unexpected(map_error(failed.get()));
  }
  return {};
}

}  // namespace

KeyResult<std::optional<std::string>> KeychainBackend::get(std::string_view key) {
  glib::Error slot;
  std::string account = owned(key);
  std::string service(kKeychainService);
  Bounded call(wait());
  secret_password_lookup(schema(), call.cancellable(), &Bounded::done, call.slot(), "service", service.c_str(),
                         "account", account.c_str(), nullptr);
  GAsyncResult* result = call.wait();
  if (!result) return std::unexpected(call.timeout());
  gchar* value = secret_password_lookup_finish(result, slot.out());
  if (slot && call.ran_out()) return std::unexpected(call.timeout());
  if (slot) return std::unexpected(map_error(slot.get()));
  if (!value) {
    // No password may also mean the entry sits in a locked collection whose unlock prompt
    // was dismissed: that is no access, not no entry.
    auto locked = locked_entry(service, account, wait());
    if (!locked) return std::unexpected(locked.error());
    if (*locked) return std::unexpected(KeyError::unavailable(std::string(kLocked)));
    return std::optional<std::string>();
  }
  std::string out = value;
  secret_password_free(value);
  return std::optional<std::string>(std::move(out));
}

KeyResult<void> KeychainBackend::set(std::string_view key, std::string_view value) {
  glib::Error slot;
  std::string account = owned(key);
  std::string text = owned(value);
  std::string service(kKeychainService);
  std::string label = fmt::format("kivo: {}", key);
  Bounded call(wait());
  secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), call.cancellable(),
                        &Bounded::done, call.slot(), "service", service.c_str(), "account", account.c_str(), nullptr);
  GAsyncResult* result = call.wait();
  std::fill(text.begin(), text.end(), '\0');
  if (!result) return std::unexpected(call.timeout());
  gboolean ok = secret_password_store_finish(result, slot.out());
  if (slot && call.ran_out()) return std::unexpected(call.timeout());
  if (slot) return std::unexpected(map_error(slot.get()));
  // No error and no success: the user dismissed the unlock prompt.
  if (!ok) return std::unexpected(KeyError::unavailable("the keychain refused access"));
  return drop_other_items(service, account, wait());
}

KeyResult<void> KeychainBackend::remove(std::string_view key) {
  glib::Error slot;
  std::string account = owned(key);
  std::string service(kKeychainService);
  Bounded call(wait());
  secret_password_clear(schema(), call.cancellable(), &Bounded::done, call.slot(), "service", service.c_str(),
                        "account", account.c_str(), nullptr);
  GAsyncResult* result = call.wait();
  if (!result) return std::unexpected(call.timeout());
  secret_password_clear_finish(result, slot.out());
  if (slot && call.ran_out()) return std::unexpected(call.timeout());
  if (slot) return std::unexpected(map_error(slot.get()));
  // A clear leaves the items of a locked collection in place and still succeeds.
  auto locked = locked_entry(service, account, wait());
  if (!locked) return std::unexpected(locked.error());
  if (*locked) return std::unexpected(KeyError::unavailable(std::string(kLocked)));
  return {};
}

std::optional<std::uint64_t> marker_count(std::string_view value) {
  if (!value.starts_with(kChunkMarker)) return std::nullopt;
  std::string_view digits = value.substr(kChunkMarker.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

KeyResult<std::uint64_t> Chunked::parts_of(std::string_view key) {
  auto value = inner_.get(key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return 0;
  return marker_count(**value).value_or(0);
}

KeyResult<std::optional<std::string>> Chunked::get(std::string_view key) {
  auto value = inner_.get(key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::optional<std::string>();
  auto n = marker_count(**value);
  if (!n) return value;
  std::string whole;
  for (std::uint64_t i = 1; i <= *n; ++i) {
    auto part = inner_.get(part_name(key, i));
    if (!part) return std::unexpected(part.error());
    if (!*part) return std::unexpected(KeyError::failed(fmt::format("secret {}: part {} of {} is missing", key, i, *n)));
    whole += **part;
  }
  return std::optional<std::string>(std::move(whole));
}

KeyResult<void> Chunked::set(std::string_view key, std::string_view value) {
  auto old = parts_of(key);
  if (!old) return std::unexpected(old.error());
  std::uint64_t chars = char_count(value);
  std::uint64_t n = 0;
  if (max_ > 0 && chars > max_) {
    n = chars / max_ + (chars % max_ != 0 ? 1 : 0);
    for (std::uint64_t i = 1; i <= n; ++i) {
      std::size_t from = byte_offset(value, (i - 1) * max_);
      std::size_t to = i == n ? value.size() : byte_offset(value, i * max_);
      auto written = inner_.set(part_name(key, i), value.substr(from, to - from));
      if (!written) return written;
    }
    auto marker = inner_.set(key, fmt::format("{}{}", kChunkMarker, n));
    if (!marker) return marker;
  } else {
    auto written = inner_.set(key, value);
    if (!written) return written;
  }
  for (std::uint64_t i = n + 1; i <= *old; ++i) {
    auto removed = inner_.remove(part_name(key, i));
    if (!removed) return removed;
  }
  return {};
}

KeyResult<void> Chunked::remove(std::string_view key) {
  auto n = parts_of(key);
  if (!n) return std::unexpected(n.error());
  for (std::uint64_t i = 1; i <= *n; ++i) {
    auto removed = inner_.remove(part_name(key, i));
    if (!removed) return removed;
  }
  return inner_.remove(key);
}

KeychainBackend& keychain_client() {
  static KeychainBackend* client = new KeychainBackend();
  return *client;
}

KeyBackend& KEYCHAIN() {
  static Chunked* chunked = new Chunked(keychain_client(), std::numeric_limits<std::uint64_t>::max());
  return *chunked;
}

}  // namespace kivo::secrets
