// The shell's resource commands: images, menus and tray icons a page makes and then names by
// their resource id, and "plugin:resources|close", which lets any of them go. The resources
// live on the main thread, in one table per application; every body here runs there.
//
// A menu is kept as its description (kind, id, text, marks, entries) and drawn as GTK
// menus when it is popped up or shown in a tray icon; a pick sends the item's id on the
// channel the page gave with the item, else on the one of the menu it was popped up from.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "platform/glib.hpp"
#include "platform/shell/internal.hpp"
#include "platform/shell/menu.hpp"

namespace kivo::shell::impl {
namespace {

using Rid = std::uint32_t;

// Pixels as from_pixbuf and image_new leave them: four bytes each (red, green, blue, alpha), rows
// from the top with no padding, so rgba holds exactly width * height * 4 bytes. to_pixbuf relies
// on that size when it gives GTK a row length of width * 4.
struct Image {
  std::vector<std::uint8_t> rgba;
  int width = 0, height = 0;
};

// The kinds of menu resource, by the names pages give them.
constexpr std::string_view kMenu = "Menu", kSubmenu = "Submenu", kItem = "MenuItem", kCheck = "Check",
                           kIcon = "Icon", kPredefined = "Predefined";

// One menu, submenu or item. It is a plain record that draw_menu turns into widgets at each popup,
// so a change made by a command shows the next time the menu is drawn, not in one already on
// screen.
struct MenuNode {
  std::string kind;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::optional<Rid> icon;
  // A predefined item's action ("Copy", "Separator", ...).
  std::string predefined;
  // Entries in display order, by resource id and not by pointer. Closing an entry's resource does
  // not take its number out of this list, so draw_menu, menu_items and find_id look each number up
  // and skip those that no longer lead to a node. The same number may stand here twice.
  std::vector<Rid> items;
  // Where picks go. Entries made from options get the handler of the menu they are made in; when
  // this is empty, on_pick falls back to the handler of the menu that was popped up.
  std::optional<Channel> handler;
};

// One tray icon: the settings a page gave, plus the GTK object that shows them. The icon and menu
// are resource ids looked up at each use, so either may be closed while the tray icon lives on.
struct Tray {
  std::string id;
  std::optional<Rid> icon, menu;
  std::string tooltip, title, temp_dir;
  bool visible = true, menu_on_left = true, as_template = false;
  std::optional<Channel> handler;
  // Empty when native actions are skipped; the record then still answers every setter, and
  // draw_tray returns at once.
  GPtr<GtkStatusIcon> status;
};

// The table behind all the commands here. It is kept as a state object of the application, has no
// lock, and so depends on its commands and the GTK callbacks all running on the main thread.
struct Resources {
  Rid next = 1;
  // A std::map keeps its elements in place when others are added, so a pointer from find stays
  // good until that very resource is erased. Being ordered by id, it is also walked from the
  // oldest resource to the newest.
  std::map<Rid, std::variant<Image, MenuNode, Tray>> items;
  // The page's menus set as the application's and as each window's.
  std::optional<Rid> app_menu;
  // Window label to menu id; resources_close drops the entries of a menu that goes.
  std::map<std::string, Rid> window_menus;
  // The menu popped up last: let go when the next one pops up.
  GtkWidget* shown = nullptr;
  // The popup is a GTK toplevel that nobody else destroys, and its destruction also frees the Pick
  // attached to each item.
  ~Resources() {
    if (shown) gtk_widget_destroy(shown);
  }
};

// Invocation carries the public App; the cast holds only because the application behind every call
// is an AppImpl.
AppImpl& app_of(const Invocation& call) { return *static_cast<AppImpl*>(call.app); }

// Makes the table on the first command that needs it. The reference stays valid because manage
// hands a share of the object to the application, which keeps it after the local pointer is gone.
// on_pick and tray_clicked use try_state instead: with no table they have nothing to do.
Resources& resources(const Invocation& call) {
  auto r = call.app->try_state<Resources>();
  if (!r) {
    r = std::make_shared<Resources>();
    call.app->manage(r);
  }
  return *r;
}

// Used for a value of the wrong type as well as for an absent one. The numbered placeholders let
// the command name appear twice: for key rid of plugin:menu|text the text reads "invalid args
// `rid` for command `plugin:menu|text`: command plugin:menu|text missing required key rid".
std::string missing(const Invocation& call, const char* key) {
  return fmt::format("invalid args `{1}` for command `{0}`: command {0} missing required key {1}", call.name, key);
}

// An absent key, arguments that are no object, and an explicit null all come back as null, so
// callers test the type once and need no separate check for presence. The shared static null gives
// the returned reference something that outlives the function.
const Json& arg(const Invocation& call, const char* key) {
  static const Json none;
  const Json& a = call.args;
  if (!a.is_object()) return none;
  auto it = a.find(key);
  return it == a.end() ? none : *it;
}

// Accepts 5 as well as [5, "Submenu"], both giving 5; the kind in the pair is ignored, as the
// table knows it. Only the form is checked here: whether the number leads to a resource, and of
// which type, is for find to say.
Result<Rid> rid_of(const Invocation& call, const Json& v, const char* key) {
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) return v.get<Rid>();
  // A menu entry comes as [rid, kind].
  if (v.is_array() && !v.empty() && v[0].is_number_unsigned()) return v[0].get<Rid>();
  return fail(missing(call, key));
}

Result<Rid> rid_arg(const Invocation& call, const char* key = "rid") { return rid_of(call, arg(call, key), key); }

// Looks a resource up as one particular type, so an image's id given to a menu command fails with
// a message instead of reaching std::get with the wrong alternative. The pointer leads into the
// table and must not be used after that resource is erased.
template <typename T>
Result<T*> find(Resources& r, Rid rid) {
  auto it = r.items.find(rid);
  if (it == r.items.end() || !std::holds_alternative<T>(it->second)) {
    const char* what = std::is_same_v<T, Image> ? "image" : std::is_same_v<T, MenuNode> ? "menu" : "tray icon";
    return fail(fmt::format("resource {} is no {}", rid, what));
  }
  return &std::get<T>(it->second);
}

// Ids count up from 1, and closing a resource does not free its number for the next one, so a page
// holding an old id gets an error and not somebody else's resource. make_node and tray_new take
// r.next themselves, because they need the number before they store the record.
Rid add(Resources& r, std::variant<Image, MenuNode, Tray> item) {
  Rid rid = r.next++;
  r.items.emplace(rid, std::move(item));
  return rid;
}

// No conversion is made: a number given for a text fails like a missing key. bool_arg is as
// strict, so 1 is not taken for true.
Result<std::string> text_arg(const Invocation& call, const char* key) {
  const Json& v = arg(call, key);
  if (!v.is_string()) return fail(missing(call, key));
  return v.get<std::string>();
}

Result<bool> bool_arg(const Invocation& call, const char* key) {
  const Json& v = arg(call, key);
  if (!v.is_boolean()) return fail(missing(call, key));
  return v.get<bool>();
}

// ---------------------------------------------------------------------------------------
// Images.

// Bytes given as an array of numbers, or as the call's raw body.
Result<std::vector<std::uint8_t>> bytes_arg(const Invocation& call, const char* key) {
  const Json& v = arg(call, key);
  if (v.is_array()) {
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& b : v) {
      // The range is tested on the full 64-bit value before narrowing, as 256 read straight into a
      // byte would become 0. Negative numbers and fractions already fail the unsigned test.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
        return fail(fmt::format("invalid args `{}` for command `{}`: bytes are numbers from 0 to 255", key, call.name));
      out.push_back(b.get<std::uint8_t>());
    }
    return out;
  }
  // The raw body is the fallback for any named value that is no array, so a page can send the
  // pixels as the body without naming them.
  if (call.raw) return *call.raw;
  return fail(missing(call, key));
}

