/*
 * Implements the shell's built-in plugins: single instance, dialogs, opener, deep links and three
 * small ones built around a name, a navigation check or a script. The dialog and opener commands
 * are free functions that receive just the call, so each plugin's init stores its settings with
 * App::manage and the commands fetch them by type with try_state. File choosers and message
 * dialogs return Deferred and answer through the call's responder once the user has acted. Single
 * instance settles everything in init, where a second launch hands its arguments to the first and
 * ends the process.
 */
#include "platform/shell/plugins.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "platform/diag.hpp"
#include "platform/shell/gobject.hpp"
#include "platform/shell/gtk_access.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/glib.hpp"

namespace kivo::shell::plugins {
namespace {

// How long a second launch waits for the running instance to take its arguments; a hung
// first instance must not leave the new process hanging for ever.
constexpr int kHandOverTimeoutMs = 10'000;

// ---------------------------------------------------------------------------------------
// Single instance.

constexpr const char* kSingleInstanceXml = R"(<node>
  <interface name="@IFACE@">
    <method name="ExecuteCallback">
      <arg type="as" name="argv" direction="in"/>
      <arg type="s" name="cwd" direction="in"/>
    </method>
  </interface>
</node>)";

// The kernel ends each argument with a NUL, so "app\0--new\0" gives {"app", "--new"}, and an empty
// argument survives as an empty string. An unreadable file gives an empty list.
std::vector<std::string> own_argv() {
  // GLib keeps no copy of the argument list; the kernel's does not depend on main().
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  // The extra parentheses round the first iterator keep this from being parsed as a function
  // declaration.
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::string cur;
  for (char c : all) {
    if (c == '\0') {
      out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before it collects the next
      // argument.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // Keeps a last argument that has no closing NUL.
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string current_dir() {
  return glib::take(g_get_current_dir());
}

// Owns a well-known name on the session bus, with an object behind it that accepts later launches.
// Whoever gets the name is the running instance; a process that finds it taken calls that object
// and exits.
class SingleInstancePlugin final : public Plugin {
 public:
  SingleInstancePlugin(std::string bus_id, SecondLaunch cb) : bus_id_(std::move(bus_id)), cb_(std::move(cb)) {
    // The object path and interface both derive from the bus id: "org.example.App" gives
    // "/org/example/App" and "org.example.App.SingleInstance". Both launches must compute the same
    // strings, or the second would not find the method.
    path_ = "/" + bus_id_;
    for (char& c : path_)
      if (c == '.') c = '/';
    iface_ = bus_id_ + ".SingleInstance";
  }
  ~SingleInstancePlugin() override {
    // The registration carries this object as its user data, so it has to go before the object
    // does.
    if (conn_ && registration_) g_dbus_connection_unregister_object(conn_.get(), registration_);
  }

  std::string name() const override { return "single-instance"; }

  // Returns success on each path that returns at all. A bus failure is logged or passed over and
  // the program simply runs without the single-instance guarantee.
  Status init(App& app) override {
    app_ = &app;
    glib::Error err;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out());
    if (!bus) {
      diag::warn("single instance: no session bus ({}); running on our own", err.message("unknown"));
      return {};
    }
    conn_ = GPtr<GDBusConnection>::adopt(bus);

    std::string xml = kSingleInstanceXml;
    // 7 is the length of the "@IFACE@" placeholder.
    xml.replace(xml.find("@IFACE@"), 7, iface_);
    node_.reset(g_dbus_node_info_new_for_xml(xml.c_str(), err.out()));
    if (!node_) return {};
    // The object exists before the name is taken, so a launch that finds the name always
    // finds the method behind it.
    static const GDBusInterfaceVTable vtable = {&SingleInstancePlugin::on_method, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(conn_.get(), path_.c_str(), node_->interfaces[0], &vtable, this,
                                                      nullptr, err.out());
    if (!registration_) {
      diag::warn("single instance: cannot export {}: {}", path_, err.message());
      return {};
    }

    // Asks the bus to answer at once when the name is taken, rather than putting this process in
    // line to inherit it later.
    constexpr guint32 kDoNotQueue = 4;
    glib::VariantPtr reply(g_dbus_connection_call_sync(
        conn_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_id_.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        err.out()));
    if (!reply) {
      diag::warn("single instance: cannot ask for {}: {}", bus_id_, err.message());
      return {};
    }
    guint32 code = 0;
    g_variant_get(reply.get(), "(u)", &code);
    constexpr guint32 kPrimaryOwner = 1, kAlreadyOwner = 4;
    // The session connection is shared within the process, so other code here may have claimed the
    // name already. That counts as being the first instance too.
    if (code == kPrimaryOwner || code == kAlreadyOwner) return {};

    // Another instance holds the name: hand it this launch and end quietly.
    g_dbus_connection_unregister_object(conn_.get(), registration_);
    // Zeroed so that the destructor does not unregister it a second time if the hand-over fails
    // and this process runs on.
    registration_ = 0;
    auto argv = own_argv();
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& a : argv) g_variant_builder_add(&list, "s", a.c_str());
    // Blocks startup until the running instance replies or the time limit passes. The type "(ass)"
    // reads as an array of strings followed by one string: the arguments, then the working
    // directory.
    glib::VariantPtr done(g_dbus_connection_call_sync(
        conn_.get(), bus_id_.c_str(), path_.c_str(), iface_.c_str(), "ExecuteCallback",
        g_variant_new("(ass)", &list, current_dir().c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kHandOverTimeoutMs,
        nullptr, err.out()));
    // A launch that could not be delivered is not lost: this process carries on as a normal
    // instance, though without the bus name.
    if (!done) {
      diag::warn("single instance: the running instance did not take the launch: {}", err.message());
      return {};
    }
    done.reset();
    // _exit runs no destructors or exit handlers and flushes no stdio buffers, so whatever must
    // still get out is flushed by hand first.
    g_dbus_connection_flush_sync(conn_.get(), nullptr, nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
  }

 private:
  // Runs in the first instance when a later launch calls in. GLib delivers it on the main context
  // that was the thread's default when init registered the object.
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SingleInstancePlugin*>(data);
    if (g_strcmp0(method, "ExecuteCallback") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown");
      return;
    }
    GVariantIter* items = nullptr;
    const gchar* cwd = nullptr;
    // The iterator is allocated for us and must be freed, while "&s" lends a pointer into params
    // without copying.
    g_variant_get(params, "(as&s)", &items, &cwd);
    glib::Owned<GVariantIter, g_variant_iter_free> iter(items);
    std::vector<std::string> argv;
    const gchar* item = nullptr;
    while (g_variant_iter_loop(iter.get(), "&s", &item)) argv.emplace_back(item);
    // Copied before the reply, because cwd points into the call's parameters and the reply gives
    // up our hold on the invocation.
    std::string dir = cwd ? cwd : "";
    // Replies before running the callback, so the waiting process can exit at once however long
    // the callback takes.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (self->cb_ && self->app_) self->cb_(*self->app_, std::move(argv), std::move(dir));
  }

  std::string bus_id_, path_, iface_;
  SecondLaunch cb_;
  App* app_ = nullptr;
  GPtr<GDBusConnection> conn_;
  glib::Owned<GDBusNodeInfo, g_dbus_node_info_unref> node_;
  guint registration_ = 0;
};

// ---------------------------------------------------------------------------------------
// Dialogs.

const Json& options_of(const Json& args) {
  // Callers send either {"options": {...}} or the options themselves.
  if (args.is_object() && args.contains("options") && args["options"].is_object()) return args["options"];
  // The result is a reference into args, so it is valid only as long as they are.
  return args;
}

// A value of the wrong type is treated like a missing one: both give the fallback, not an error.
std::string str_opt(const Json& o, const char* key, std::string fallback = {}) {
  if (o.is_object() && o.contains(key) && o[key].is_string()) return o[key].get<std::string>();
  return fallback;
}

// True only for a JSON true; the string "true" or the number 1 counts as false.
bool bool_opt(const Json& o, const char* key) {
  return o.is_object() && o.contains(key) && o[key].is_boolean() && o[key].get<bool>();
}

// An unknown window label gives null, and the dialog then opens without a parent.
GtkWindow* parent_of(App& app, const std::string& label) {
  Window* w = app.window(label);
  return w ? gtk::toplevel(*w) : nullptr;
}

// State of one open file chooser. It is allocated in dialog_choose, travels as the signal's data
// and is deleted after the response; until then it holds the reference that keeps the native
// dialog alive.
struct ChooserCall {
  GPtr<GtkFileChooserNative> chooser;
  std::shared_ptr<Responder> responder;
  bool multiple = false;
};

// Answers the page with null on cancel, an array of paths when several may be chosen, and
// otherwise the single path as a string. Cancelling gives null even where an array was possible.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<ChooserCall*>(data);
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    // GTK hands over both the list and its strings, so each name is freed with g_free along with
    // the list.
    glib::SList<char, g_free> files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
    Json list = Json::array();
    for (GSList* it = files.get(); it; it = it->next) list.push_back(static_cast<char*>(it->data));
    if (call->multiple) answer = list;
    else if (!list.empty()) answer = list.front();
  }
  call->responder->resolve(answer);
  // Released after the signal returns; the dialog must outlive its own emission.
  post([call] { delete call; });
}

// What the dialog commands read from their plugin.
struct DialogConfig {
  SkipNative skip;
};

// Serves both the open and the save command, told apart by the call's name. It runs on the main
// thread, as GTK needs, and returns before the user has chosen.
Result<Reply> dialog_choose(const Invocation& inv) {
  App& app = *inv.app;
  auto config = app.try_state<DialogConfig>();
  SkipNative skip = config ? config->skip : SkipNative{};
  bool save = inv.name == "plugin:dialog|save";
  const Json& o = options_of(inv.args);
  bool directory = bool_opt(o, "directory");
  // A skipped dialog answers null, the same as a cancelled one, so the page needs no special case.
  if (skip && skip(save ? "save dialog" : directory ? "folder dialog" : "open dialog")) return Json(nullptr);
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = str_opt(o, "title", save ? "Save" : directory ? "Open folder" : "Open");
  auto* call = new ChooserCall();
  // A native chooser is a plain GObject and not a widget: its first reference is not floating and
  // is adopted without sinking.
  call->chooser = GPtr<GtkFileChooserNative>::adopt(
      gtk_file_chooser_native_new(title.c_str(), parent_of(app, inv.window), action, save ? "_Save" : "_Open", "_Cancel"));
  call->responder = inv.responder;
  // Saving names one target, so "multiple" is ignored there and the answer is a string or null.
  call->multiple = !save && bool_opt(o, "multiple");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(call->chooser.get());
  gtk_file_chooser_set_select_multiple(fc, call->multiple);
  // Saving over a file the user already has asks first.
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  std::string start = str_opt(o, "defaultPath");
  if (!start.empty()) {
    // A default path that is an existing folder sets where the chooser starts, whichever mode it
    // is in.
    if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(fc, start.c_str());
    else if (save) gtk_file_chooser_set_current_name(fc, start.c_str());
    else gtk_file_chooser_set_filename(fc, start.c_str());
  }
  if (o.is_object() && o.contains("filters") && o["filters"].is_array()) {
    for (const auto& f : o["filters"]) {
      // One filter per entry: {"name": "Images", "extensions": ["png", "jpg"]} gives a filter
      // "Images" with the patterns "*.png" and "*.jpg". The new filter's reference is floating and
      // the chooser takes it over, so nothing is freed here.
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, str_opt(f, "name", "Files").c_str());
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& ext : f["extensions"])
          if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(call->chooser.get()), TRUE);
  g_signal_connect(call->chooser.get(), "response", G_CALLBACK(on_chooser_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(call->chooser.get()));
  // Tells the dispatcher not to answer now; on_chooser_response resolves the call later.
  return Deferred{};
}

Result<Reply> dialog_message(const Invocation& inv) {
  const Json& o = inv.args;
  auto config = inv.app->try_state<DialogConfig>();
  // A skipped message counts as declined, as if the user had closed it.
  if (config && config->skip && config->skip("message dialog")) return Json(false);
  MessageDialog d;
  d.kind = str_opt(o, "kind", "info");
  d.title = str_opt(o, "title");
  d.message = str_opt(o, "message");
  d.ok_label = str_opt(o, "okButtonLabel", "OK");
  d.cancel_label = str_opt(o, "cancelButtonLabel");
  // The closure shares ownership of the responder, which has to outlast this function until the
  // dialog is answered.
  show_message(*inv.app, inv.window, d, [responder = inv.responder](bool ok) { responder->resolve(ok); });
  return Deferred{};
}

class DialogPlugin final : public Plugin {
 public:
  explicit DialogPlugin(SkipNative skip) : skip_(std::move(skip)) {}
  std::string name() const override { return "dialog"; }
  Status init(App& app) override {
    // The command functions see an Invocation but not this plugin, so the setting is handed to the
    // app for them to look up.
    app.manage(std::make_shared<DialogConfig>(DialogConfig{skip_}));
    return {};
  }
  const CommandTable& commands() const override {
    // Built on first use and shared by later calls, so the returned reference stays valid.
    static const CommandTable t = {
        {"plugin:dialog|open", {&dialog_choose, Place::Main}},
        {"plugin:dialog|save", {&dialog_choose, Place::Main}},
        {"plugin:dialog|message", {&dialog_message, Place::Main}},
    };
    return t;
  }

 private:
  SkipNative skip_;
};

// ---------------------------------------------------------------------------------------
// Opener.

// The system's own failure text, as it stands: every caller hands it on unchanged (the link
// router, the app-link launch, the opener command), so what the desktop said is what is shown.
Status launch_default(const std::string& url) {
  glib::Error err;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, err.out())) return {};
  return fail(err.message("cannot open the URL"));
}

