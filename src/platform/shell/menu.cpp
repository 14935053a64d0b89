/*
 * Builds GTK menus behind shared handles and turns an activation into either an id for
 * App::menu_event or an action on the active window. The constructors do their GTK work on the
 * main thread: wrap takes a reference on the widget, fills in the Impl and connects on_activate
 * with the raw Impl pointer. From there a stock item goes to run_stock, a plain or check item to
 * App::menu_event. A submenu or bar keeps handles to its entries, so the Impl behind each signal
 * lives as long as the menu showing it. Entries are built first, then their submenu, then the bar.
 */
#include "platform/shell/menu.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <fmt/format.h>

#include "platform/shell/main_thread.hpp"
#include "platform/shell/shell.hpp"
#include "platform/glib.hpp"

namespace kivo::shell {

struct MenuItem::Impl {
  MenuKind kind = MenuKind::Plain;
  std::string id;
  std::optional<std::string> accelerator;
  GtkWidget* widget = nullptr;  // owned: sunk and referenced, released on the main thread
  std::vector<MenuItemPtr> children;
  // Not owned: on_activate calls through this pointer, so the App must outlive its items.
  App* app = nullptr;
  // Set while the shell changes a check mark itself: GTK reports that as an activation,
  // which must not count as a pick.
  bool quiet = false;
  // Set on stock items after wrap returns; on_activate tests it before the kind.
  std::optional<StockItem> stock;

  ~Impl() {
    if (!widget) return;
    // The signal carries this object; it must never fire once the object is gone, even
    // when the widget outlives it for a moment.
    // The last reference goes on the main thread, in the release itself.
    void* key = this;
    // Takes over the reference that wrap took. The key is a plain address used to match the
    // handler's data and is not dereferenced, so the closure may run after this object is gone.
    auto release = [w = glib::GPtr<GtkWidget>::adopt(widget), key]() mutable {
      g_signal_handlers_disconnect_by_data(w.get(), key);
      w = {};
    };
    if (on_main_thread()) release();
    else post(std::move(release));
  }
};

struct Menu::Impl {
  GtkWidget* bar = nullptr;
  std::vector<MenuItemPtr> submenus;
  // The bar is released, or queued for release, before the submenus vector drops its handles,
  // because a destructor's body runs ahead of its members' destructors.
  ~Impl() {
    if (!bar) return;
    auto release = [w = glib::GPtr<GtkWidget>::adopt(bar)]() mutable { w = {}; };
    if (on_main_thread()) release();
    else post(std::move(release));
  }
};

namespace {

// Depth-first search for the first web view at or below the widget; null when there is none.
WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  // The list is a fresh copy but its widgets are borrowed, so g_list_free frees the list cells
  // alone.
  glib::Owned<GList, g_list_free> children(gtk_container_get_children(GTK_CONTAINER(widget)));
  WebKitWebView* found = nullptr;
  for (GList* c = children.get(); c && !found; c = c->next) found = find_view(GTK_WIDGET(c->data));
  return found;
}

// Our toplevel windows in no particular order; the stock actions act on the active one.
std::vector<GtkWindow*> toplevels() {
  std::vector<GtkWindow*> out;
  glib::Owned<GList, g_list_free> all(gtk_window_list_toplevels());
  for (GList* l = all.get(); l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    // Leaves out popup windows, such as open menus, and hidden ones. A minimised window still
    // counts as visible to GTK, which is how ShowAll can find it again.
    if (gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL && gtk_widget_get_visible(GTK_WIDGET(w)))
      out.push_back(w);
  }
  return out;
}

// Null when none of our visible windows has the focus, for example while another program is in
// front; the actions that need a window then do nothing.
GtkWindow* active_window() {
  for (GtkWindow* w : toplevels())
    if (gtk_window_is_active(w)) return w;
  return nullptr;
}

void run_stock(StockItem which) {
  GtkWindow* active = active_window();
  auto edit = [&](const char* command) {
    if (!active) return;
    // A window without a web view ignores the editing commands.
    if (WebKitWebView* view = find_view(GTK_WIDGET(active))) webkit_web_view_execute_editing_command(view, command);
  };
  switch (which) {
    case StockItem::About:
    case StockItem::Services:
      // Nothing of the kind exists on this desktop; the items only keep the menu's shape.
      break;
    case StockItem::Hide:
      for (GtkWindow* w : toplevels()) gtk_window_iconify(w);
      break;
    case StockItem::HideOthers:
      break;
    case StockItem::ShowAll:
      for (GtkWindow* w : toplevels()) gtk_window_deiconify(w);
      break;
    case StockItem::CloseWindow:
      // Asks for the close as the window manager's button would, so a delete-event handler can
      // still refuse it.
      if (active) gtk_window_close(active);
      break;
    case StockItem::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case StockItem::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case StockItem::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case StockItem::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case StockItem::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case StockItem::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case StockItem::Fullscreen:
      if (active) {
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(active));
        // GTK 3 has no getter for full screen, so the state is read from the GDK window. That is
        // null until the widget is realised, which counts as not full screen.
        bool on = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN);
        if (on) gtk_window_unfullscreen(active);
        else gtk_window_fullscreen(active);
      }
      break;
    case StockItem::Minimize:
      if (active) gtk_window_iconify(active);
      break;
    case StockItem::Maximize:
      if (active) {
        if (gtk_window_is_maximized(active)) gtk_window_unmaximize(active);
        else gtk_window_maximize(active);
      }
      break;
  }
}

