/*
 * Decides whether a path names, leads to or holds stored credentials, and words the refusal.
 * secret_store judges a path by its lowercased component names alone, secret_content reads npm
 * configuration files, and own_dir_test judges names below the program's own folders. refusal_of
 * runs these three on the path as given and then on its resolved form; a deep check adds walk,
 * which applies the first two to what lies below a folder. An empty optional means that no rule
 * matched. fs_secret_stores answers for many paths at once and shares the own folders and a cache
 * of resolved parents between them.
 */
#include "files/secret_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <unordered_map>

#include <fmt/format.h>
#include <glib.h>

#include "base/config/config.hpp"
#include "base/dirs.hpp"
#include "platform/glib.hpp"
#include "platform/text.hpp"

namespace kivo::secret_paths {
namespace {

namespace fs = std::filesystem;
using Comps = std::vector<std::string>;

// Text of one path component with invalid UTF-8 replaced.
std::string valid_text(std::string_view raw) {
  // The length is passed because a string_view need not end in NUL.
  return glib::take(g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size())));
}

// The rules compare with lowercase literals, so a component must pass through here before it is
// tested. Outside ASCII, invalid bytes are replaced before glib folds the text; if folding gives
// nothing, the replaced text is returned unfolded.
std::string lower(std::string_view raw) {
  // Most names are ASCII, which folds as glib folds it without a copy through glib.
  if (std::all_of(raw.begin(), raw.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
    std::string out(raw);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  std::string valid = valid_text(raw);
  return glib::utf8_down(valid).value_or(valid);
}

// Iterating an fs::path yields "/" for the root and an empty part after a trailing slash. Dropping
// both makes "/a/b/" and "/a/b" give the same components, a and b. It also makes "/a/b" and "a/b"
// look alike, so callers that care compare is_absolute() as well.
bool is_normal(const fs::path& part) {
  const std::string& s = part.native();
  return !s.empty() && s != "." && s != ".." && s != "/";
}

// The normal components of a path, lowercased.
Comps components(const fs::path& path) {
  Comps out;
  for (const auto& part : path)
    if (is_normal(part)) out.push_back(lower(part.native()));
  return out;
}

// Normal components as they are (for component-wise comparison of paths).
std::vector<std::string> raw_components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path)
    if (is_normal(part)) out.push_back(part.native());
  return out;
}

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

// `l` is the index of ".ssh" in `c` and `k` the number of components below it: for home, u, .ssh,
// id_rsa, `l` is 2 and `k` is 4 - 1 - 2 = 1. The rule works by exception: the folder itself and a
// few known names directly in it pass, and whatever else lies below counts as a private key. The
// caller guarantees l < c.size(), without which the subtraction would wrap.
std::optional<std::string> ssh_rule(const Comps& c, std::size_t l) {
  std::size_t k = c.size() - 1 - l;
  if (k == 0) return std::nullopt;
  if (k == 1) {
    const std::string& name = c[l + 1];
    if (name.ends_with(".pub") || name.starts_with("known_hosts") || name.starts_with("authorized_keys") ||
        name == "config" || name == "config.d")
      return std::nullopt;
    return "an SSH private key";
  }
  // Files directly in config.d are configuration fragments, so here the test is reversed: only a
  // name containing "key" or ending in ".pem" is refused. Deeper levels fall through to the
  // refusal below.
  if (k == 2 && c[l + 1] == "config.d") {
    const std::string& name = c.back();
    if (contains(name, "key") || name.ends_with(".pem")) return "an SSH private key";
    return std::nullopt;
  }
  return "an SSH private key";
}