// What the opener's command reads from its plugin.
struct OpenerConfig {
  SkipNative skip;
  // Decides whether a page may open a URL. Its error is handed to the page as the reason for the
  // refusal.
  std::function<Status(std::string_view)> allowed;
};

Result<Reply> open_url(const Invocation& inv) {
  std::string url = str_opt(inv.args, "url");
  if (url.empty())
    return fail(fmt::format("invalid args `url` for command `{0}`: command {0} missing required key url", inv.name));
  auto config = inv.app->try_state<OpenerConfig>();
  // Refuses by default: without a stored config or a check function, no URL is opened through this
  // command.
  if (!config || !config->allowed) return fail(fmt::format("Not allowed to open url {}", url));
  // Comes before the skip test, so a forbidden URL fails in the same way in a run that skips
  // native actions.
  TRY_VOID(config->allowed(url));
  if (config->skip && config->skip(fmt::format("opening {}", url))) return Json(nullptr);
  TRY_VOID(launch_default(url));
  return Json(nullptr);
}

// {path} or {paths}: shows each item selected in the file manager, or opens the folder that
// holds it where no file manager takes the request.
Result<Reply> reveal_item_in_dir(const Invocation& inv) {
  std::vector<std::string> paths;
  const Json& a = inv.args;
  // A "paths" array takes precedence, and its entries that are not strings are dropped. If nothing
  // remains, "path" is not consulted and the call fails as if the key were missing.
  if (a.is_object() && a.contains("paths") && a["paths"].is_array()) {
    for (const auto& p : a["paths"])
      if (p.is_string()) paths.push_back(p.get<std::string>());
  } else if (auto one = str_opt(a, "path"); !one.empty()) {
    paths.push_back(one);
  }
  if (paths.empty())
    return fail(fmt::format("invalid args `path` for command `{0}`: command {0} missing required key path", inv.name));
  std::vector<std::string> uris;
  // Checks the whole list before anything is shown, so one relative or missing path fails the call
  // without a partial result.
  for (const auto& path : paths) {
    if (!g_path_is_absolute(path.c_str())) return fail(fmt::format("{} is not an absolute path", path));
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return fail(fmt::format("{} does not exist", path));
    GPtr<GFile> file = GPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    uris.push_back(glib::take(g_file_get_uri(file.get())));
  }
  auto config = inv.app->try_state<OpenerConfig>();
  if (config && config->skip && config->skip("revealing a file in the file manager")) return Json(nullptr);
  glib::Error err;
  GPtr<GDBusConnection> bus = GPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
  if (bus) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
    // May wait up to 5000 ms for a file manager to reply, which is why this command is placed on
    // the blocking pool.
    glib::VariantPtr done(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &list, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, err.out()));
    // A reply of any content counts as shown; with no bus, an error or a timeout, control falls
    // through to opening folders.
    if (done) return Json(nullptr);
  }
  for (const auto& path : paths) {
    // The inner file object is a temporary that lasts until the end of this statement; the parent
    // comes back with a reference of its own.
    GPtr<GFile> parent = GPtr<GFile>::adopt(g_file_get_parent(GPtr<GFile>::adopt(g_file_new_for_path(path.c_str())).get()));
    std::string folder = parent ? glib::take(g_file_get_uri(parent.get())) : uris.front();
    TRY_VOID(launch_default(folder));
  }
  return Json(nullptr);
}

