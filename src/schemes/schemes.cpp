// The "kivoasset" scheme: images, audio and video of the projects a window holds open (and
// of loose files), so pages can show them without reading them through a command. A
// request is checked twice, as named and once every link is resolved, so a link inside a
// project cannot lead a page to files elsewhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "files/app_state.hpp"
#include "files/beneath.hpp"
#include "files/fsops.hpp"
#include "files/project.hpp"
#include "platform/runtime/runtime.hpp"
#include "schemes/schemes.hpp"
#include "platform/utf8.hpp"
#include "platform/text.hpp"

namespace kivo::assets {
namespace fs = std::filesystem;

namespace {

std::mutex& state_mutex() {
  static std::mutex m;
  return m;
}
std::weak_ptr<AppState>& attached() {
  static std::weak_ptr<AppState> s;
  return s;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// All ASCII digits and within 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A location holds the path when it is a leading run of the path's components.
bool inside_any(const std::vector<fs::path>& allowed, const fs::path& path) {
  for (const auto& loc : allowed)
    if (project::inside(loc, path)) return true;
  return false;
}

// Opens the regular file at the canonical `path` for reading from the allowed location
// that holds it: beneath a project root with no link on the way, or a loose file itself
// without following a link, so that a folder swapped for a link after the checks cannot
// serve an outside file. None when it cannot be opened that way.
std::optional<int> open_inside(const std::vector<fs::path>& allowed, const fs::path& path) {
  for (const auto& loc : allowed) {
    if (!project::inside(loc, path)) continue;
    if (project::same_components(loc, path)) {
      int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) return fd;
      continue;
    }
    // O_NONBLOCK: a FIFO put in the file's place must not stall the pool thread.
    auto fd = fsops::beneath::open(loc, path, O_RDONLY | O_NONBLOCK, 0, true);
    if (fd) return *fd;
  }
  return std::nullopt;
}

// Reads up to `count` bytes at `offset` of the open file; none on a read failure.
std::optional<shell::Bytes> read_at(int fd, std::uint64_t offset, std::uint64_t count) {
  shell::Bytes out(count);
  std::uint64_t got = 0;
  while (got < count) {
    ssize_t n = ::pread(fd, out.data() + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  out.resize(got);
  return out;
}

// The Range header of a request, kept only when it is visible ASCII (tabs allowed).
std::optional<std::string> range_header(const shell::SchemeRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (lower_ascii(name) != "range") continue;
    for (char c : value)
      if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

// The registry to check a request against: the requesting app's own when the request
// names it, else the one attached.
std::shared_ptr<AppState> state_for(const shell::SchemeRequest& request) {
  if (request.app)
    if (auto s = request.app->try_state<AppState>()) return s;
  std::lock_guard lock(state_mutex());
  return attached().lock();
}

}  // namespace

void attach(const std::shared_ptr<AppState>& state) {
  std::lock_guard lock(state_mutex());
  attached() = state;
}

std::optional<std::string> asset_mime(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  // A name that begins with its only dot (".png") is a hidden file without an extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  static const std::map<std::string, std::string, std::less<>> types = {
      {"png", "image/png"},     {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
      {"webp", "image/webp"},   {"svg", "image/svg+xml"},  {"avif", "image/avif"},     {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},  {"heic", "image/heic"},    {"heif", "image/heic"},     {"tif", "image/tiff"},
      {"tiff", "image/tiff"},   {"jxl", "image/jxl"},      {"mp3", "audio/mpeg"},      {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},     {"wav", "audio/wav"},      {"flac", "audio/flac"},     {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},     {"opus", "audio/ogg"},     {"mp4", "video/mp4"},       {"m4v", "video/x-m4v"},
      {"mov", "video/quicktime"}, {"webm", "video/webm"},
  };
  auto it = types.find(lower_ascii(name.substr(dot + 1)));
  if (it == types.end()) return std::nullopt;
  return it->second;
}

shell::SchemeResponse status(int code) {
  shell::SchemeResponse r;
  r.status = code;
  r.headers = {{"Cache-Control", "no-store"}};
  return r;
}

shell::SchemeResponse unsatisfiable(std::uint64_t size) {
  shell::SchemeResponse r;
  r.status = 416;
  r.headers = {{"Content-Range", fmt::format("bytes */{}", size)}, {"Cache-Control", "no-store"}};
  return r;
}

std::vector<std::pair<std::string, std::string>> serve(std::string_view mime) {
  return {{"Content-Type", std::string(mime)},
          {"Accept-Ranges", "bytes"},
          {"Cache-Control", "no-store"},
          {"X-Content-Type-Options", "nosniff"},
          {"Content-Security-Policy", kAssetPolicy}};
}

std::optional<std::string> decode_path(std::string_view uri) {
  // The URL path: after the scheme and the authority, up to the query or fragment.
  std::string_view rest = uri;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) rest.remove_prefix(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto end = rest.find_first_of("/?#");
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with('/')) rest.remove_prefix(1);

  std::string out;
  out.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      out.push_back(rest[i]);
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;
    int hi = hex(rest[i + 1]), lo = hex(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (out.find('\0') != std::string::npos) return std::nullopt;
  if (!utf8::valid(out)) return std::nullopt;
  if (!out.starts_with('/')) return std::nullopt;
  return out;
}

RangeAsk parse_range(std::string_view header, std::uint64_t size) {
  RangeAsk whole;
  std::string_view h = text::trim(header, " \t");
  auto eq = h.find('=');
  if (eq == std::string_view::npos) return whole;
  if (lower_ascii(text::trim(h.substr(0, eq), " \t")) != "bytes") return whole;
  std::string_view specs = h.substr(eq + 1);
  std::string_view spec;
  bool found = false;
  while (!found) {
    auto comma = specs.find(',');
    std::string_view part = text::trim(specs.substr(0, comma), " \t");
    if (!part.empty()) {
      spec = part;
      found = true;
    }
    if (comma == std::string_view::npos) break;
    specs.remove_prefix(comma + 1);
  }
  if (!found) return whole;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view first = text::trim(spec.substr(0, dash), " \t"), second = text::trim(spec.substr(dash + 1), " \t");

  RangeAsk ask;
  ask.kind = RangeAsk::Part;
  if (!first.empty()) {
    auto start = number(first);
    if (!start) return whole;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!second.empty()) {
      auto stop = number(second);
      if (!stop || *stop < *start) return whole;
      last = std::min(*stop, last);
    }
    if (*start >= size) return {RangeAsk::Unsatisfiable, {}};
    ask.range = {*start, last};
    return ask;
  }
  if (second.empty()) return whole;
  auto suffix = number(second);
  if (!suffix) return whole;
  if (size == 0 || *suffix == 0) return {RangeAsk::Unsatisfiable, {}};
  ask.range = {*suffix > size ? 0 : size - *suffix, size - 1};
  return ask;
}

shell::SchemeResponse answer(const std::vector<fs::path>& allowed, const std::optional<std::string>& path,
                             const std::optional<std::string>& range) {
  if (!path) return status(400);
  if (!asset_mime(*path) || allowed.empty() || !inside_any(allowed, fs::path(*path))) return status(403);

  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(*path), ec);
  if (ec) return status(404);
  // Checked again where the path really leads: a link must not carry a page out of the
  // project, nor turn an image name into some other kind of file.
  if (!inside_any(allowed, canonical)) return status(403);
  auto mime = asset_mime(canonical.string());
  if (!mime) return status(403);

  // Measured and read through the one descriptor opened inside the allowed location.
  auto opened = open_inside(allowed, canonical);
  if (!opened) return status(404);
  fsops::Fd fd(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return status(404);
  auto size = static_cast<std::uint64_t>(st.st_size);

  RangeAsk ask = range ? parse_range(*range, size) : RangeAsk{};
  if (ask.kind == RangeAsk::Unsatisfiable) return unsatisfiable(size);
  if (ask.kind == RangeAsk::Part) {
    std::uint64_t start = ask.range.start;
    std::uint64_t last = std::min(ask.range.end, start + kRangeMax - 1);
    auto bytes = read_at(fd.get(), start, last - start + 1);
    if (!bytes) return status(404);
    if (bytes->empty()) return unsatisfiable(size);
    shell::SchemeResponse r;
    r.status = 206;
    r.headers = serve(*mime);
    r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", start, start + bytes->size() - 1, size));
    r.body = std::move(*bytes);
    return r;
  }
  if (size > kWholeFileMax) return status(413);
  // At most the size measured above: a file that grows meanwhile is served as measured.
  auto bytes = read_at(fd.get(), 0, size);
  if (!bytes) return status(404);
  shell::SchemeResponse r;
  r.status = 200;
  r.headers = serve(*mime);
  r.body = std::move(*bytes);
  return r;
}

std::vector<fs::path> allowed_for(const AppState& state, const std::string& window) {
  std::vector<fs::path> out;
  for (auto& root : state.roots_held_by(window)) out.emplace_back(root);
  for (auto& file : state.loose_files()) out.emplace_back(file);
  return out;
}

void handle(const shell::SchemeRequest& request, std::shared_ptr<shell::SchemeResponder> responder) {
  // Project files are for the application's own pages: a foreign page that got into an
  // application view must not read them, whichever window holds the project.
  if (!request.app_page) {
    responder->respond(status(403));
    return;
  }
  auto state = state_for(request);
  auto path = decode_path(request.uri);
  auto range = range_header(request);
  runtime::spawn_blocking([state = std::move(state), window = request.window, path = std::move(path),
                           range = std::move(range), responder = std::move(responder)] {
    std::vector<fs::path> allowed;
    if (state) allowed = allowed_for(*state, window);
    responder->respond(answer(allowed, path, range));
  });
}

}  // namespace kivo::assets

namespace kivo::proto_scheme {

shell::SchemeResponse answer(std::string_view method, std::string_view uri) {
  auto plain = [](int code) {
    shell::SchemeResponse r;
    r.status = code;
    r.headers = {{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}};
    return r;
  };
  bool head = method == "HEAD";
  if (method != "GET" && !head) return plain(405);

  std::string_view path = uri;
  if (auto colon = path.find(':'); colon != std::string_view::npos) path.remove_prefix(colon + 1);
  if (path.starts_with("//")) {
    path.remove_prefix(2);
    auto end = path.find_first_of("/?#");
    path.remove_prefix(end == std::string_view::npos ? path.size() : end);
  }
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) path = "/";
  if (path != kShellPath) return plain(404);

  shell::SchemeResponse r;
  r.status = 200;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"},
               {"Content-Security-Policy", kProtoPolicy},
               {"X-Content-Type-Options", "nosniff"},
               {"Referrer-Policy", "no-referrer"},
               {"Cache-Control", "no-cache"}};
  if (!head) r.body.assign(kShellDocument.begin(), kShellDocument.end());
  return r;
}

void handle(const shell::SchemeRequest& request, std::shared_ptr<shell::SchemeResponder> responder) {
  // The shell is one static page holding nothing of the user's, so whoever frames it gets
  // the same answer; only project files need the asking page to be the application's.
  responder->respond(answer(request.method, request.uri));
}

}  // namespace kivo::proto_scheme