void on_activate(GtkMenuItem*, gpointer data) {
  auto* impl = static_cast<MenuItem::Impl*>(data);
  // GTK emits the signal inside gtk_check_menu_item_set_active, so the flag raised by set_checked
  // is still up here.
  if (impl->quiet) return;
  if (impl->stock) return run_stock(*impl->stock);
  // GTK flips a check item's mark before connected handlers run, so a menu_event hook that reads
  // checked() sees the new state.
  if (impl->kind == MenuKind::Plain || impl->kind == MenuKind::Check) impl->app->menu_event(impl->id);
}

struct StockInfo {
  const char* id;
  const char* label;  // "{}" is the product name
  const char* accelerator;
};

// Fixed id, label pattern and GTK-form accelerator of each stock item; a null accelerator means
// the item shows none. With the product name "Demo", the Hide pattern becomes "Hide Demo".
StockInfo stock_info(StockItem which) {
  switch (which) {
    case StockItem::About: return {"kivo-stock:about", "About {}", nullptr};
    case StockItem::Services: return {"kivo-stock:services", "Services", nullptr};
    case StockItem::Hide: return {"kivo-stock:hide", "Hide {}", "<Control>h"};
    case StockItem::HideOthers: return {"kivo-stock:hide-others", "Hide Others", "<Control><Alt>h"};
    case StockItem::ShowAll: return {"kivo-stock:show-all", "Show All", nullptr};
    case StockItem::CloseWindow: return {"kivo-stock:close-window", "Close Window", "<Control>w"};
    case StockItem::Undo: return {"kivo-stock:undo", "Undo", "<Control>z"};
    case StockItem::Redo: return {"kivo-stock:redo", "Redo", "<Control><Shift>z"};
    case StockItem::Cut: return {"kivo-stock:cut", "Cut", "<Control>x"};
    case StockItem::Copy: return {"kivo-stock:copy", "Copy", "<Control>c"};
    case StockItem::Paste: return {"kivo-stock:paste", "Paste", "<Control>v"};
    case StockItem::SelectAll: return {"kivo-stock:select-all", "Select All", "<Control>a"};
    case StockItem::Fullscreen: return {"kivo-stock:fullscreen", "Toggle Full Screen", "F11"};
    case StockItem::Minimize: return {"kivo-stock:minimize", "Minimize", "<Control>m"};
    case StockItem::Maximize: return {"kivo-stock:maximize", "Maximize", nullptr};
  }
  // Reached only by a value outside the enumerators.
  return {"kivo-stock:unknown", "", nullptr};
}

// Shows the accelerator beside the label. The menu is not attached to a window, so the
// accelerator is only drawn, never bound: the page handles its own keys.
void show_accelerator(GtkWidget* item, const std::string& gtk_name) {
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(gtk_name.c_str(), &key, &mods);
  // GTK's labelled menu items hold an accel label as their child; an item with another child, or
  // none, is left as it is.
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(item)); child && GTK_IS_ACCEL_LABEL(child))
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), key, mods);
}

