#pragma once
// Native menus: GTK menu items, check items, stock items, separators, submenus and a menu
// bar, behind handles that any thread may hold. Every GTK object lives on the main thread;
// a handle's reads run there and wait for the answer, so callers must hold no lock that
// the main thread may take while reading. Setting a check mark never waits.
//
// A picked item reports its id through App::menu_event, so native picks reach the same
// menu-event hook as every other pick. Stock items carry out their own action (editing
// commands, minimising, full screen, ...) and report nothing.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"

namespace kivo::shell {

class App;

enum class MenuKind { Plain, Check, Stock, Separator, Submenu };

// The shell's own items, with the shell's labels and actions.
enum class StockItem {
  About,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Fullscreen,
  Minimize,
  Maximize,
};

class MenuItem {
 public:
  struct Impl;
  explicit MenuItem(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  MenuKind kind() const;
  // The id a pick reports; stock items and separators have ids no caller uses.
  const std::string& id() const;
  // The current label (a submenu's title).
  Result<std::string> label() const;
  // The check mark of a check item; fails for other kinds.
  Result<bool> checked() const;
  // Sets the check mark without reporting a pick. Runs at once on the main thread and is
  // queued from any other (in order), so a lock may be held around it.
  void set_checked(bool on) const;
  // The accelerator in GTK's written form ("<Control>q"), when the item has one.
  std::optional<std::string> accelerator() const;
  // The entries of a submenu, in order; fails for other kinds.
  Result<std::vector<std::shared_ptr<MenuItem>>> entries() const;
  // Picks the item as a user would (main thread work, waited for).
  void activate() const;

  Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};
using MenuItemPtr = std::shared_ptr<MenuItem>;

// A menu bar of submenus.
class Menu {
 public:
  struct Impl;
  explicit Menu(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  Result<std::vector<MenuItemPtr>> entries() const;

 private:
  std::shared_ptr<Impl> impl_;
};
using MenuPtr = std::shared_ptr<Menu>;

// Converts an accelerator written as "CmdOrCtrl+Shift+N" (modifiers Ctrl, Control,
// CmdOrCtrl, CommandOrControl, Shift, Alt, Option, Super, Cmd, Command, Meta; one key)
// to GTK's written form; nothing when it does not parse.
std::optional<std::string> accelerator_name(std::string_view text);

// Item constructors (any thread). An accelerator that does not parse leaves the item
// without one.
Result<MenuItemPtr> menu_item(App& app, const std::string& id, const std::string& label,
                              std::optional<std::string> accelerator, bool enabled);
Result<MenuItemPtr> check_menu_item(App& app, const std::string& id, const std::string& label, bool checked,
                                    bool enabled);
Result<MenuItemPtr> stock_menu_item(App& app, StockItem which);
Result<MenuItemPtr> menu_separator(App& app);
Result<MenuItemPtr> submenu(App& app, const std::string& title, const std::vector<MenuItemPtr>& entries,
                            bool enabled);
Result<MenuPtr> menu_bar(App& app, const std::vector<MenuItemPtr>& submenus);

}  // namespace kivo::shell