// The rule keyed on the component's own text.
std::optional<std::string> text_rule(const Comps& c, std::size_t l) {
  const std::string& s = c[l];
  bool has_next = l + 1 < c.size();
  // A named empty string lets `next` bind by reference in both cases, without copying the
  // component. It must outlive `next`, so it cannot be a temporary inside the conditional.
  const std::string empty;
  const std::string& next = has_next ? c[l + 1] : empty;
  if (s == ".ssh") return ssh_rule(c, l);
  if (s == ".aws") return has_next && next == "credentials" ? std::optional<std::string>("the AWS credentials") : std::nullopt;
  if (s == ".kube")
    return has_next && next.starts_with("config")
               ? std::optional<std::string>("a Kubernetes config with cluster credentials")
               : std::nullopt;
  if (s == ".gnupg") return "the GnuPG keyring";
  if (s == ".netrc") return "a .netrc password file";
  // The token files may lie at any depth below the folder, so each later component is searched for
  // the two words.
  if (s == ".azure") {
    for (std::size_t i = l + 1; i < c.size(); ++i)
      if (contains(c[i], "token") || contains(c[i], "service_principal")) return "the Azure CLI tokens";
    return std::nullopt;
  }
  if (s == "library")
    return has_next && next == "keychains" ? std::optional<std::string>("the keychains") : std::nullopt;
  // The search for gcloud starts at l + 2, past the "gcloud" component itself. Returning nothing
  // here only ends the rule for this component: secret_store goes on to the other rules and to the
  // later components, so an own folder below .config is still found.
  if (s == ".config" && has_next) {
    if (next == "gcloud") {
      for (std::size_t i = l + 2; i < c.size(); ++i)
        if (contains(c[i], "credentials") || contains(c[i], "access_tokens")) return "the Google Cloud credentials";
    }
    if (next == "git" && l + 2 < c.size() && c[l + 2] == "credentials") return "git's stored credentials";
    if (next == "gh" && l + 2 < c.size() && c[l + 2] == "hosts.yml") return "the GitHub CLI token";
    return std::nullopt;
  }
  if (s == ".pgpass") return "a PostgreSQL password file (.pgpass)";
  if (s == "postgresql")
    return has_next && next == "pgpass.conf" ? std::optional<std::string>("a PostgreSQL password file (.pgpass)")
                                             : std::nullopt;
  if (s == ".docker")
    return has_next && next == "config.json"
               ? std::optional<std::string>("the Docker credentials (.docker/config.json)")
               : std::nullopt;
  if (s == ".git-credentials") return "git's stored credentials";
  return std::nullopt;
}

// Applies only when the component at `l` is one of the program's folder names. The web sign-in
// cases look at the neighbours on both sides and refuse the folder as a whole; otherwise each name
// below is put to own_secret, at any depth.
std::optional<std::string> own_dir_rule(const Comps& c, std::size_t l) {
  if (!is_kivo_dir_name(c[l])) return std::nullopt;
  // The check on `l` comes first because c[l - 2] would wrap around for the first two components.
  if (l >= 2 && c[l - 2] == "library" &&
      (c[l - 1] == "httpstorages" || c[l - 1] == "cookies" || c[l - 1] == "webkit"))
    return "kivo's web sign-ins (cookies and site data)";
  // On this system the browser keeps each session's cookies, storage and cache in a folder of
  // its own under <app folder>/browser/containers: the folder of sessions and all inside it.
  if (l + 2 < c.size() && c[l + 1] == "browser" && c[l + 2] == "containers")
    return "kivo's web sign-ins (cookies and site data)";
  for (std::size_t i = l + 1; i < c.size(); ++i)
    if (auto d = own_secret(c[i])) return d;
  return std::nullopt;
}

// Matches "kivo-", at least one ASCII digit and ".sock". For "kivo-42.sock", 12 characters long,
// the middle part starts at 5 and has 12 - 10 = 2 characters, "42". The two affixes cannot
// overlap, so the length is at least 10 once both match and the subtraction does not wrap.
std::optional<std::string> socket_rule(std::string_view s) {
  if (!s.starts_with("kivo-") || !s.ends_with(".sock")) return std::nullopt;
  std::string_view digits = s.substr(5, s.size() - 5 - 5);
  if (s.size() < 11 || digits.empty()) return std::nullopt;
  for (char ch : digits)
    if (ch < '0' || ch > '9') return std::nullopt;
  return "kivo's control socket";
}

// Component-wise: `inner` equals `outer` or lies below it.
bool within(const std::vector<std::string>& outer, const std::vector<std::string>& inner) {
  if (inner.size() < outer.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i)
    if (outer[i] != inner[i]) return false;
  return true;
}

// Covers own folders whose location does not carry a name that own_dir_rule knows, such as one set
// through the environment. The folder is matched with exact letter case, while the names below it
// are lowercased for own_secret. Components of the folder itself are not tested, and the first
// folder that contains the path settles the answer.
std::optional<std::string> own_dir_test(const fs::path& p, const std::vector<fs::path>& own) {
  auto pc = raw_components(p);
  bool absolute_p = p.is_absolute();
  for (const auto& dir : own) {
    auto dc = raw_components(dir);
    // raw_components drops the root, so without the is_absolute comparison a relative "a/b" would
    // count as lying in "/a".
    if (dir.is_absolute() != absolute_p || !within(dc, pc)) continue;
    for (std::size_t i = dc.size(); i < pc.size(); ++i)
      if (auto d = own_secret(lower(pc[i]))) return d;
    return std::nullopt;
  }
  return std::nullopt;
}