Image from_pixbuf(GdkPixbuf* pixbuf) {
  // Adding alpha always gives a new pixbuf of four channels, even if the source has alpha already,
  // so the copy below can count on four bytes a pixel. FALSE means no colour is turned
  // transparent; new alpha is fully opaque.
  GPtr<GdkPixbuf> rgba = GPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  Image img;
  img.width = gdk_pixbuf_get_width(rgba.get());
  img.height = gdk_pixbuf_get_height(rgba.get());
  int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* px = gdk_pixbuf_read_pixels(rgba.get());
  img.rgba.reserve(static_cast<std::size_t>(img.width) * img.height * 4);
  // A pixbuf's rows may be padded up to the rowstride, and Image allows no padding, so each row is
  // copied by itself: it starts at y * stride but only width * 4 bytes of it are taken.
  for (int y = 0; y < img.height; ++y)
    img.rgba.insert(img.rgba.end(), px + static_cast<std::ptrdiff_t>(y) * stride,
                    px + static_cast<std::ptrdiff_t>(y) * stride + img.width * 4);
  return img;
}

GPtr<GdkPixbuf> to_pixbuf(const Image& img) {
  // g_bytes_new copies the pixels and the pixbuf takes its own reference to the copy, so the
  // result stays valid after the Image is closed, and releasing our reference at the end is right.
  GBytes* bytes = g_bytes_new(img.rgba.data(), img.rgba.size());
  glib::BytesPtr owned(bytes);
  return GPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, img.width, img.height, img.width * 4));
}

Result<Reply> image_new(const Invocation& call) {
  auto rgba = TRY(bytes_arg(call, "rgba"));
  const Json& w = arg(call, "width");
  const Json& h = arg(call, "height");
  if (!w.is_number_unsigned()) return fail(missing(call, "width"));
  if (!h.is_number_unsigned()) return fail(missing(call, "height"));
  std::uint64_t width = w.get<std::uint64_t>(), height = h.get<std::uint64_t>();
  // The limit comes before the multiplication: both factors are at most 16384, so width * height *
  // 4 is at most 1073741824 and cannot overflow, and the casts to int below lose nothing.
  if (width == 0 || height == 0 || width > 16384 || height > 16384)
    return fail(fmt::format("an image is 1 to 16384 pixels wide and high, not {}×{}", width, height));
  // An image of 2×3 pixels takes 2 * 3 * 4 = 24 bytes; neither fewer nor more are accepted, since
  // to_pixbuf lets GTK read the buffer by these dimensions.
  if (rgba.size() != width * height * 4)
    return fail(fmt::format("{} bytes do not fill a {}×{} image, which takes {}", rgba.size(), width, height,
                            width * height * 4));
  return Json(add(resources(call), Image{std::move(rgba), static_cast<int>(width), static_cast<int>(height)}));
}

Result<Reply> image_from_bytes(const Invocation& call) {
  auto bytes = TRY(bytes_arg(call, "bytes"));
  GPtr<GdkPixbufLoader> loader = GPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  glib::Error err;
  // The loader must be closed before its pixbuf is read: closing tells it that no more bytes come,
  // and a file cut short may be reported only then.
  if (!gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), err.out()) ||
      !gdk_pixbuf_loader_close(loader.get(), err.out()))
    return fail(fmt::format("the bytes are no image: {}", err.message("unknown format")));
  // The pixbuf belongs to the loader, so it is not adopted here; from_pixbuf copies the pixels out
  // while the loader is still alive.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return fail("the bytes are no image");
  return Json(add(resources(call), from_pixbuf(pixbuf)));
}

Result<Reply> image_from_path(const Invocation& call) {
  auto path = TRY(text_arg(call, "path"));
  glib::Error err;
  GPtr<GdkPixbuf> pixbuf = GPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(path.c_str(), err.out()));
  if (!pixbuf) return fail(fmt::format("cannot read the image {}: {}", path, err.message("unknown format")));
  return Json(add(resources(call), from_pixbuf(pixbuf.get())));
}

Result<Reply> image_rgba(const Invocation& call) {
  Image* img = TRY(find<Image>(resources(call), TRY(rid_arg(call))));
  // Answers the bytes themselves and not a Json array of numbers, unlike the other commands here.
  return img->rgba;
}

Result<Reply> image_size(const Invocation& call) {
  Image* img = TRY(find<Image>(resources(call), TRY(rid_arg(call))));
  return Json{{"width", img->width}, {"height", img->height}};
}

// ---------------------------------------------------------------------------------------
// Menus.

bool is_container(const MenuNode& n) { return n.kind == kMenu || n.kind == kSubmenu; }

// What pages get for an entry: [rid, id, kind]. As rid_of reads the first element of an array, a
// page can hand this back unchanged where an item is asked for.
Json entry(Rid rid, const MenuNode& n) { return Json::array({rid, n.id, n.kind}); }

