// The release host exchange, package verification and the installers.
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "base/config/config.hpp"
#include "files/fsops.hpp"
#include "platform/http/http.hpp"
#include "platform/json/json.hpp"
#include "platform/exe_path.hpp"
#include "platform/proc.hpp"
#include "updates/minisign.hpp"
#include "updates/updates.hpp"
#include "platform/glib.hpp"
#include "platform/diag.hpp"

extern char** environ;

namespace kivo::updates {
namespace fs = std::filesystem;

namespace {

constexpr const char* kBadRelease = "Could not fetch a valid release JSON from the remote";
// A release description is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxReleaseJson = 4 * 1024 * 1024;
// The package file's names inside the private staging folder.
constexpr const char* kStagedDeb = "kivo-update.deb";
constexpr const char* kStagedRpm = "kivo-update.rpm";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

std::string endpoint_url(const Platform& p) {
  std::string url = p.endpoint;
  const std::pair<std::string_view, std::string> values[] = {
      {"target", "linux"}, {"arch", p.arch}, {"current_version", p.version}, {"bundle_type", bundle_name(p.kind)}};
  for (const auto& [name, value] : values) {
    replace_all(url, fmt::format("{{{{{}}}}}", name), value);
    replace_all(url, fmt::format("%7B%7B{}%7D%7D", name), value);
    replace_all(url, fmt::format("%7b%7b{}%7d%7d", name), value);
  }
  return url;
}

// Runs a program with the environment `env` ("NAME=value" entries) and waits; the
// failure text carries its standard error.
Status run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait_status = 0;
  glib::Error error;
  bool started = g_spawn_sync(nullptr, args.data(), envp.data(), G_SPAWN_SEARCH_PATH, proc::child_setup(), nullptr, &out,
                              &err, &wait_status, error.out());
  glib::Str out_owned(out);
  std::string err_text = glib::take(err);
  if (!started) return fail(fmt::format("cannot run {}: {}", argv[0], error.message("cannot start")));
  if (!g_spawn_check_wait_status(wait_status, error.out())) {
    while (!err_text.empty() && (err_text.back() == '\n' || err_text.back() == '\r')) err_text.pop_back();
    return fail(fmt::format("{} failed: {}", argv[0], err_text.empty() ? "no message" : err_text));
  }
  return {};
}

// This process's environment for the package tools. dpkg will not run unless it finds
// ldconfig and start-stop-daemon on PATH, and rpm's scriptlets call ldconfig too; those live
// in the sbin folders, which an ordinary user's PATH leaves out (and a root shell reached
// with plain `su` keeps out). pkexec sets a PATH of its own; a direct run gets the missing
// sbin folders added at the end, so what the user's PATH finds first still wins.
std::vector<std::string> tool_environment() {
  std::vector<std::string> env;
  std::string path;
  bool has_path = false;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("PATH=")) {
      path = std::string(entry.substr(5));
      has_path = true;
    } else {
      env.emplace_back(entry);
    }
  }
  // With no PATH at all, the search path a shell would use.
  if (!has_path) path = "/usr/local/bin:/usr/bin:/bin";
  auto listed = [&](std::string_view dir) {
    for (std::size_t pos = 0; pos <= path.size();) {
      auto end = path.find(':', pos);
      if (end == std::string::npos) end = path.size();
      if (std::string_view(path).substr(pos, end - pos) == dir) return true;
      pos = end + 1;
    }
    return false;
  };
  for (std::string_view dir : {"/usr/local/sbin", "/usr/sbin", "/sbin"})
    if (!listed(dir)) path += (path.empty() ? "" : ":") + std::string(dir);
  env.push_back("PATH=" + path);
  return env;
}

