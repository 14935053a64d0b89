// The notification service over org.freedesktop.Notifications on the session bus.
//
// The service chooses its own ids; ours are kept stable by the registry, so each of ours
// maps to the service's id it was last shown under, and a repost passes that id as
// replaces_id. Clicks arrive as the ActionInvoked signal on a thread of our own, with the
// service's id, which maps back to ours and its extra data; only the service's own
// signals count.
#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "notify/notify.hpp"
#include "platform/diag.hpp"
#include "platform/glib.hpp"

namespace kivo::notify {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "kivo";
// The action every notification offers for a click on its body ("default" by the
// notification specification), reported to listeners as kTapAction.
constexpr const char* kDefaultAction = "default";
// How long a post may wait for the service; a wedged service must not hold the command.
constexpr int kCallTimeoutMs = 5000;
// Service ids remembered at most, oldest dropped first; far above what the registry keeps.
constexpr std::size_t kMaxServerIds = 2 * kMaxEntries;

class DBusService final : public Service {
 public:
  // A post waits for the service's answer without holding the calling thread: the reply
  // comes back through the calling thread's main context. While a post of an id is on its
  // way, later posts and closes of that id wait behind it, so that a repost replaces the
  // notification the service has just shown and a retraction closes it.
  void show(const Notification& n, Shown done) override {
    {
      std::lock_guard lock(mutex_);
      if (in_flight_.contains(n.id)) {
        waiting_[n.id].push_back(Waiting{n, std::move(done)});
        return;
      }
      in_flight_.insert(n.id);
    }
    send(n, std::move(done));
  }

  void close(const std::vector<std::int32_t>& ids) override {
    for (std::int32_t id : ids) {
      {
        std::lock_guard lock(mutex_);
        if (in_flight_.contains(id)) {
          waiting_[id].push_back(Waiting{});
          continue;
        }
      }
      close_now(id);
    }
  }

  void on_action(ActionListener listener) override {
    {
      std::lock_guard lock(mutex_);
      listeners_.push_back(std::make_shared<ActionListener>(std::move(listener)));
    }
    start_signal_thread();
  }

 private:
  struct Entry {
    std::int32_t id;
    nlohmann::json extra;
  };
  // A post (with its `done`) or, without one, a close that waits for a post of its id.
  struct Waiting {
    Notification n;
    Shown done;
  };
  struct Call {
    DBusService* self;
    Notification n;
    Shown done;
  };

  void send(const Notification& n, Shown done) {
    auto bus = connection();
    if (!bus) {
      sent(n.id);
      return done(fail(bus.error()));
    }
    std::uint32_t replaces = 0;
    {
      std::lock_guard lock(mutex_);
      auto it = server_of_.find(n.id);
      if (it != server_of_.end()) replaces = it->second;
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* args = g_variant_new("(susssasa{sv}i)", kAppName, replaces, "", n.title.c_str(),
                                   plain_body(n.body).c_str(), &actions, &hints, -1);
    g_dbus_connection_call(*bus, kBusName, kObjectPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &DBusService::on_notified,
                           new Call{this, n, std::move(done)});
  }

  static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    DBusService* self = call->self;
    glib::Error error;
    glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    Status outcome;
    if (!reply) {
      outcome = fail(error.message("no answer"));
    } else {
      std::uint32_t server_id = 0;
      g_variant_get(reply.get(), "(u)", &server_id);
      self->remember(call->n, server_id);
    }
    self->sent(call->n.id);
    call->done(std::move(outcome));
  }

  void remember(const Notification& n, std::uint32_t server_id) {
    std::lock_guard lock(mutex_);
    if (auto old = server_of_.find(n.id); old != server_of_.end() && old->second != server_id) ours_.erase(old->second);
    // Bounded like the registry: past the cap both maps start over (clicks on very old
    // notifications then fall back to the registry's targets, or do nothing).
    if (server_of_.size() >= kMaxServerIds) {
      server_of_.clear();
      ours_.clear();
    }
    server_of_[n.id] = server_id;
    ours_[server_id] = Entry{n.id, n.extra};
  }

  // The post of `id` has its answer: what waited behind it goes out, closes at once and the
  // next post in its turn.
  void sent(std::int32_t id) {
    for (;;) {
      Waiting next;
      {
        std::lock_guard lock(mutex_);
        auto it = waiting_.find(id);
        if (it == waiting_.end() || it->second.empty()) {
          if (it != waiting_.end()) waiting_.erase(it);
          in_flight_.erase(id);
          return;
        }
        next = std::move(it->second.front());
        it->second.pop_front();
      }
      if (!next.done) {
        close_now(id);
        continue;
      }
      return send(next.n, std::move(next.done));
    }
  }