Result<Rid> make_node(const Invocation& call, Resources& r, const std::string& kind, const Json& options,
                      const std::optional<Channel>& handler);

// The entries of `options.items` or of an append: [rid, kind] of existing menus, or the
// options of new ones.
Result<std::vector<Rid>> entries_of(const Invocation& call, Resources& r, const Json& list,
                                    const std::optional<Channel>& handler) {
  std::vector<Rid> out;
  // A missing list means no entries, so a menu can be made empty and filled later by menu_add.
  if (list.is_null()) return out;
  if (!list.is_array()) return fail(fmt::format("invalid args `items` for command `{}`: a list of menu items", call.name));
  for (const auto& e : list) {
    if (e.is_object()) {
      // New entries do not name their kind; it follows from the keys present, tested in this
      // order. {"text": "Wrap", "checked": false} is a check item because the key is there,
      // whatever its value, and an object with both items and icon becomes a submenu. With none of
      // the keys it is a plain item.
      std::string kind = e.contains("items")       ? std::string(kSubmenu)
                         : e.contains("item")      ? std::string(kPredefined)
                         : e.contains("checked")   ? std::string(kCheck)
                         : e.contains("icon")      ? std::string(kIcon)
                                                   : std::string(kItem);
      out.push_back(TRY(make_node(call, r, kind, e, handler)));
      continue;
    }
    Rid rid = TRY(rid_of(call, e, "items"));
    MenuNode* n = TRY(find<MenuNode>(r, rid));
    // Only top-level menus are refused. Submenus may be nested freely, even so that one contains
    // itself, which is why find_id and draw_menu limit their depth.
    if (n->kind == kMenu) return fail("a menu cannot be an entry of another menu; make it a submenu");
    out.push_back(rid);
  }
  return out;
}

std::string opt_text(const Json& o, const char* key) {
  // The presence test must come first: on a const Json, the index operator may not be used with a
  // key that is absent.
  return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
}

// Builds one node and, through entries_of, everything below it, then stores it and answers its id.
// Options of the wrong type are passed over and leave the default, except for the icon, the
// predefined action and the entries, which make the call fail.
Result<Rid> make_node(const Invocation& call, Resources& r, const std::string& kind, const Json& options,
                      const std::optional<Channel>& handler) {
  if (kind != kMenu && kind != kSubmenu && kind != kItem && kind != kCheck && kind != kIcon && kind != kPredefined)
    return fail(fmt::format("unknown menu kind {}", kind));
  MenuNode n;
  n.kind = kind;
  n.text = opt_text(options, "text");
  n.handler = handler;
  if (options.is_object()) {
    if (options.contains("enabled") && options["enabled"].is_boolean()) n.enabled = options["enabled"].get<bool>();
    if (options.contains("checked") && options["checked"].is_boolean()) n.checked = options["checked"].get<bool>();
    if (options.contains("accelerator") && options["accelerator"].is_string())
      n.accelerator = options["accelerator"].get<std::string>();
    if (options.contains("icon") && !options["icon"].is_null()) n.icon = TRY(rid_of(call, options["icon"], "icon"));
  }
  if (kind == kPredefined) {
    const Json& item = options.is_object() ? options.value("item", Json()) : Json();
    // {"item": "Copy"} or {"item": {"About": ...}}: the action's name.
    n.predefined = item.is_string() ? item.get<std::string>() : item.is_object() && !item.empty() ? item.begin().key() : "";
    // These are the actions run_predefined knows, plus the separator, which does nothing. Refusing
    // other names here means a menu cannot hold a predefined item that silently ignores its pick.
    static const std::vector<std::string> known = {"Separator", "Copy", "Cut", "Paste", "SelectAll", "Undo",
                                                   "Redo", "Minimize", "Maximize", "Fullscreen", "CloseWindow"};
    if (std::find(known.begin(), known.end(), n.predefined) == known.end())
      return fail(fmt::format("unknown predefined menu item {}", n.predefined.empty() ? "(none)" : n.predefined));
    // A predefined item without a text is labelled with its action, split into two words where the
    // name runs them together: CloseWindow shows as "Close Window".
    if (n.text.empty()) n.text = n.predefined == "SelectAll" ? "Select All" : n.predefined == "CloseWindow" ? "Close Window" : n.predefined;
  }
  if (is_container(n)) n.items = TRY(entries_of(call, r, options.is_object() ? options.value("items", Json()) : Json(), handler));
  // The number is taken after the entries are made, so children have lower ids than their parent.
  // In a fresh table menu_create_default gives the Edit items 1 to 7, Edit 8, the Window items 9
  // to 12, Window 13 and the menu itself 14.
  Rid rid = r.next++;
  std::string id = opt_text(options, "id");
  // An item without an id of its own goes by its resource number as text, so on_pick has something
  // to send for it.
  n.id = id.empty() ? fmt::format("{}", rid) : id;
  r.items.emplace(rid, std::move(n));
  return rid;
}

// {kind, options, handler}: a new menu or item; answers [rid, id].
Result<Reply> menu_new(const Invocation& call) {
  auto kind = TRY(text_arg(call, "kind"));
  Resources& r = resources(call);
  Rid rid = TRY(make_node(call, r, kind, arg(call, "options"), Channel::from_arg(call, arg(call, "handler"))));
  // The id is read back from the table because make_node may have made it up from the number.
  return Json::array({rid, std::get<MenuNode>(r.items.at(rid)).id});
}

// A menu bar of the usual two submenus, "Edit" and "Window", of predefined items; answers
// [rid, id] as menu|new does.
Result<Reply> menu_create_default(const Invocation& call) {
  auto items = [](std::initializer_list<const char*> names) {
    Json list = Json::array();
    for (const char* n : names) list.push_back(Json{{"item", n}});
    return list;
  };
  Json options = {{"items", Json::array({
                                Json{{"text", "Edit"},
                                     {"items", items({"Undo", "Redo", "Separator", "Cut", "Copy", "Paste", "SelectAll"})}},
                                Json{{"text", "Window"}, {"items", items({"Minimize", "Maximize", "Separator", "CloseWindow"})}},
                            })}};
  Resources& r = resources(call);
  // No handler is needed: all the items are predefined, and on_pick runs those itself without
  // sending anything.
  Rid rid = TRY(make_node(call, r, std::string(kMenu), options, std::nullopt));
  return Json::array({rid, std::get<MenuNode>(r.items.at(rid)).id});
}