// Writes the verified package into a folder only this user can enter, so nobody can swap it
// between the signature check and the package tool reading it.
Result<fs::path> stage(const Platform& p, const char* name, const std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  fs::create_directories(p.staging, ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", p.staging.string(), ec.message()));
  if (::chmod(p.staging.c_str(), 0700) != 0) return fail(fmt::format("cannot protect {}", p.staging.string()));
  struct stat st {};
  if (::lstat(p.staging.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return fail(fmt::format("{} is not a private folder", p.staging.string()));
  fs::path staged = p.staging / name;
  if (auto w = fsops::atomic_write(staged, std::span<const std::uint8_t>(bytes), 0600); !w)
    return fail(fmt::format("cannot write {}: {}", staged.string(), w.error().text));
  return staged;
}

Status install_deb(const Platform& p, const std::vector<std::uint8_t>& bytes) {
  fs::path staged = TRY(stage(p, kStagedDeb, bytes));
  std::error_code ec;
  std::vector<std::string> argv;
  if (p.use_pkexec && ::geteuid() != 0) argv.push_back("pkexec");
  argv.push_back("dpkg");
  if (p.dpkg_admindir) {
    argv.push_back("--admindir=" + p.dpkg_admindir->string());
    // An own package database keeps its own record; the system's log is not written.
    argv.push_back("--log=/dev/null");
  }
  if (p.dpkg_instdir) {
    argv.push_back("--instdir=" + p.dpkg_instdir->string());
    // A private root is not the system's: no maintainer scripts run as root there.
    argv.push_back("--force-not-root");
    argv.push_back("--force-script-chrootless");
  }
  argv.push_back("-i");
  argv.push_back(staged.string());
  auto ran = run(argv, tool_environment());
  fs::remove(staged, ec);
  return ran;
}

Status install_rpm(const Platform& p, const std::vector<std::uint8_t>& bytes) {
  fs::path staged = TRY(stage(p, kStagedRpm, bytes));
  std::vector<std::string> argv;
  if (p.use_pkexec && ::geteuid() != 0) argv.push_back("pkexec");
  argv.push_back("rpm");
  // An own root keeps its own database (inside it); no scriptlet runs as root there.
  if (p.rpm_root) {
    argv.push_back("--root=" + p.rpm_root->string());
    argv.push_back("--noscripts");
  }
  // An upgrade: the installed version is replaced, its files that the new one no longer
  // has are removed.
  argv.push_back("-U");
  argv.push_back(staged.string());
  auto ran = run(argv, tool_environment());
  std::error_code ec;
  fs::remove(staged, ec);
  return ran;
}

Status install_executable(const Platform& p, const std::vector<std::uint8_t>& bytes) {
  if (p.executable.empty())
    return fail(p.kind == InstallKind::AppImage ? "the AppImage file is unknown" : "the installed executable is unknown");
  // The new file is written beside the old one and renamed over it: a crash leaves either
  // the old or the new executable, never half of one.
  auto w = fsops::atomic_write(p.executable, std::span<const std::uint8_t>(bytes), 0755);
  if (!w) return fail(fmt::format("cannot replace {}: {}", p.executable.string(), w.error().text));
  return {};
}

std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

int compare_pre(std::string_view a, std::string_view b) {
  // No pre-release ranks above any pre-release of the same version.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  while (true) {
    auto da = a.find('.'), db = b.find('.');
    auto ia = a.substr(0, da), ib = b.substr(0, db);
    auto na = number(ia), nb = number(ib);
    int c = 0;
    if (na && nb) c = *na < *nb ? -1 : *na > *nb ? 1 : 0;
    else if (na) c = -1;
    else if (nb) c = 1;
    else c = ia < ib ? -1 : ia > ib ? 1 : 0;
    if (c) return c;
    if (da == std::string_view::npos || db == std::string_view::npos)
      return da == db ? 0 : (da == std::string_view::npos ? -1 : 1);
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

std::string_view strip_v(std::string_view v) { return v.starts_with('v') ? v.substr(1) : v; }

}  // namespace

const char* bundle_name(InstallKind kind) {
  switch (kind) {
    case InstallKind::Deb: return "deb";
    case InstallKind::Rpm: return "rpm";
    case InstallKind::AppImage: return "appimage";
    case InstallKind::Executable: return "executable";
    case InstallKind::None: break;
  }
  return "";
}

bool newer(std::string_view a, std::string_view b) {
  auto va = config::parse_semver(strip_v(a));
  auto vb = config::parse_semver(strip_v(b));
  if (!va || !vb) return false;
  auto ta = std::tie(va->major, va->minor, va->patch), tb = std::tie(vb->major, vb->minor, vb->patch);
  if (ta != tb) return ta > tb;
  return compare_pre(va->pre, vb->pre) > 0;
}

std::optional<std::string> status_date(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' ||
      s[16] != ':')
    return std::nullopt;
  auto num = [&](std::size_t at, std::size_t len) { return number(s.substr(at, len)); };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !se || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 60)
    return std::nullopt;
  std::size_t pos = 19;
  std::string frac;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) frac += s[pos++];
    if (frac.empty()) return std::nullopt;
  }
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
  if (frac.empty()) frac = "0";
  std::string offset;
  auto rest = s.substr(pos);
  if (rest == "Z" || rest == "z") offset = "+00:00:00";
  else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' && number(rest.substr(1, 2)) &&
           number(rest.substr(4, 2)))
    offset = fmt::format("{}{}:{}:00", rest[0], rest.substr(1, 2), rest.substr(4, 2));
  else return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}", *y, *mo, *d, *h, *mi, *se, frac, offset);
}

