#pragma once
// A notification server the test owns: org.freedesktop.Notifications on the test's
// session bus, served from its own connection and thread, recording what it is asked and
// able to report a click (ActionInvoked) the way a desktop's server does.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivo::testing {

struct Posted {
  std::uint32_t replaces_id = 0;
  std::uint32_t id = 0;  // the id the server answered
  std::string app_name, summary, body;
  std::vector<std::string> actions;
};

class NotifyServer {
 public:
  static NotifyServer& get() {
    static NotifyServer* s = new NotifyServer();
    return *s;
  }

  // Empty when the server owns its name; else why not.
  const std::string& error() const { return error_; }

  std::vector<Posted> posted() {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  std::vector<std::uint32_t> closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    posted_.clear();
    closed_.clear();
    refusal_.clear();
  }

  // While held, posts are recorded but answered only when the hold ends, as a busy or wedged
  // server answers late.
  void hold(bool on) {
    std::vector<std::pair<GDBusMethodInvocation*, std::uint32_t>> release;
    {
      std::lock_guard lock(mutex_);
      held_ = on;
      if (!on) release.swap(unanswered_);
    }
    for (auto& [invocation, id] : release) g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    if (!release.empty()) g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
  }

  // The next post is refused with a D-Bus error carrying `why`.
  void refuse_next(const std::string& why) {
    std::lock_guard lock(mutex_);
    refusal_ = why;
  }

  // Reports a click (action "default") or another action on notification `id`.
  void invoke(std::uint32_t id, const std::string& action) {
    g_dbus_connection_emit_signal(conn_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, action.c_str()), nullptr);
    g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
  }

 private:
  static constexpr const char* kXml = R"XML(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)XML";

  NotifyServer() {
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    std::thread([this, &m, &cv, &ready] {
      GMainContext* ctx = g_main_context_new();
      g_main_context_push_thread_default(ctx);
      setup();
      {
        std::lock_guard lock(m);
        ready = true;
      }
      cv.notify_all();
      GMainLoop* loop = g_main_loop_new(ctx, FALSE);
      g_main_loop_run(loop);
    }).detach();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ready; });
  }

  void setup() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address) {
      error_ = "no session bus";
      return;
    }
    GError* err = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!conn_) {
      error_ = err ? err->message : "cannot connect";
      return;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&NotifyServer::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (!reply) {
      error_ = err ? err->message : "RequestName failed";
      return;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != 1) error_ = "org.freedesktop.Notifications is owned by another process";
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotifyServer*>(data);
    std::string m = method;
    if (m == "Notify") {
      Posted p;
      const gchar *app, *icon, *summary, *body;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &p.replaces_id, &icon, &summary, &body, &actions, &hints,
                    &timeout);
      p.app_name = app;
      p.summary = summary;
      p.body = body;
      const gchar* a = nullptr;
      while (g_variant_iter_next(actions, "&s", &a)) p.actions.emplace_back(a);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      std::string refusal;
      {
        std::lock_guard lock(self->mutex_);
        refusal.swap(self->refusal_);
        if (!refusal.empty()) {
          g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Refused",
                                                     refusal.c_str());
          return;
        }
        p.id = p.replaces_id != 0 ? p.replaces_id : self->next_id_++;
        self->posted_.push_back(p);
        if (self->held_) {
          self->unanswered_.emplace_back(invocation, p.id);
          return;
        }
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", p.id));
    } else if (m == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(params, "(u)", &id);
      {
        std::lock_guard lock(self->mutex_);
        self->closed_.push_back(id);
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", "body-markup", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "kivo-test", "kivo", "1", "1.2"));
    }
  }

  GDBusConnection* conn_ = nullptr;
  std::string error_;
  std::mutex mutex_;
  std::vector<Posted> posted_;
  std::vector<std::uint32_t> closed_;
  bool held_ = false;
  std::vector<std::pair<GDBusMethodInvocation*, std::uint32_t>> unanswered_;
  std::string refusal_;
  std::uint32_t next_id_ = 500;  // far from the application's own ids, so a mix-up shows
};

}  // namespace kivo::testing