// The container named by {rid, kind}.
Result<MenuNode*> container(const Invocation& call, Resources& r) {
  MenuNode* n = TRY(find<MenuNode>(r, TRY(rid_arg(call))));
  if (!is_container(*n)) return fail(fmt::format("a {} holds no items", n->kind));
  return n;
}

Result<Reply> menu_add(const Invocation& call) {
  Resources& r = resources(call);
  MenuNode* n = TRY(container(call, r));
  // The new entries take over the container's handler, so items appended later report to the same
  // channel as those the menu was made with.
  auto items = TRY(entries_of(call, r, arg(call, "items"), n->handler));
  // The container may have moved while new entries were made.
  n = TRY(container(call, r));
  // Append, prepend and insert share this function and differ only in where the block goes. The
  // block keeps its order: prepending [a, b] to [c] gives [a, b, c].
  std::size_t at = call.name.ends_with("|prepend") ? 0 : n->items.size();
  if (call.name.ends_with("|insert")) {
    const Json& p = arg(call, "position");
    if (!p.is_number_unsigned()) return fail(missing(call, "position"));
    // A position past the end means the end: 9 in a menu of 3 entries becomes 3. Without the limit
    // the iterator below would lie outside the list.
    at = std::min<std::size_t>(p.get<std::size_t>(), n->items.size());
  }
  n->items.insert(n->items.begin() + static_cast<std::ptrdiff_t>(at), items.begin(), items.end());
  return Json(nullptr);
}

Result<Reply> menu_remove(const Invocation& call) {
  Resources& r = resources(call);
  MenuNode* n = TRY(container(call, r));
  Rid item = TRY(rid_of(call, arg(call, "item"), "item"));
  auto it = std::find(n->items.begin(), n->items.end(), item);
  if (it == n->items.end()) return fail(fmt::format("menu item {} is not in this menu", item));
  // Takes out the first occurrence only, and only from this menu. The item stays in the table, so
  // the page can add it elsewhere, until it closes the resource.
  n->items.erase(it);
  return Json(nullptr);
}

Result<Reply> menu_remove_at(const Invocation& call) {
  Resources& r = resources(call);
  MenuNode* n = TRY(container(call, r));
  const Json& p = arg(call, "position");
  if (!p.is_number_unsigned()) return fail(missing(call, "position"));
  std::size_t at = p.get<std::size_t>();
  // A position past the end is no error here; null tells the page that nothing was removed.
  if (at >= n->items.size()) return Json(nullptr);
  Rid rid = n->items[at];
  n->items.erase(n->items.begin() + static_cast<std::ptrdiff_t>(at));
  auto* removed = TRY(find<MenuNode>(r, rid));
  return entry(rid, *removed);
}

Result<Reply> menu_items(const Invocation& call) {
  Resources& r = resources(call);
  MenuNode* n = TRY(container(call, r));
  Json out = Json::array();
  for (Rid rid : n->items)
    if (auto it = r.items.find(rid); it != r.items.end() && std::holds_alternative<MenuNode>(it->second))
      out.push_back(entry(rid, std::get<MenuNode>(it->second)));
  return out;
}

// The first entry with `id`, depth first.
std::optional<Rid> find_id(Resources& r, const MenuNode& n, const std::string& id, int depth = 0) {
  // A submenu can be made an entry of itself or of its own descendants, and without a limit the
  // search for an id that is not there would never end.
  if (depth > 64) return std::nullopt;
  for (Rid rid : n.items) {
    auto it = r.items.find(rid);
    if (it == r.items.end() || !std::holds_alternative<MenuNode>(it->second)) continue;
    const auto& child = std::get<MenuNode>(it->second);
    // The entry itself is compared before its children, and its children before the next sibling.
    // If a submenu holds "copy" and a later entry of the outer menu is "copy" too, the one inside
    // the submenu is found.
    if (child.id == id) return rid;
    if (is_container(child))
      if (auto found = find_id(r, child, id, depth + 1)) return found;
  }
  return std::nullopt;
}

Result<Reply> menu_get(const Invocation& call) {
  Resources& r = resources(call);
  MenuNode* n = TRY(container(call, r));
  auto id = TRY(text_arg(call, "id"));
  auto found = find_id(r, *n, id);
  if (!found) return Json(nullptr);
  return entry(*found, std::get<MenuNode>(r.items.at(*found)));
}

Result<MenuNode*> node(const Invocation& call) { return find<MenuNode>(resources(call), TRY(rid_arg(call))); }

Result<Reply> menu_text(const Invocation& call) { return Json(TRY(node(call))->text); }
Result<Reply> menu_set_text(const Invocation& call) {
  // The value is read before the node is looked up and changed, so a call with a bad value leaves
  // the menu as it was. The other setters keep to this too.
  auto text = TRY(text_arg(call, "text"));
  TRY(node(call))->text = std::move(text);
  return Json(nullptr);
}
Result<Reply> menu_is_enabled(const Invocation& call) { return Json(TRY(node(call))->enabled); }
Result<Reply> menu_set_enabled(const Invocation& call) {
  bool on = TRY(bool_arg(call, "enabled"));
  TRY(node(call))->enabled = on;
  return Json(nullptr);
}

// Keeps the check mark commands to nodes of kind Check, the only ones draw_menu draws with a mark
// and on_pick toggles.
Result<MenuNode*> check_node(const Invocation& call) {
  MenuNode* n = TRY(node(call));
  if (n->kind != kCheck) return fail(fmt::format("a {} has no check mark", n->kind));
  return n;
}
Result<Reply> menu_is_checked(const Invocation& call) { return Json(TRY(check_node(call))->checked); }
Result<Reply> menu_set_checked(const Invocation& call) {
  bool on = TRY(bool_arg(call, "checked"));
  TRY(check_node(call))->checked = on;
  return Json(nullptr);
}

Result<Reply> menu_set_accelerator(const Invocation& call) {
  MenuNode* n = TRY(node(call));
  const Json& a = arg(call, "accelerator");
  // Null or no value at all takes the accelerator away; a text must be one that accelerator_name
  // understands, else the old one stays.
  if (a.is_null()) {
    n->accelerator.reset();
    return Json(nullptr);
  }
  if (!a.is_string()) return fail(missing(call, "accelerator"));
  if (!accelerator_name(a.get<std::string>())) return fail(fmt::format("{} is no accelerator", a.get<std::string>()));
  n->accelerator = a.get<std::string>();
  return Json(nullptr);
}