class OpenerPlugin final : public Plugin {
 public:
  OpenerPlugin(SkipNative skip, std::function<Status(std::string_view)> allowed)
      : skip_(std::move(skip)), allowed_(std::move(allowed)) {}
  std::string name() const override { return "opener"; }
  Status init(App& app) override {
    app.manage(std::make_shared<OpenerConfig>(OpenerConfig{skip_, allowed_}));
    return {};
  }
  const CommandTable& commands() const override {
    static const CommandTable t = {{"plugin:opener|open_url", {&open_url, Place::Blocking}},
                                   {"plugin:opener|reveal_item_in_dir", {&reveal_item_in_dir, Place::Blocking}}};
    return t;
  }

 private:
  SkipNative skip_;
  std::function<Status(std::string_view)> allowed_;
};

// ---------------------------------------------------------------------------------------
// Small plugins.

class DeepLinkPlugin final : public Plugin {
 public:
  std::string name() const override { return "deep-link"; }
  Status init(App& app) override {
    const auto& plugins = app.context().plugins;
    auto it = plugins.find("deep-link");
    // With no "deep-link" section no DeepLinkState is stored at all. A section without usable
    // schemes still stores one, with an empty list.
    if (it == plugins.end()) return {};
    std::vector<std::string> schemes;
    const Json& config = it->second;
    if (config.is_object() && config.contains("desktop") && config["desktop"].is_object()) {
      // value() returns a copy, and binding it to a const reference keeps that copy alive to the
      // end of the block. The expected shape is {"desktop": {"schemes": ["demo"]}}.
      const Json& list = config["desktop"].value("schemes", Json::array());
      if (list.is_array())
        for (const auto& scheme : list)
          if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
    }
    app.manage(std::make_shared<DeepLinkState>(std::move(schemes)));
    return {};
  }
};