// Shared last step of the item constructors; must run on the main thread. The returned handle owns
// the Impl, and the Impl owns one reference to the widget.
MenuItemPtr wrap(App& app, MenuKind kind, std::string id, GtkWidget* widget, bool enabled) {
  auto impl = std::make_shared<MenuItem::Impl>();
  impl->kind = kind;
  impl->id = std::move(id);
  impl->app = &app;
  // A new widget's reference is floating. Sinking it makes it ours, so the widget survives outside
  // any menu until ~Impl releases it.
  impl->widget = GTK_WIDGET(g_object_ref_sink(widget));
  gtk_widget_set_sensitive(widget, enabled);
  gtk_widget_show(widget);
  // GTK also activates a submenu's title when it opens, which is no pick, so titles and separators
  // get no handler.
  if (kind != MenuKind::Separator && kind != MenuKind::Submenu)
    g_signal_connect(widget, "activate", G_CALLBACK(on_activate), impl.get());
  return std::make_shared<MenuItem>(std::move(impl));
}

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast to unsigned char first.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Splits the text at "+", reads the parts before the last as modifiers and the last as the key,
// then writes them in GTK's form: "Shift+CmdOrCtrl+N" gives "<Control><Shift>n".
std::optional<std::string> accelerator_name(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // "+" may itself be the key ("CmdOrCtrl++"), so split on a "+" only when something
  // stands before it.
  for (size_t i = 0; i < text.size(); ++i) {
    // In "CmdOrCtrl++" the first "+" ends the modifier and moves start to 10. The second stands at
    // 10 itself, so it is not a separator and remains as the key.
    if (text[i] == '+' && i > start) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // Catches empty text and a modifier with no key: "Ctrl+" leaves start at 5, the text's length.
  if (start >= text.size()) return std::nullopt;
  parts.push_back(text.substr(start));
  // Modifiers are written in one fixed order so that equal accelerators read the same.
  bool ctrl = false, shift = false, alt = false, super = false;
  // The last part is the key, so it is not looked at here. One unknown modifier rejects the whole
  // text: "Ctrl+K+N" gives nothing because "k" is no modifier.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = lower(parts[i]);
    if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "commandorcontrol") ctrl = true;
    else if (m == "shift") shift = true;
    else if (m == "alt" || m == "option") alt = true;
    else if (m == "super" || m == "cmd" || m == "command" || m == "meta") super = true;
    else return std::nullopt;
  }
  std::string_view key = parts.back();
  guint keyval = 0;
  // A single character is folded to lower case, so "N" and "n" give the same accelerator and Shift
  // has to be written out. Longer keys must be spelled as GDK names them, such as "F5" or
  // "Escape", since that lookup is case-sensitive.
  if (key.size() == 1) keyval = gdk_keyval_to_lower(gdk_unicode_to_keyval(static_cast<unsigned char>(key[0])));
  else keyval = gdk_keyval_from_name(std::string(key).c_str());
  if (keyval == 0 || keyval == GDK_KEY_VoidSymbol) return std::nullopt;
  const char* name = gdk_keyval_name(keyval);
  if (!name) return std::nullopt;
  std::string out;
  if (ctrl) out += "<Control>";
  if (shift) out += "<Shift>";
  if (alt) out += "<Alt>";
  if (super) out += "<Super>";
  return out + name;
}

// The kind, id and accelerator are filled in while the item is built and are not GTK state, so
// these getters read them without a turn on the main thread.
MenuKind MenuItem::kind() const { return impl_->kind; }
const std::string& MenuItem::id() const { return impl_->id; }
std::optional<std::string> MenuItem::accelerator() const { return impl_->accelerator; }

Result<std::string> MenuItem::label() const {
  return call_on_main([impl = impl_]() -> Result<std::string> {
    if (impl->kind == MenuKind::Separator) return fail("a separator has no label");
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(impl->widget));
    if (!text) return fail("the item has no label");
    return std::string(text);
  });
}

Result<bool> MenuItem::checked() const {
  return call_on_main([impl = impl_]() -> Result<bool> {
    if (impl->kind != MenuKind::Check) return fail(fmt::format("menu item {} is not a check item", impl->id));
    return static_cast<bool>(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(impl->widget)));
  });
}

void MenuItem::set_checked(bool on) const {
  // The closure shares ownership of the Impl, so a queued change still has its widget when the
  // last handle is dropped meanwhile.
  auto apply = [impl = impl_, on] {
    if (impl->kind != MenuKind::Check) return;
    // A plain bool is enough, because it is written and read on the main thread and GTK emits the
    // activation before set_active returns.
    impl->quiet = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(impl->widget), on);
    impl->quiet = false;
  };
  if (on_main_thread()) apply();
  else post(std::move(apply));
}