Result<Reply> menu_set_icon(const Invocation& call) {
  MenuNode* n = TRY(node(call));
  if (n->kind != kIcon) return fail(fmt::format("a {} has no icon", n->kind));
  const Json& icon = arg(call, "icon");
  if (icon.is_null()) n->icon.reset();
  else n->icon = TRY(rid_of(call, icon, "icon"));
  return Json(nullptr);
}

// What a pick of a drawn item carries back.
struct Pick {
  // Ids and a label in place of pointers, because a menu can stay on screen while its items or
  // window go away. The application pointer is the exception, so on_pick asks app_alive before it
  // uses it.
  App* app;
  Rid item, root;
  std::string window;
};

void run_predefined(AppImpl& app, const std::string& what, const std::string& window) {
  WindowImpl* w = app.window_impl(window);
  // The window may have closed since the menu was drawn, or there was none when a tray menu
  // opened; the pick then does nothing.
  if (!w) return;
  static const std::map<std::string, const char*> editing = {
      {"Copy", WEBKIT_EDITING_COMMAND_COPY},   {"Cut", WEBKIT_EDITING_COMMAND_CUT},
      {"Paste", WEBKIT_EDITING_COMMAND_PASTE}, {"SelectAll", WEBKIT_EDITING_COMMAND_SELECT_ALL},
      {"Undo", WEBKIT_EDITING_COMMAND_UNDO},   {"Redo", WEBKIT_EDITING_COMMAND_REDO}};
  // Editing commands go to the web view, which applies them to its focused content; the rest act
  // on the window. Maximize and Fullscreen are toggles: picking them again goes back to the normal
  // state.
  if (auto it = editing.find(what); it != editing.end()) webkit_web_view_execute_editing_command(w->view_, it->second);
  else if (what == "Minimize") gtk_window_iconify(GTK_WINDOW(w->window_));
  else if (what == "Maximize") w->is_maximized() ? gtk_window_unmaximize(GTK_WINDOW(w->window_)) : gtk_window_maximize(GTK_WINDOW(w->window_));
  else if (what == "Fullscreen") w->set_fullscreen(!w->is_fullscreen());
  else if (what == "CloseWindow") w->close();
}

void on_pick(GtkMenuItem*, gpointer data) {
  auto* pick = static_cast<Pick*>(data);
  if (!app_alive(pick->app)) return;
  auto r = pick->app->try_state<Resources>();
  if (!r) return;
  auto it = r->items.find(pick->item);
  // The item's resource may have been closed while its menu was showing; such a pick is dropped.
  if (it == r->items.end() || !std::holds_alternative<MenuNode>(it->second)) return;
  auto& n = std::get<MenuNode>(it->second);
  if (n.kind == kPredefined) return run_predefined(*static_cast<AppImpl*>(pick->app), n.predefined, pick->window);
  // GTK flips the mark of the drawn widget only. The record has to follow, or the next drawing
  // would show the old state and menu_is_checked would answer it.
  if (n.kind == kCheck) n.checked = !n.checked;
  // The item's own channel comes first, then the one of the menu that was popped up, looked up now
  // and not when drawn. If neither has one, nobody hears of the pick.
  std::optional<Channel> to = n.handler;
  if (!to)
    if (auto root = r->items.find(pick->root); root != r->items.end() && std::holds_alternative<MenuNode>(root->second))
      to = std::get<MenuNode>(root->second).handler;
  if (to) to->send(Json(n.id));
}

// Turns a menu and its submenus into new GTK widgets from the records as they are now. root and
// window are passed down unchanged, so a pick deep in a submenu still knows which menu was popped
// up and for which window.
GtkWidget* draw_menu(App* app, Resources& r, const MenuNode& menu, Rid root, const std::string& window, int depth) {
  GtkWidget* shell = gtk_menu_new();
  for (Rid rid : menu.items) {
    auto it = r.items.find(rid);
    if (it == r.items.end() || !std::holds_alternative<MenuNode>(it->second)) continue;
    const auto& n = std::get<MenuNode>(it->second);
    GtkWidget* item = nullptr;
    if (n.kind == kPredefined && n.predefined == "Separator") item = gtk_separator_menu_item_new();
    else if (n.kind == kCheck) {
      item = gtk_check_menu_item_new_with_label(n.text.c_str());
      // This must come before the signal is connected below: setting the mark emits "activate",
      // and on_pick would take that for the user's pick and flip the record back.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), n.checked);
    } else {
      item = gtk_menu_item_new_with_label(n.text.c_str());
    }
    gtk_widget_set_sensitive(item, n.enabled);
    if (n.kind == kSubmenu) {
      // The outermost menu is depth 0, so menus are drawn down to depth 16; a submenu entry in
      // that last one appears but opens nothing. This ends the recursion for a submenu that
      // contains itself.
      if (depth < 16) gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), draw_menu(app, r, n, root, window, depth + 1));
    } else if (!(n.kind == kPredefined && n.predefined == "Separator")) {
      // The pick is freed with its item.
      g_signal_connect_data(item, "activate", G_CALLBACK(on_pick), new Pick{app, rid, root, window},
                            [](gpointer data, GClosure*) { delete static_cast<Pick*>(data); }, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
  }
  gtk_widget_show_all(shell);
  return shell;
}

