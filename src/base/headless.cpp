#include "base/headless.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/diag.hpp"
#include "platform/shell/shell.hpp"
#include "platform/utf8.hpp"
#include "platform/text.hpp"

namespace kivo::headless {

namespace fs = std::filesystem;

namespace {

std::mutex home_mutex;
std::optional<fs::path> stored_home;

std::optional<double> parse_number(std::string_view s) {
  s = text::trim(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // A decimal number begins with a digit or a point after its sign: "inf" and "nan" are no
  // sizes.
  std::string_view unsigned_part = s.starts_with('-') ? s.substr(1) : s;
  if (unsigned_part.empty() || !(std::isdigit(static_cast<unsigned char>(unsigned_part[0])) || unsigned_part[0] == '.'))
    return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

Status set_env(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0) return fail(fmt::format("cannot set {}: {}", name, std::strerror(errno)));
  return {};
}

// Whether a file, a folder or a link of this path (not followed) is another user's.
bool foreign(const fs::path& path, bool follow) {
  struct stat st;
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 && st.st_uid != ::geteuid();
}

// The default home's name is predictable: in a shared temporary folder another user can
// put a folder or a link of theirs there first. Their folder would hold the secrets' key
// and the control token where they can read or replace them, so such a home is refused.
Status refuse_foreign(const fs::path& given, const fs::path& resolved) {
  if (foreign(given, false))
    return fail(fmt::format("the headless home {} belongs to another user; refusing to use it", given.string()));
  if (foreign(resolved, true))
    return fail(fmt::format("the headless home {} belongs to another user; refusing to use it", resolved.string()));
  return {};
}

}  // namespace

const std::string& marker_script() {
  static const std::string text = "Object.defineProperty(window,'__KIVO_HEADLESS__',{value:true});";
  return text;
}

namespace {

class MarkerPlugin final : public shell::Plugin {
 public:
  std::string name() const override { return "kivo-headless"; }
  std::optional<std::string> init_script() const override { return marker_script(); }
  // The windows area builds the settings of the windows it opens later itself, so they never
  // pass through the adjustment; each is marked here as it is built.
  void on_window_building(shell::App&, shell::WindowSettings& settings) override { settings.keep_off_screen = true; }
};

}  // namespace

bool enabled_by(const char* value) {
  if (value == nullptr) return false;
  std::string_view v(value);
  return !v.empty() && v != "0" && utf8::valid(v);
}

bool on() {
  static const bool decided = enabled_by(std::getenv("KIVO_HEADLESS"));
  return decided;
}

Status prepare() {
  fs::path home_path;
  if (const char* given = std::getenv("KIVO_HEADLESS_HOME")) {
    // An empty home would leave HOME empty, which the per-user folders take as unset and
    // answer with the user's real home: a headless run would write over the user's own
    // settings and secrets, and put its control endpoint in the current folder.
    if (given[0] == '\0') return fail("KIVO_HEADLESS_HOME is empty; refusing to start without a headless home");
    home_path = given;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = (tmp && tmp[0] != '\0') ? fs::path(tmp) : fs::path("/tmp");
    home_path = base / fmt::format("kivo-headless-{}", ::getpid());
  }

  std::error_code ec;
  // A failure to create is not fatal: the path is still used, and later writes into it
  // fail on their own.
  fs::create_directories(home_path, ec);
  fs::path given = home_path;
  if (auto canonical = fs::canonical(home_path, ec); !ec) home_path = canonical;
  TRY_VOID(refuse_foreign(given, home_path));

  if (const char* real = std::getenv("HOME")) {
    if (std::getenv("KIVO_REAL_HOME") == nullptr) TRY_VOID(set_env("KIVO_REAL_HOME", real));
  }
  TRY_VOID(set_env("HOME", home_path.string()));
  TRY_VOID(set_env("CFFIXED_USER_HOME", home_path.string()));
  TRY_VOID(set_env("KIVO_SECRETS_BACKEND", "file"));
  if (std::getenv("KIVO_CONTROL_DIR") == nullptr) TRY_VOID(set_env("KIVO_CONTROL_DIR", (home_path / "control").string()));

  fs::path shown;
  {
    std::lock_guard lock(home_mutex);
    if (!stored_home) stored_home = home_path;
    shown = *stored_home;
  }
  diag::raw(fmt::format("kivo headless: home {}\n", shown.string()));
  return {};
}

std::optional<fs::path> home() {
  std::lock_guard lock(home_mutex);
  return stored_home;
}

std::optional<std::pair<double, double>> parse_size(std::string_view text) {
  auto x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto w = parse_number(text.substr(0, x));
  auto h = parse_number(text.substr(x + 1));
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

void adjust_windows(std::vector<shell::WindowSettings>& windows) {
  std::optional<std::pair<double, double>> size;
  // A size that does not read leaves the configured one, without a word.
  if (const char* text = std::getenv("KIVO_HEADLESS_SIZE")) size = parse_size(text);
  for (auto& w : windows) {
    w.x = kOffscreen;
    w.y = kOffscreen;
    w.center = false;
    w.fullscreen = false;
    w.focus = false;
    w.maximized = false;
    w.visible = false;
    w.keep_off_screen = true;
    if (size) {
      w.width = size->first;
      w.height = size->second;
    }
  }
}

void show_offscreen(shell::Window& window) {
  // Some window managers place a window anew when it is mapped, so it is moved again.
  window.move_to(kOffscreen, kOffscreen);
  window.show();
  window.move_to(kOffscreen, kOffscreen);
}

void record_windows() {
  if (!on()) return;
  auto dir = home();
  if (!dir) return;

  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  if (const char* control = std::getenv("KIVO_CONTROL_DIR"))
    record["controlDir"] = control;
  else
    record["controlDir"] = nullptr;
  record["home"] = dir->string();
  record["pid"] = static_cast<int64_t>(::getpid());
  record["windows"] = nlohmann::ordered_json::object();
  // Paths that are not valid UTF-8 are written with replacement characters.
  std::string text = record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

  // Window events may arrive from more than one thread; one writer at a time keeps the
  // temporary file whole.
  static std::mutex write_mutex;
  std::lock_guard lock(write_mutex);
  fs::path tmp = *dir / "headless.json.tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  const char* p = text.data();
  size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  if (ok) ::rename(tmp.c_str(), (*dir / kRecordName).c_str());
}

Result<std::vector<std::uint8_t>> capture(std::string_view, std::optional<Rect>, std::optional<double>) {
  return fail(kCaptureUnsupported);
}

void skip(std::string_view what) { diag::raw(fmt::format("kivo headless: not doing {}\n", what)); }

std::unique_ptr<shell::Plugin> marker_plugin() { return std::make_unique<MarkerPlugin>(); }

}  // namespace kivo::headless