// Carries a name and nothing else; its other hooks stay as the Plugin base defines them.
class NamedPlugin final : public Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }

 private:
  std::string name_;
};

class NavigationPlugin final : public Plugin {
 public:
  NavigationPlugin(std::string name, std::function<bool(App&, const std::string&, const std::string&)> check)
      : name_(std::move(name)), check_(std::move(check)) {}
  std::string name() const override { return name_; }
  bool on_navigation(App& app, const std::string& window, const std::string& uri) override {
    // An empty check function gives true for each navigation.
    return !check_ || check_(app, window, uri);
  }

 private:
  std::string name_;
  std::function<bool(App&, const std::string&, const std::string&)> check_;
};

class ScriptPlugin final : public Plugin {
 public:
  ScriptPlugin(std::string name, std::string script) : name_(std::move(name)), script_(std::move(script)) {}
  std::string name() const override { return name_; }
  // Returns a copy of the script given at construction.
  std::optional<std::string> init_script() const override { return script_; }

 private:
  std::string name_, script_;
};

}  // namespace

namespace {

// The one answer of a shown message dialog; freed when the dialog is destroyed.
struct MessageCall {
  std::function<void(bool)> done;
  bool answered = false;
  // The first answer wins. The flag is set before done runs, so an answer that arrives from within
  // done is ignored as well.
  void answer(bool ok) {
    if (answered) return;
    answered = true;
    if (done) done(ok);
  }
};

}  // namespace