void show_menu(App* app, Resources& r, Rid rid, const std::string& window, GtkWidget* attach, std::optional<GdkRectangle> at) {
  auto it = r.items.find(rid);
  if (it == r.items.end() || !std::holds_alternative<MenuNode>(it->second)) return;
  // Only one popup exists at a time. The old one goes here and not when it closes, so its items
  // and their picks live until the next menu is shown or the table is destroyed.
  if (r.shown) gtk_widget_destroy(r.shown);
  r.shown = draw_menu(app, r, std::get<MenuNode>(it->second), rid, window, 0);
  if (attach) gtk_menu_attach_to_widget(GTK_MENU(r.shown), attach, nullptr);
  // A widget that is not realised has no GdkWindow to place the menu by; the menu then opens at
  // the pointer, as it does for a tray icon, which passes no widget.
  GdkWindow* gw = attach ? gtk_widget_get_window(attach) : nullptr;
  if (at && gw)
    gtk_menu_popup_at_rect(GTK_MENU(r.shown), gw, &*at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  else gtk_menu_popup_at_pointer(GTK_MENU(r.shown), nullptr);
}

bool skipped(const Invocation& call, std::string_view what) {
  const auto& skip = app_of(call).ctx_.skip_native;
  // skip_native may be unset, which means nothing is skipped. Calling it also reports the action,
  // so ask only when the action would really come next.
  return skip && skip(what);
}

// {rid, kind, window?, at?: {x, y}}: pops the menu up over the window, at the point (in the
// window's logical pixels) or at the pointer; answers null at once.
Result<Reply> menu_popup(const Invocation& call) {
  Resources& r = resources(call);
  TRY(container(call, r));
  Rid rid = TRY(rid_arg(call));
  const Json& wa = arg(call, "window");
  std::string label = wa.is_string() ? wa.get<std::string>() : wa.is_object() ? wa.value("label", call.window) : call.window;
  WindowImpl* w = app_of(call).window_impl(label);
  if (!w) return fail(fmt::format("window not found: {}", label));
  // Asked only after the menu and the window have been checked, so a run without native actions
  // still gets the same errors for wrong arguments.
  if (skipped(call, "showing a menu")) return Json(nullptr);
  std::optional<GdkRectangle> at;
  const Json& p = arg(call, "at");
  // The point comes as {"Logical": {x, y}}, {"Physical": {x, y}} or plain {x, y}, and the plain
  // form counts as logical.
  const Json& pos = p.is_object() && p.contains("Logical") ? p["Logical"] : p.is_object() && p.contains("Physical") ? p["Physical"] : p;
  if (pos.is_object() && pos.contains("x") && pos["x"].is_number() && pos.contains("y") && pos["y"].is_number()) {
    // GTK places menus in logical pixels, so a physical point is divided by the window's scale:
    // {"Physical": {"x": 200, "y": 100}} at scale 2 becomes 100, 50. Other forms divide by 1.
    int scale = p.is_object() && p.contains("Physical") ? std::max(1, gtk_widget_get_scale_factor(w->window_)) : 1;
    at = GdkRectangle{pos["x"].get<int>() / scale, pos["y"].get<int>() / scale, 1, 1};
  }
  show_menu(call.app, r, rid, label, GTK_WIDGET(w->view_), at);
  return Json(nullptr);
}

// Keeps the page's menu as the application's or the window's: the interface draws its own
// title bar, so it is not drawn as a menu bar; answers the menu it replaced, or null.
Result<Reply> menu_set_as_app_menu(const Invocation& call) {
  Resources& r = resources(call);
  MenuNode* n = TRY(container(call, r));
  Rid rid = TRY(rid_arg(call));
  Json previous = nullptr;
  // The old menu is read before it is replaced, and looked up again so that an id without a menu
  // behind it gives null.
  if (r.app_menu)
    if (auto it = r.items.find(*r.app_menu); it != r.items.end() && std::holds_alternative<MenuNode>(it->second))
      previous = Json::array({*r.app_menu, std::get<MenuNode>(it->second).id});
  r.app_menu = rid;
  (void)n;
  return previous;
}

Result<Reply> menu_set_as_window_menu(const Invocation& call) {
  Resources& r = resources(call);
  TRY(container(call, r));
  Rid rid = TRY(rid_arg(call));
  const Json& wa = arg(call, "window");
  std::string label = wa.is_string() ? wa.get<std::string>() : call.window;
  // The label must be that of an existing window, or the table would collect menus for windows
  // that are not there.
  if (!app_of(call).window_impl(label)) return fail(fmt::format("window not found: {}", label));
  Json previous = nullptr;
  if (auto was = r.window_menus.find(label); was != r.window_menus.end())
    if (auto it = r.items.find(was->second); it != r.items.end() && std::holds_alternative<MenuNode>(it->second))
      previous = Json::array({was->second, std::get<MenuNode>(it->second).id});
  r.window_menus[label] = rid;
  return previous;
}

// The macOS application's help and window menus: there is no such menu here.
Result<Reply> menu_nsapp_only(const Invocation& call) {
  // The call still fails for an id that is no menu, so a page's mistake shows on this platform
  // too.
  TRY(container(call, resources(call)));
  return Json(nullptr);
}

// ---------------------------------------------------------------------------------------
// Tray icons.

std::optional<Rid> tray_by_id(Resources& r, const std::string& id) {
  // Ids are compared in order of resource number, so the oldest tray icon with that id is the one
  // found.
  for (auto& [rid, item] : r.items)
    if (auto* t = std::get_if<Tray>(&item); t && t->id == id) return rid;
  return std::nullopt;
}

// Names the tray by its id for the same reason as Pick: a click is looked up in the table and
// ignored if the tray icon is gone.
struct TrayClick {
  App* app;
  Rid tray;
};

void tray_clicked(TrayClick* click, const char* button, bool menu) {
  if (!app_alive(click->app)) return;
  auto r = click->app->try_state<Resources>();
  if (!r) return;
  auto it = r->items.find(click->tray);
  if (it == r->items.end() || !std::holds_alternative<Tray>(it->second)) return;
  Tray& t = std::get<Tray>(it->second);
  if (t.handler) t.handler->send(Json{{"type", "Click"}, {"id", t.id}, {"button", button}, {"buttonState", "Up"}});
  // The click is reported whether or not a menu opens. The menu is tied to the first window's
  // label, so a predefined item picked from the tray acts on that window; with no windows the
  // label is empty.
  if (menu && t.menu) {
    auto labels = click->app->window_labels();
    show_menu(click->app, *r, *t.menu, labels.empty() ? std::string() : labels.front(), nullptr, std::nullopt);
  }
}

// GTK 3 marks all of GtkStatusIcon as deprecated; the warnings are held back just for the
// functions that use it.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void draw_tray(Resources& r, Tray& t) {
  if (!t.status) return;
  GtkStatusIcon* s = t.status.get();
  Image* img = nullptr;
  // The icon id may lead to nothing or to something that is no image; std::get_if then leaves img
  // null and the generic icon is shown in its place.
  if (t.icon)
    if (auto it = r.items.find(*t.icon); it != r.items.end()) img = std::get_if<Image>(&it->second);
  if (img) gtk_status_icon_set_from_pixbuf(s, to_pixbuf(*img).get());
  else gtk_status_icon_set_from_icon_name(s, "application-x-executable");
  gtk_status_icon_set_tooltip_text(s, t.tooltip.empty() ? nullptr : t.tooltip.c_str());
  gtk_status_icon_set_title(s, t.title.c_str());
  gtk_status_icon_set_visible(s, t.visible);
}