Result<CheckOutcome> fetch_release(const Platform& p, const std::vector<std::pair<std::string, std::string>>& extra) {
  http::Request req;
  req.url = endpoint_url(p);
  req.allow_http = p.allow_http;
  req.ca_file = p.ca_file;
  req.timeout = p.timeout;
  req.max_body = kMaxReleaseJson;
  req.headers.emplace_back("Accept", "application/json");
  for (const auto& h : extra) req.headers.push_back(h);
  auto resp = http::get(req);
  if (!resp) return fail(resp.error());
  if (resp->status == 204) return CheckOutcome{};
  if (resp->status < 200 || resp->status > 299) return fail(kBadRelease);
  nlohmann::json doc = kivo::json::parse_or_discarded(resp->body);
  if (!doc.is_object() || !doc.contains("version") || !doc["version"].is_string()) return fail(kBadRelease);
  Release r;
  r.version = std::string(strip_v(doc["version"].get<std::string>()));
  if (!config::parse_semver(r.version)) return fail(kBadRelease);
  if (doc.contains("notes") && doc["notes"].is_string()) r.notes = doc["notes"].get<std::string>();
  if (doc.contains("pub_date") && doc["pub_date"].is_string()) r.date = status_date(doc["pub_date"].get<std::string>());
  const nlohmann::json* entry = nullptr;
  if (doc.contains("platforms") && doc["platforms"].is_object()) {
    const auto& plats = doc["platforms"];
    for (const auto& key : {fmt::format("linux-{}-{}", p.arch, bundle_name(p.kind)), fmt::format("linux-{}", p.arch)})
      if (plats.contains(key) && plats[key].is_object()) {
        entry = &plats[key];
        break;
      }
    if (!entry) return fail(fmt::format("the release has no package for linux-{}", p.arch));
  } else {
    entry = &doc;
  }
  if (!entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature") ||
      !(*entry)["signature"].is_string())
    return fail(kBadRelease);
  r.url = (*entry)["url"].get<std::string>();
  r.signature = (*entry)["signature"].get<std::string>();
  r.raw = std::move(doc);
  r.headers = extra;
  if (!newer(r.version, p.version)) return CheckOutcome{};
  return CheckOutcome{std::move(r)};
}

Result<std::shared_ptr<const std::vector<std::uint8_t>>> fetch_package(const Platform& p, const Release& release,
                                                                        const ProgressFn& progress) {
  http::Request req;
  req.url = release.url;
  req.allow_http = p.allow_http;
  req.ca_file = p.ca_file;
  req.timeout = p.timeout;
  req.headers = release.headers;
  bool has_accept = false;
  for (const auto& [k, v] : req.headers)
    if (strcasecmp(k.c_str(), "accept") == 0) has_accept = true;
  if (!has_accept) req.headers.emplace_back("Accept", "application/octet-stream");
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  auto resp = http::get(req, [&](const char* data, std::size_t len, std::optional<std::uint64_t> total) {
    bytes->insert(bytes->end(), data, data + len);
    if (progress) progress(len, total);
  });
  if (!resp) return fail(resp.error());
  if (resp->status < 200 || resp->status > 299)
    return fail(fmt::format("Download request failed with status: {}{}{}", resp->status, resp->reason.empty() ? "" : " ",
                            resp->reason));
  if (auto ok = verify_package(p, release, *bytes); !ok) return fail(ok.error());
  return std::shared_ptr<const std::vector<std::uint8_t>>(std::move(bytes));
}

Status verify_package(const Platform& p, const Release& release, const std::vector<std::uint8_t>& bytes) {
  auto key = minisign::parse_public_key(p.pubkey);
  if (!key) return fail("the update public key is invalid");
  auto verified = minisign::verify(*key, release.signature, bytes);
  if (!verified) return fail(verified.error());
  auto signed_for = minisign::signed_version(verified->trusted_comment);
  if (signed_for != release.version)
    return fail(fmt::format("the signature is for version {}, not {}", signed_for.empty() ? "(none)" : signed_for,
                            release.version));
  return {};
}

Status install_package(const Platform& p, const std::vector<std::uint8_t>& bytes) {
  switch (p.kind) {
    case InstallKind::Deb: return install_deb(p, bytes);
    case InstallKind::Rpm: return install_rpm(p, bytes);
    // An AppImage is one self-contained file: the new image takes the old one's place the
    // way a bare executable does. The running copy keeps its mount of the old file.
    case InstallKind::AppImage:
    case InstallKind::Executable: return install_executable(p, bytes);
    case InstallKind::None: break;
  }
  return fail(kNotInstalled);
}