// Shows the dialog and returns at once; must run on the main thread. done is called exactly once,
// from the response or from the dialog's destruction, whichever comes first.
void show_message(App& app, const std::string& window, const MessageDialog& d, std::function<void(bool)> done) {
  // Kinds other than "error" and "warning" are shown as information.
  GtkMessageType type = d.kind == "error"     ? GTK_MESSAGE_ERROR
                        : d.kind == "warning" ? GTK_MESSAGE_WARNING
                                              : GTK_MESSAGE_INFO;
  GtkWindow* parent = parent_of(app, window);
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", d.message.c_str());
  if (!d.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
  // Without a cancel label there is one button. Closing the window by other means still gives a
  // response that is not OK, and so answers false.
  if (!d.cancel_label.empty()) gtk_dialog_add_button(GTK_DIALOG(dialog), d.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), d.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // A dialog left open over a window that closes goes with it, and counts as declined.
  if (parent) gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  auto* call = new MessageCall{std::move(done)};
  // The unary plus turns the lambda into a plain function pointer, which the G_CALLBACK cast
  // needs.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                     static_cast<MessageCall*>(data)->answer(response == GTK_RESPONSE_OK ||
                                                             response == GTK_RESPONSE_YES);
                     // Destroying the dialog runs the handler below, which deletes the call data,
                     // so data must not be touched after this.
                     gtk_widget_destroy(GTK_WIDGET(dlg));
                   }),
                   call);
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* c = static_cast<MessageCall*>(data);
                     // Does nothing after a normal response. It matters when the dialog is
                     // destroyed unanswered, for example along with its parent window.
                     c->answer(false);
                     delete c;
                   }),
                   call);
  gtk_widget_show_all(dialog);
}