// Creates the GTK icon and connects its two clicks. Its looks are not set here: draw_tray has to
// follow. Each handler gets its own TrayClick, since each is freed with its own connection and a
// shared one would be freed twice.
void make_status_icon(App* app, Tray& t, Rid rid) {
  t.status = GPtr<GtkStatusIcon>::adopt(gtk_status_icon_new());
  auto destroy = [](gpointer data, GClosure*) { delete static_cast<TrayClick*>(data); };
  // The setting for the left button is read from the table at each click, so tray_set can change
  // it without connecting anything again. The right button always asks for the menu.
  g_signal_connect_data(t.status.get(), "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer data) {
                          auto* click = static_cast<TrayClick*>(data);
                          auto r = app_alive(click->app) ? click->app->try_state<Resources>() : nullptr;
                          bool on_left = false;
                          if (r)
                            if (auto it = r->items.find(click->tray); it != r->items.end())
                              if (auto* tray = std::get_if<Tray>(&it->second)) on_left = tray->menu_on_left;
                          tray_clicked(click, "Left", on_left);
                        }),
                        new TrayClick{app, rid}, destroy, GConnectFlags(0));
  g_signal_connect_data(t.status.get(), "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                          tray_clicked(static_cast<TrayClick*>(data), "Right", true);
                        }),
                        new TrayClick{app, rid}, destroy, GConnectFlags(0));
}

void drop_tray(Tray& t) {
  // Hidden before it is let go, so the icon leaves the tray at once even if something still holds
  // a reference to it. Dropping the last reference also frees the TrayClick records.
  if (t.status) gtk_status_icon_set_visible(t.status.get(), FALSE);
  t.status = {};
}

G_GNUC_END_IGNORE_DEPRECATIONS

Status read_tray_options(const Invocation& call, Tray& t, const Json& o) {
  if (!o.is_object()) return {};
  // Only the form of the two ids is checked. draw_tray and show_menu cope with ids that lead
  // nowhere, so a bad one gives the generic icon or no menu, not a failed call.
  if (o.contains("icon") && !o["icon"].is_null()) t.icon = TRY(rid_of(call, o["icon"], "icon"));
  if (o.contains("menu") && !o["menu"].is_null()) t.menu = TRY(rid_of(call, o["menu"], "menu"));
  t.tooltip = opt_text(o, "tooltip");
  t.title = opt_text(o, "title");
  t.temp_dir = opt_text(o, "tempDirPath");
  // Two spellings of one setting; when both are given, the second in this list wins.
  for (const char* key : {"showMenuOnLeftClick", "menuOnLeftClick"})
    if (o.contains(key) && o[key].is_boolean()) t.menu_on_left = o[key].get<bool>();
  if (o.contains("iconAsTemplate") && o["iconAsTemplate"].is_boolean()) t.as_template = o["iconAsTemplate"].get<bool>();
  return {};
}

// {options, handler}: a new tray icon; answers [rid, id].
Result<Reply> tray_new(const Invocation& call) {
  Resources& r = resources(call);
  const Json& o = arg(call, "options");
  Tray t;
  t.id = opt_text(o, "id");
  // Only an id the page chose is compared. The check comes before anything is made, so a refused
  // call leaves no icon and uses up no number.
  if (!t.id.empty() && tray_by_id(r, t.id)) return fail(fmt::format("a tray icon {} exists already", t.id));
  TRY_VOID(read_tray_options(call, t, o));
  t.handler = Channel::from_arg(call, arg(call, "handler"));
  Rid rid = r.next++;
  if (t.id.empty()) t.id = fmt::format("{}", rid);
  // Copied because the record is moved into the table on the next line, while the answer still
  // needs the id.
  std::string id = t.id;
  auto [it, inserted] = r.items.emplace(rid, std::move(t));
  // From here on the stored record must be used: t has been moved from, and a status icon put
  // there would vanish with it at the end of the call.
  Tray& kept = std::get<Tray>(it->second);
  if (!skipped(call, "showing a tray icon")) {
    make_status_icon(call.app, kept, rid);
    draw_tray(r, kept);
  }
  return Json::array({rid, id});
}

Result<Reply> tray_get_by_id(const Invocation& call) {
  auto id = TRY(text_arg(call, "id"));
  auto rid = tray_by_id(resources(call), id);
  return rid ? Json(*rid) : Json(nullptr);
}

Result<Reply> tray_remove_by_id(const Invocation& call) {
  auto id = TRY(text_arg(call, "id"));
  Resources& r = resources(call);
  // An unknown id is no error: the tray icon is gone either way. The icon is dropped before its
  // record is erased.
  if (auto rid = tray_by_id(r, id)) {
    drop_tray(std::get<Tray>(r.items.at(*rid)));
    r.items.erase(*rid);
  }
  return Json(nullptr);
}

// A setter of one tray icon: reads its value from the call, changes the record, redraws.
template <auto set>
Result<Reply> tray_set(const Invocation& call) {
  // Each setter in the command table makes its own copy of this function. A setter that fails
  // returns before the redraw, and the redraw applies the whole record, so setters need not touch
  // GTK.
  Resources& r = resources(call);
  Tray* t = TRY(find<Tray>(r, TRY(rid_arg(call))));
  TRY_VOID(set(call, *t));
  draw_tray(r, *t);
  return Json(nullptr);
}