Result<std::vector<MenuItemPtr>> MenuItem::entries() const {
  if (impl_->kind != MenuKind::Submenu) return fail(fmt::format("menu item {} is not a submenu", impl_->id));
  return impl_->children;
}

void MenuItem::activate() const {
  // The quiet flag stays down here, so a check item both flips its mark and reports its id.
  call_on_main([impl = impl_] { gtk_menu_item_activate(GTK_MENU_ITEM(impl->widget)); });
}

Result<std::vector<MenuItemPtr>> Menu::entries() const { return impl_->submenus; }

Result<MenuItemPtr> menu_item(App& app, const std::string& id, const std::string& label,
                              std::optional<std::string> accelerator, bool enabled) {
  // Capturing by reference works because call_on_main waits for the result, so the arguments
  // outlive the body.
  return call_on_main([&]() -> Result<MenuItemPtr> {
    auto item = wrap(app, MenuKind::Plain, id, gtk_menu_item_new_with_label(label.c_str()), enabled);
    if (accelerator) {
      item->impl().accelerator = accelerator_name(*accelerator);
      if (item->impl().accelerator) show_accelerator(item->impl().widget, *item->impl().accelerator);
    }
    return item;
  });
}

Result<MenuItemPtr> check_menu_item(App& app, const std::string& id, const std::string& label, bool checked,
                                    bool enabled) {
  return call_on_main([&]() -> Result<MenuItemPtr> {
    GtkWidget* w = gtk_check_menu_item_new_with_label(label.c_str());
    // Set before wrap connects the handler, so the initial mark is not reported as a pick.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), checked);
    return wrap(app, MenuKind::Check, id, w, enabled);
  });
}

Result<MenuItemPtr> stock_menu_item(App& app, StockItem which) {
  return call_on_main([&]() -> Result<MenuItemPtr> {
    StockInfo info = stock_info(which);
    // The pattern is chosen at run time, hence fmt::runtime. A label without "{}" leaves the
    // product name unused, which fmt accepts.
    std::string label = fmt::format(fmt::runtime(info.label), app.context().product_name);
    auto item = wrap(app, MenuKind::Stock, info.id, gtk_menu_item_new_with_label(label.c_str()), true);
    // The handler is already connected, but no activation can come in between, as both steps
    // belong to one main-thread turn.
    item->impl().stock = which;
    if (info.accelerator) {
      item->impl().accelerator = info.accelerator;
      show_accelerator(item->impl().widget, info.accelerator);
    }
    return item;
  });
}

Result<MenuItemPtr> menu_separator(App& app) {
  return call_on_main([&]() -> Result<MenuItemPtr> {
    return wrap(app, MenuKind::Separator, "", gtk_separator_menu_item_new(), true);
  });
}

Result<MenuItemPtr> submenu(App& app, const std::string& title, const std::vector<MenuItemPtr>& entries,
                            bool enabled) {
  return call_on_main([&]() -> Result<MenuItemPtr> {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& e : entries) {
      // A GTK widget has one parent at most. An item listed twice in entries fails here too,
      // because its first append has given it a parent.
      if (gtk_widget_get_parent(e->impl().widget)) return fail("a menu item can be in one menu only");
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), e->impl().widget);
    }
    GtkWidget* head = gtk_menu_item_new_with_label(title.c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(head), menu);
    auto item = wrap(app, MenuKind::Submenu, "", head, enabled);
    // Keeps the entries' handles alive with the submenu. Without this, dropping an entry's last
    // handle would run ~Impl, and the item would stay on show with its handler disconnected.
    item->impl().children = entries;
    return item;
  });
}

Result<MenuPtr> menu_bar(App& app, const std::vector<MenuItemPtr>& submenus) {
  return call_on_main([&]() -> Result<MenuPtr> {
    auto impl = std::make_shared<Menu::Impl>();
    impl->bar = GTK_WIDGET(g_object_ref_sink(gtk_menu_bar_new()));
    for (const auto& s : submenus) {
      if (gtk_widget_get_parent(s->impl().widget)) return fail("a menu item can be in one menu only");
      gtk_menu_shell_append(GTK_MENU_SHELL(impl->bar), s->impl().widget);
    }
    // As with a submenu's children: the bar holds the submenus, and they hold their own entries in
    // turn.
    impl->submenus = submenus;
    (void)app;
    return std::make_shared<Menu>(std::move(impl));
  });
}

}  // namespace kivo::shell