// The waiting form of show_message: true for OK, false for anything else. It may be called on any
// thread that is allowed to wait.
bool ask_message(App& app, const std::string& window, const MessageDialog& dialog) {
  if (on_main_thread()) {
    // Nothing may block the main thread: spin a nested loop until the dialog answers.
    struct Wait {
      bool ok = false;
      glib::Owned<GMainLoop, g_main_loop_unref> loop{g_main_loop_new(nullptr, FALSE)};
    };
    // Shared with the callback, so the loop and the result stay valid for whichever side finishes
    // last.
    auto wait = std::make_shared<Wait>();
    show_message(app, window, dialog, [wait](bool ok) {
      wait->ok = ok;
      g_main_loop_quit(wait->loop.get());
    });
    // Other events and posted work are handled while this loop runs, so a caller on the main
    // thread must expect shared state to have changed when it returns.
    g_main_loop_run(wait->loop.get());
    return wait->ok;
  }
  runtime::check_may_wait("ask_message");
  // A promise cannot be copied but std::function needs a copyable callable, hence the shared
  // pointer.
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  post([&app, window, dialog, answer] {
    // set_value throws if called twice; the single answer that MessageCall guarantees is what
    // keeps this correct.
    show_message(app, window, dialog, [answer](bool ok) { answer->set_value(ok); });
  });
  return future.get();
}

std::unique_ptr<Plugin> single_instance(std::string bus_id, SecondLaunch on_second_launch) {
  return std::make_unique<SingleInstancePlugin>(std::move(bus_id), std::move(on_second_launch));
}
std::unique_ptr<Plugin> dialog(SkipNative skip) { return std::make_unique<DialogPlugin>(std::move(skip)); }
// An empty url_allowed makes the open_url command refuse each URL.
std::unique_ptr<Plugin> opener(SkipNative skip, std::function<Status(std::string_view url)> url_allowed) {
  return std::make_unique<OpenerPlugin>(std::move(skip), std::move(url_allowed));
}
// For the shell's own launches. A skipped launch reports success without opening anything, and a
// missing config, meaning the opener plugin was not initialised, is an error. The text in "what"
// describes the action to the skip function.
Status open_with_system(App& app, std::string_view url, std::string_view what) {
  auto config = app.try_state<OpenerConfig>();
  if (config && config->skip && config->skip(what)) return {};
  if (!config) return fail("the system opener is not available in this run");
  return launch_default(std::string(url));
}
// Returns a copy made under the lock, so the caller can go through it while another thread
// replaces the list.
std::vector<std::string> DeepLinkState::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}
// Replaces the list as a whole, so a reader sees either the old URLs or the new ones and not a
// mixture.
void DeepLinkState::replace_current(std::vector<std::string> urls) {
  std::lock_guard lock(mutex_);
  current_ = std::move(urls);
}
std::unique_ptr<Plugin> deep_link() { return std::make_unique<DeepLinkPlugin>(); }
std::unique_ptr<Plugin> named(std::string name) { return std::make_unique<NamedPlugin>(std::move(name)); }
std::unique_ptr<Plugin> navigation(std::string name,
                                   std::function<bool(App&, const std::string& window, const std::string& uri)> check) {
  return std::make_unique<NavigationPlugin>(std::move(name), std::move(check));
}
std::unique_ptr<Plugin> init_script(std::string name, std::string script) {
  return std::make_unique<ScriptPlugin>(std::move(name), std::move(script));
}

}  // namespace kivo::shell::plugins