Status set_icon(const Invocation& call, Tray& t) {
  // Null or no icon at all goes back to the generic one. The id is read before the template mark
  // is touched, so a bad id changes neither.
  const Json& v = arg(call, "icon");
  if (v.is_null()) t.icon.reset();
  else t.icon = TRY(rid_of(call, v, "icon"));
  if (arg(call, "asTemplate").is_boolean()) t.as_template = arg(call, "asTemplate").get<bool>();
  return {};
}
Status set_menu(const Invocation& call, Tray& t) {
  // Nothing is drawn for this until a click: tray_clicked takes the menu from the record at that
  // moment.
  const Json& v = arg(call, "menu");
  if (v.is_null()) t.menu.reset();
  else t.menu = TRY(rid_of(call, v, "menu"));
  return {};
}
Status set_tooltip(const Invocation& call, Tray& t) {
  const Json& v = arg(call, "tooltip");
  // Anything but a text clears the tooltip; draw_tray then hands GTK a null, which removes it.
  t.tooltip = v.is_string() ? v.get<std::string>() : "";
  return {};
}
Status set_title(const Invocation& call, Tray& t) {
  const Json& v = arg(call, "title");
  t.title = v.is_string() ? v.get<std::string>() : "";
  return {};
}
Status set_visible(const Invocation& call, Tray& t) {
  t.visible = TRY(bool_arg(call, "visible"));
  return {};
}
// Template icons are macOS's; the mark is kept and changes nothing here.
Status set_as_template(const Invocation& call, Tray& t) {
  t.as_template = TRY(bool_arg(call, "asTemplate"));
  return {};
}
Status set_menu_on_left(const Invocation& call, Tray& t) {
  t.menu_on_left = TRY(bool_arg(call, "onLeft"));
  return {};
}
// Icons are handed to the system as pixels here, never as files; the folder is kept only.
Status set_temp_dir(const Invocation& call, Tray& t) {
  const Json& v = arg(call, "path");
  t.temp_dir = v.is_string() ? v.get<std::string>() : "";
  return {};
}

// ---------------------------------------------------------------------------------------
// Any resource.

Result<Reply> resources_close(const Invocation& call) {
  Rid rid = TRY(rid_arg(call));
  Resources& r = resources(call);
  auto it = r.items.find(rid);
  if (it == r.items.end()) return fail(fmt::format("no resource {}", rid));
  // The native icon has to be taken down while the record can still be reached; erasing the item
  // ends the record.
  if (auto* t = std::get_if<Tray>(&it->second)) drop_tray(*t);
  r.items.erase(it);
  // References to the closed id as the application's or a window's menu are cleared here. Those in
  // menus' entry lists and in tray icons stay, and are skipped where they are read.
  if (r.app_menu == rid) r.app_menu.reset();
  std::erase_if(r.window_menus, [rid](const auto& e) { return e.second == rid; });
  return Json(nullptr);
}

}  // namespace

// Ties each command name to its function. Everything is placed on the main thread because GTK may
// be used only there and the table has no lock. menu_add is listed under three names and tells
// them apart by the name's ending, so a new name for it must keep to that scheme.
void add_resource_commands(CommandTable& t) {
  constexpr Place kMain = Place::Main;
  t.insert({"plugin:resources|close", {&resources_close, kMain}});
  t.insert({"plugin:image|new", {&image_new, kMain}});
  t.insert({"plugin:image|from_bytes", {&image_from_bytes, kMain}});
  t.insert({"plugin:image|from_path", {&image_from_path, kMain}});
  t.insert({"plugin:image|rgba", {&image_rgba, kMain}});
  t.insert({"plugin:image|size", {&image_size, kMain}});
  t.insert({"plugin:menu|new", {&menu_new, kMain}});
  t.insert({"plugin:menu|create_default", {&menu_create_default, kMain}});
  t.insert({"plugin:menu|append", {&menu_add, kMain}});
  t.insert({"plugin:menu|prepend", {&menu_add, kMain}});
  t.insert({"plugin:menu|insert", {&menu_add, kMain}});
  t.insert({"plugin:menu|remove", {&menu_remove, kMain}});
  t.insert({"plugin:menu|remove_at", {&menu_remove_at, kMain}});
  t.insert({"plugin:menu|items", {&menu_items, kMain}});
  t.insert({"plugin:menu|get", {&menu_get, kMain}});
  t.insert({"plugin:menu|popup", {&menu_popup, kMain}});
  t.insert({"plugin:menu|text", {&menu_text, kMain}});
  t.insert({"plugin:menu|set_text", {&menu_set_text, kMain}});
  t.insert({"plugin:menu|is_enabled", {&menu_is_enabled, kMain}});
  t.insert({"plugin:menu|set_enabled", {&menu_set_enabled, kMain}});
  t.insert({"plugin:menu|is_checked", {&menu_is_checked, kMain}});
  t.insert({"plugin:menu|set_checked", {&menu_set_checked, kMain}});
  t.insert({"plugin:menu|set_accelerator", {&menu_set_accelerator, kMain}});
  t.insert({"plugin:menu|set_icon", {&menu_set_icon, kMain}});
  t.insert({"plugin:menu|set_as_app_menu", {&menu_set_as_app_menu, kMain}});
  t.insert({"plugin:menu|set_as_window_menu", {&menu_set_as_window_menu, kMain}});
  t.insert({"plugin:menu|set_as_help_menu_for_nsapp", {&menu_nsapp_only, kMain}});
  t.insert({"plugin:menu|set_as_windows_menu_for_nsapp", {&menu_nsapp_only, kMain}});
  t.insert({"plugin:tray|new", {&tray_new, kMain}});
  t.insert({"plugin:tray|get_by_id", {&tray_get_by_id, kMain}});
  t.insert({"plugin:tray|remove_by_id", {&tray_remove_by_id, kMain}});
  t.insert({"plugin:tray|set_icon", {&tray_set<&set_icon>, kMain}});
  t.insert({"plugin:tray|set_icon_with_as_template", {&tray_set<&set_icon>, kMain}});
  t.insert({"plugin:tray|set_icon_as_template", {&tray_set<&set_as_template>, kMain}});
  t.insert({"plugin:tray|set_menu", {&tray_set<&set_menu>, kMain}});
  t.insert({"plugin:tray|set_tooltip", {&tray_set<&set_tooltip>, kMain}});
  t.insert({"plugin:tray|set_title", {&tray_set<&set_title>, kMain}});
  t.insert({"plugin:tray|set_visible", {&tray_set<&set_visible>, kMain}});
  t.insert({"plugin:tray|set_show_menu_on_left_click", {&tray_set<&set_menu_on_left>, kMain}});
  t.insert({"plugin:tray|set_temp_dir_path", {&tray_set<&set_temp_dir>, kMain}});
}

}  // namespace kivo::shell::impl