// The path as it resolves on disk; for a path not there yet, its nearest existing ancestor
// resolved with the missing names appended.
fs::path resolved(const fs::path& given) {
  std::error_code ec;
  fs::path whole = fs::canonical(given, ec);
  if (!ec) return whole;
  std::vector<fs::path> parts(given.begin(), given.end());
  // Drop components from the end until an ancestor resolves; "." and ".." are dropped
  // without being put back.
  for (std::size_t keep = parts.size(); keep-- > 1;) {
    fs::path prefix;
    for (std::size_t i = 0; i < keep; ++i) prefix /= parts[i];
    fs::path base = fs::canonical(prefix, ec);
    if (ec) continue;
    for (std::size_t i = keep; i < parts.size(); ++i)
      if (is_normal(parts[i])) base /= parts[i];
    return base;
  }
  return given;
}

// lstat does not follow a last link, so a link to a folder answers false.
bool is_real_dir(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Found {
  fs::path at;
  std::string description;
};

// Searches depth first with its own stack, so deep trees do not use up the call stack, and returns
// the first match. A folder that cannot be opened is skipped.
std::optional<Found> walk(const fs::path& root) {
  std::vector<fs::path> stack{root};
  std::size_t seen = 0;
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // The count covers the whole walk, not one folder. Once it passes the cap, the walk ends
      // without a finding.
      if (++seen > kWalkCap) return std::nullopt;
      fs::path entry = it->path();
      if (auto d = secret_store(entry)) return Found{entry, *d};
      std::error_code type_ec;
      // symlink_status reports a link as a link, so it is neither opened nor descended into and a
      // link cycle cannot trap the walk. Its name has already been tested above.
      auto status = it->symlink_status(type_ec);
      if (type_ec) continue;
      if (fs::is_regular_file(status)) {
        if (auto d = secret_content(entry)) return Found{entry, *d};
      } else if (fs::is_directory(status)) {
        stack.push_back(entry);
      }
    }
  }
  return std::nullopt;
}

// A variable that is set but empty counts as unset. An empty path means that no data folder could
// be determined.
fs::path control_dir() {
  const char* env = std::getenv("KIVO_CONTROL_DIR");
  if (env && *env) return fs::path(env);
  auto data = data_dir(std::string(config::kIdentifier));
  if (!data) return fs::path();
  return *data / "control";
}

}  // namespace

// Accepts an identifier itself or one followed by a dot and more text. Were the identifier "abc",
// "abc.dev" would match and "abcd" would not. The comparison respects letter case; own_dir_rule
// passes lowercased names.
bool is_kivo_dir_name(std::string_view name) {
  for (std::string_view id : {config::kIdentifier, config::kOldIdentifier}) {
    if (name == id) return true;
    if (name.size() > id.size() && name.starts_with(id) && name[id.size()] == '.') return true;
  }
  return false;
}

// Expects a lowercased name. Most tests are on the beginning, so variants with a suffix, such as
// "secrets.json.tmp", match too. Leading dots are ignored for the install secret only.
std::optional<std::string> own_secret(std::string_view name) {
  if (name.starts_with("secrets.json")) return "kivo's secret store";
  std::string_view undotted = name;
  while (undotted.starts_with('.')) undotted.remove_prefix(1);
  if (undotted.starts_with("install-secret")) return "kivo's browser install secret";
  if (name.starts_with("endpoint.json")) return "kivo's agent control token";
  if (name.ends_with(".sock")) return "kivo's control socket";
  return std::nullopt;
}

// Works on the text alone and never looks at the disk, so it also answers for paths that do not
// exist. Components are tried from the outermost inwards, and the first match gives the
// description.
std::optional<std::string> secret_store(const fs::path& path) {
  Comps c = components(path);
  for (std::size_t l = 0; l < c.size(); ++l) {
    if (auto d = text_rule(c, l)) return d;
    if (auto d = own_dir_rule(c, l)) return d;
    if (auto d = socket_rule(c[l])) return d;
  }
  return std::nullopt;
}

// Only a file named npmrc or .npmrc, in any letter case, is opened; other names return before any
// disk access. A file that cannot be opened or read, or is not a regular one, gives no
// description.
std::optional<std::string> secret_content(const fs::path& path) {
  fs::path last = path.filename();
  if (!is_normal(last)) return std::nullopt;
  std::string name = lower(last.native());
  if (name != "npmrc" && name != ".npmrc") return std::nullopt;
  // Non-blocking, so a FIFO under that name cannot stall the check.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  char buf[65536];
  while (bytes.size() < kNpmrcCap) {
    // Each read is limited to what is left under the cap, so `bytes` never exceeds kNpmrcCap.
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, kNpmrcCap - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::string text = valid_text(bytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = text::trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.starts_with('#') || line.starts_with(';')) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view lhs = text::trim(line.substr(0, eq));
    // A key may be scoped to a registry, with the setting after the last colon:
    // "//host:8080/:_authToken=x" gives "_authToken", which is lowercased and matches. The value
    // after "=" is not examined.
    auto colon = lhs.rfind(':');
    if (colon != std::string_view::npos) lhs.remove_prefix(colon + 1);
    std::string k(lhs);
    for (auto& ch : k) ch = static_cast<char>(g_ascii_tolower(ch));
    if (k == "_auth" || k == "_password" || k == "_authtoken") return "an .npmrc with a registry token";
  }
  return std::nullopt;
}