  void close_now(std::int32_t id) {
    auto bus = connection();
    if (!bus) return;
    std::uint32_t server_id = 0;
    {
      std::lock_guard lock(mutex_);
      auto it = server_of_.find(id);
      if (it == server_of_.end()) return;
      server_id = it->second;
    }
    g_dbus_connection_call(*bus, kBusName, kObjectPath, kInterface, "CloseNotification", g_variant_new("(u)", server_id),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
  }

  Result<GDBusConnection*> connection() {
    std::lock_guard lock(bus_mutex_);
    if (bus_) return bus_;
    glib::Error error;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
    if (!bus_) return fail(error.message("no session bus"));
    return bus_;
  }

  void start_signal_thread() {
    if (thread_started_.exchange(true)) return;
    auto bus = connection();
    if (!bus) {
      diag::warn("notification clicks are not received: {}", bus.error());
      thread_started_ = false;
      return;
    }
    std::mutex ready_mutex;
    std::condition_variable ready_cv;
    bool ready = false;
    std::thread([this, conn = *bus, &ready_mutex, &ready_cv, &ready] {
      GMainContext* ctx = g_main_context_new();
      g_main_context_push_thread_default(ctx);
      // Signals are dispatched in the context that was thread-default at subscription.
      // Any client of the session bus can send an ActionInvoked of its own, so clicks are
      // taken only from the current owner of the notification service's name, which is
      // watched here on the same thread as the signals.
      g_bus_watch_name_on_connection(conn, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE, &DBusService::on_owner,
                                     &DBusService::on_owner_gone, this, nullptr);
      g_dbus_connection_signal_subscribe(conn, kBusName, kInterface, "ActionInvoked", kObjectPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &DBusService::on_signal, this, nullptr);
      GMainLoop* loop = g_main_loop_new(ctx, FALSE);
      {
        std::lock_guard lock(ready_mutex);
        ready = true;
      }
      ready_cv.notify_all();
      g_main_loop_run(loop);  // for the life of the process
    }).detach();
    std::unique_lock lock(ready_mutex);
    ready_cv.wait(lock, [&] { return ready; });
  }

  static void on_owner(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<DBusService*>(data);
    std::lock_guard lock(self->mutex_);
    self->service_owner_ = owner ? owner : "";
  }

  static void on_owner_gone(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<DBusService*>(data);
    std::lock_guard lock(self->mutex_);
    self->service_owner_.clear();
  }

  static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                        GVariant* params, gpointer data) {
    auto* self = static_cast<DBusService*>(data);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
    {
      std::lock_guard lock(self->mutex_);
      if (self->service_owner_.empty() || !sender || self->service_owner_ != sender) return;
    }
    std::uint32_t server_id = 0;
    const gchar* action = nullptr;
    g_variant_get(params, "(u&s)", &server_id, &action);
    std::string name = action && std::string_view(action) == kDefaultAction ? kTapAction : (action ? action : "");
    std::optional<ActionData> found;
    std::vector<std::shared_ptr<ActionListener>> listeners;
    {
      std::lock_guard lock(self->mutex_);
      auto it = self->ours_.find(server_id);
      // Ids of other applications' notifications are not ours to act on.
      if (it == self->ours_.end()) return;
      found = ActionData{it->second.id, it->second.extra};
      listeners = self->listeners_;
    }
    for (auto& l : listeners) (*l)(name, found);
  }

  std::mutex bus_mutex_;
  GDBusConnection* bus_ = nullptr;  // the shared session connection, kept for the process
  std::mutex mutex_;
  std::map<std::int32_t, std::uint32_t> server_of_;  // our id -> the service's id
  std::map<std::uint32_t, Entry> ours_;              // the service's id -> our id and extra data
  std::set<std::int32_t> in_flight_;                 // our ids with a post on its way
  std::map<std::int32_t, std::deque<Waiting>> waiting_;  // what waits behind those posts
  std::vector<std::shared_ptr<ActionListener>> listeners_;
  // The unique bus name that owns kBusName now; empty while nobody does.
  std::string service_owner_;
  std::atomic<bool> thread_started_{false};
};

}  // namespace

Service& service() {
  static DBusService* s = new DBusService();  // lives until _exit; its thread uses it
  return *s;
}

}  // namespace kivo::notify