namespace {

// Whether `url` is https to this machine's loopback address, whatever the port.
bool loopback_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return false;
  auto rest = url.substr(scheme.size());
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.starts_with("[")) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    auto after = host.substr(close + 1);
    if (!after.empty() && !(after[0] == ':' && number(after.substr(1)))) return false;
    host = host.substr(0, close + 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    if (!number(host.substr(colon + 1))) return false;
    host = host.substr(0, colon);
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

void apply_headless_env(Platform& p, bool headless, const std::function<const char*(const char*)>& getenv) {
  if (!headless) return;
  auto value = [&](const char* name) -> std::string {
    const char* v = getenv(name);
    return v ? std::string(v) : std::string();
  };
  std::string endpoint = value(kEnvEndpoint);
  if (!endpoint.empty()) {
    std::string pubkey = value(kEnvPubkey), ca = value(kEnvCa);
    std::error_code ec;
    if (!loopback_https(endpoint)) {
      diag::raw(fmt::format("updates: {} ignored: only an https endpoint on loopback is taken\n", kEnvEndpoint));
    } else if (pubkey.empty() || !minisign::parse_public_key(pubkey)) {
      diag::raw(fmt::format("updates: {} ignored: {} is not a minisign public key\n", kEnvEndpoint, kEnvPubkey));
    } else if (!ca.empty() && !fs::is_regular_file(ca, ec)) {
      diag::raw(fmt::format("updates: {} ignored: {} is not a file\n", kEnvEndpoint, kEnvCa));
    } else {
      p.endpoint = std::move(endpoint);
      p.pubkey = std::move(pubkey);
      p.ca_file = std::move(ca);
    }
  }
  std::string exe = value(kEnvExecutable);
  if (!exe.empty()) {
    fs::path path(exe);
    struct stat st {};
    if (!path.is_absolute() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      diag::raw(fmt::format("updates: {} ignored: not an absolute path to a file of this user\n", kEnvExecutable));
    } else {
      p.kind = InstallKind::Executable;
      p.executable = std::move(path);
    }
  }
}

namespace {

// The AppImage the running process was started from, if it was. The AppImage runtime
// mounts the image at APPDIR, runs the program from inside it and names the image file
// in APPIMAGE; the file to replace is that one, not /proc/self/exe, which lies inside the
// read-only mount. The variables pass on to every child, so a program started from some
// other AppImage (a terminal, an editor) sees that one's: only an image whose mount holds
// this very executable counts.
std::optional<fs::path> running_appimage(const fs::path& exe, const std::function<const char*(const char*)>& getenv) {
  const char* image = getenv("APPIMAGE");
  const char* mount = getenv("APPDIR");
  if (!image || !*image || !mount || !*mount) return std::nullopt;
  fs::path file(image), dir(mount);
  if (!file.is_absolute() || !dir.is_absolute()) return std::nullopt;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  auto rel = exe.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return file;
}

}  // namespace

std::pair<InstallKind, fs::path> detect_install(const std::function<const char*(const char*)>& getenv) {
  auto found = proc::exe_path();
  if (!found || found->empty()) return {InstallKind::None, {}};
  const fs::path& exe = *found;
  if (auto image = running_appimage(exe, getenv)) return {InstallKind::AppImage, *image};
  // A build run from its build folder belongs to no package; an installed one is owned by
  // a package in the system's database.
  std::string cmd_path = exe.string();
  // Packages install under /usr or /opt; anything else needs no question to the database.
  if (!cmd_path.starts_with("/usr/") && !cmd_path.starts_with("/opt/")) return {InstallKind::None, exe};
  auto owns = [](const std::vector<std::string>& query) {
    std::vector<char*> argv;
    for (const auto& a : query) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    gint wait_status = 0;
    bool started = g_spawn_sync(nullptr, argv.data(), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                proc::child_setup(), nullptr, nullptr, nullptr, &wait_status, nullptr);
    return started && g_spawn_check_wait_status(wait_status, nullptr);
  };
  return {package_kind(exe, owns), exe};
}

InstallKind package_kind(const fs::path& exe, const std::function<bool(const std::vector<std::string>&)>& owns) {
  if (owns({"dpkg-query", "-S", exe.string()})) return InstallKind::Deb;
  // `rpm -qf` answers the owning package of a file, and fails for a file no package owns.
  if (owns({"rpm", "-qf", exe.string()})) return InstallKind::Rpm;
  return InstallKind::None;
}

}  // namespace kivo::updates
