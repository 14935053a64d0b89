// The window-state plugin: each window's size and position, kept by label, come back when a
// window of the same label is built again, in this run or a later one.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/diag.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/gtk_access.hpp"
#include "platform/shell/plugins.hpp"

namespace kivo::shell::plugins {
namespace {

namespace fs = std::filesystem;

// Where a window's frame goes (what the toolkit's move takes) and the size of its content
// (what its default size takes), in the toolkit's units.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

// Labels kept at most, the least recently changed going first: windows other than the main
// one mostly get a fresh label each time, and the file must not grow with every window.
constexpr std::size_t kMaxKept = 64;
// Numbers beyond these are no window's: the file is damaged or not ours.
constexpr int kMaxExtent = 1 << 15;
// A larger file is not read.
constexpr std::uintmax_t kMaxFileBytes = 1u << 20;

std::optional<int> number_in(const Json& record, const char* key, int low, int high) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  auto n = it->get<std::int64_t>();
  if (n < low || n > high) return std::nullopt;
  return static_cast<int>(n);
}

// The kept windows of the file's text, oldest first; records that do not read are left out.
std::vector<std::pair<std::string, Geometry>> read_kept(std::string_view text) {
  std::vector<std::pair<std::string, Geometry>> out;
  auto doc = json::parse_outside(text);
  if (!doc || !doc->is_array()) return out;
  for (const auto& record : *doc) {
    if (!record.is_object()) continue;
    auto label = record.find("label");
    if (label == record.end() || !label->is_string() || label->get_ref<const std::string&>().empty()) continue;
    auto x = number_in(record, "x", -kMaxExtent, kMaxExtent);
    auto y = number_in(record, "y", -kMaxExtent, kMaxExtent);
    auto width = number_in(record, "width", 1, kMaxExtent);
    auto height = number_in(record, "height", 1, kMaxExtent);
    if (!x || !y || !width || !height) continue;
    const std::string& name = label->get_ref<const std::string&>();
    std::erase_if(out, [&](const auto& kept) { return kept.first == name; });
    out.emplace_back(name, Geometry{*x, *y, *width, *height});
  }
  if (out.size() > kMaxKept) out.erase(out.begin(), out.end() - kMaxKept);
  return out;
}

Status write_whole(const fs::path& file, const std::string& text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", file.parent_path().string(), ec.message()));
  fs::path tmp = file;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(fmt::format("cannot write {}: {}", tmp.string(), std::strerror(errno)));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(fmt::format("cannot write {}: {}", tmp.string(), std::strerror(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(fmt::format("cannot write {}: {}", tmp.string(), std::strerror(err)));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(fmt::format("cannot write {}: {}", file.string(), std::strerror(err)));
  }
  return {};
}

// What the plugin keeps, shared with the writes that run on the blocking pool.
struct Store {
  std::optional<fs::path> file;
  std::mutex mutex;  // kept
  std::vector<std::pair<std::string, Geometry>> kept;
  std::mutex write_mutex;  // one write of the file at a time
  std::atomic<bool> warned{false};

  std::optional<Geometry> find(const std::string& label) {
    std::lock_guard lock(mutex);
    for (const auto& [name, g] : kept)
      if (name == label) return g;
    return std::nullopt;
  }

  // Notes the geometry of `label`; false when it was kept already.
  bool note(const std::string& label, Geometry g) {
    std::lock_guard lock(mutex);
    auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == label; });
    if (it != kept.end()) {
      if (it->second == g) return false;
      kept.erase(it);
    }
    kept.emplace_back(label, g);
    if (kept.size() > kMaxKept) kept.erase(kept.begin());
    return true;
  }

  std::string text() {
    std::lock_guard lock(mutex);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [label, g] : kept)
      list.push_back({{"label", label}, {"x", g.x}, {"y", g.y}, {"width", g.width}, {"height", g.height}});
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }

  // Writes what is kept now; writes never overlap, and each writes the latest state.
  void save() {
    if (!file) return;
    std::lock_guard lock(write_mutex);
    auto written = write_whole(*file, text());
    if (!written && !warned.exchange(true)) diag::warn("cannot keep the window sizes and positions: {}", written.error());
  }
};

class WindowStatePlugin final : public Plugin {
 public:
  explicit WindowStatePlugin(WindowStateFile file) : locate_(std::move(file)), store_(std::make_shared<Store>()) {}

  std::string name() const override { return "window-state"; }

  Status init(App& app) override {
    if (locate_) store_->file = locate_(app);
    if (!store_->file) return {};
    std::error_code ec;
    auto size = fs::file_size(*store_->file, ec);
    if (ec || size > kMaxFileBytes) return {};
    std::ifstream in(*store_->file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto kept = read_kept(text);
    std::lock_guard lock(store_->mutex);
    store_->kept = std::move(kept);
    return {};
  }

  void on_window_building(App&, WindowSettings& settings) override {
    auto g = store_->find(settings.label);
    if (!g) return;
    settings.x = g->x;
    settings.y = g->y;
    settings.width = g->width;
    settings.height = g->height;
    settings.center = false;
  }

  void on_window_event(App& app, const std::string& label, const WindowEvent& event) override {
    switch (event.kind) {
      case WindowEventKind::Moved:
      case WindowEventKind::Resized:
        if (auto* window = app.window(label)) {
          if (auto g = normal_geometry(*window); g && store_->note(label, *g)) dirty_ = true;
        }
        return;
      case WindowEventKind::Destroyed:
        // Kept on disk as each window goes, off the main thread. The exit writes again: the
        // process may end before this job has run (the last window closing ends the loop).
        if (dirty_) runtime::spawn_blocking([store = store_] { store->save(); });
        return;
      default:
        return;
    }
  }

  void on_exit(App&) override {
    if (!dirty_) return;
    dirty_ = false;
    store_->save();
  }

 private:
  // The window's geometry while it is shown in its normal state. A maximised, full-screen
  // or minimised window keeps the geometry it had before, to which it returns.
  static std::optional<Geometry> normal_geometry(Window& window) {
    GtkWindow* gw = gtk::toplevel(window);
    if (!gw || !gtk_widget_get_mapped(GTK_WIDGET(gw))) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gw));
    if (!gdk) return std::nullopt;
    constexpr int kNotNormal = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED |
                               GDK_WINDOW_STATE_WITHDRAWN;
    if (gdk_window_get_state(gdk) & kNotNormal) return std::nullopt;
    Geometry g;
    gtk_window_get_position(gw, &g.x, &g.y);
    gtk_window_get_size(gw, &g.width, &g.height);
    if (g.width < 1 || g.height < 1 || g.width > kMaxExtent || g.height > kMaxExtent) return std::nullopt;
    if (std::abs(g.x) > kMaxExtent || std::abs(g.y) > kMaxExtent) return std::nullopt;
    return g;
  }

  WindowStateFile locate_;
  std::shared_ptr<Store> store_;
  bool dirty_ = false;  // main thread
};

}  // namespace

std::unique_ptr<Plugin> window_state(WindowStateFile file) {
  return std::make_unique<WindowStatePlugin>(std::move(file));
}

}  // namespace kivo::shell::plugins