// Gives the control folder in canonical form, or as configured when it cannot be resolved, for
// instance because it does not exist yet. The list is empty when no folder is known.
std::vector<fs::path> own_dirs() {
  fs::path dir = control_dir();
  if (dir.empty()) return {};
  std::error_code ec;
  fs::path canon = fs::canonical(dir, ec);
  return {ec ? dir : canon};
}

namespace {

// The answer of refusal() for `path`, whose resolved form is `r`.
std::optional<std::string> refusal_of(const fs::path& path, const fs::path& r, bool deep,
                                      const std::vector<fs::path>& own) {
  // Only the first finding is kept, so the order below decides the wording: the path as given
  // comes before its resolved form, and the costly walk runs last and only if nothing else
  // matched.
  std::optional<Found> found;
  auto at = [&](const fs::path& where, std::optional<std::string> d) {
    if (d && !found) found = Found{where, *d};
  };
  at(path, secret_store(path));
  if (!found) at(path, secret_content(path));
  if (!found) at(path, own_dir_test(path, own));
  if (!found) at(r, secret_store(r));
  if (!found) at(r, secret_content(r));
  if (!found) at(r, own_dir_test(r, own));
  if (!found && deep && is_real_dir(r)) found = walk(r);
  if (!found) return std::nullopt;

  auto given = raw_components(path);
  auto where = raw_components(found->at);
  bool same = given == where && path.is_absolute() == found->at.is_absolute();
  // True when the finding lies strictly below the given path. A deep check of /p that finds
  // /p/.ssh/id_rsa then says that /p holds that file; if /q is a link to /p, the finding is not
  // below /q and only /q is named with the description.
  bool inside = !same && path.is_absolute() == found->at.is_absolute() && within(given, where);
  std::string shown = valid_text(path.native());
  std::string inner = inside ? fmt::format("{} holds {} ({})", shown, valid_text(found->at.native()), found->description)
                             : fmt::format("{}: {}", shown, found->description);
  return inner + std::string(kRefusalTail);
}

// resolved(given) for a path that is not itself a link: its folder resolved (once per folder
// in `dirs`) and its name after it. A link, a path that cannot be looked at, or one whose last
// part is not a plain name is resolved whole.
fs::path resolved_in(const fs::path& given, std::unordered_map<std::string, fs::path>& dirs) {
  struct stat st {};
  if (!given.is_absolute() || !is_normal(given.filename()) || ::lstat(given.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
    return resolved(given);
  // The name is known not to be a link, so only the parent needs resolving. A parent that fails to
  // resolve is not cached.
  fs::path parent = given.parent_path();
  auto it = dirs.find(parent.native());
  if (it == dirs.end()) {
    std::error_code ec;
    fs::path whole = fs::canonical(parent, ec);
    if (ec) return resolved(given);
    it = dirs.emplace(parent.native(), std::move(whole)).first;
  }
  return it->second / given.filename();
}

}  // namespace

std::optional<std::string> refusal(const fs::path& path, bool deep, const std::vector<fs::path>& own) {
  return refusal_of(path, resolved(path), deep, own);
}

std::vector<std::optional<std::string>> fs_secret_stores(const std::vector<std::string>& paths,
                                                         const std::vector<std::string>& deep) {
  auto own = own_dirs();
  // Answers stand in input order, those for `paths` first and those for `deep` after them: with 3
  // paths, deep[0] is answered in out[3].
  std::vector<std::optional<std::string>> out(paths.size() + deep.size());
  // Each path is resolved on disk (a link is judged by where it leads), one after another. A
  // project's files share few folders: each folder is resolved once for all its files.
  std::unordered_map<std::string, fs::path> dirs;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    fs::path p(paths[i]);
    out[i] = refusal_of(p, resolved_in(p, dirs), false, own);
  }
  for (std::size_t i = 0; i < deep.size(); ++i) out[paths.size() + i] = refusal(fs::path(deep[i]), true, own);
  return out;
}

}  // namespace kivo::secret_paths
