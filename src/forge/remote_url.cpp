/*
 * Reads the URL of a git remote into host, port, path and an ssh flag, and tells which code host
 * it names. `parse` does the reading, `kind_hint` knows the public hosts, and `azure_canonical`
 * folds the several Azure DevOps forms into one. Since an ssh host may be an alias from the user's
 * configuration, `ssh_g` asks the ssh program through `run_with_limit` and `ssh_hostname` picks
 * the real name from its output. Those answers are cached per alias behind one mutex. Input that
 * does not fit yields nothing, without an error text.
 */
#include "forge/remote_url.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "forge/hosts.hpp"
#include "forge/model/key.hpp"
#include "git/toolpath.hpp"
#include "platform/proc.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

extern char** environ;

namespace kivo::forge::remote_url {
namespace {

// Unicode white space, as UTF-8 sequences beyond the ASCII ones.
constexpr std::string_view kWide[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
                                      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
                                      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
                                      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The length in bytes of the white space starting at `i`, or 0 when there is none. `i` must lie
// inside the text.
std::size_t space_at(std::string_view s, std::size_t i) {
  if (ascii_space(s[i])) return 1;
  for (auto w : kWide)
    if (s.substr(i, w.size()) == w) return w.size();
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (!s.empty()) {
    std::size_t n = space_at(s, 0);
    if (!n) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    bool cut = false;
    // The end cannot be read backwards by character, so starts one, two and three bytes back are
    // tried, three being the longest sequence listed. For a text ending in E2 80 83 only the third
    // try matches, with a length equal to the distance.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
      if (space_at(s, s.size() - n) == n) {
        s.remove_suffix(n);
        cut = true;
        break;
      }
    if (!cut) break;
  }
  return s;
}

// Testing at each byte is sound in UTF-8: the lead bytes of the wide sequences never occur inside
// another character.
bool has_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (space_at(s, i)) return true;
  return false;
}

// Expects a host already in lower case. Brackets and colons are refused, so an IPv6 literal is not
// accepted.
bool host_ok(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  for (char c : h)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
  return true;
}

// Empty pieces are kept: "a//b" gives three, and an empty text gives one. The pieces are views
// into `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    auto i = s.find(sep, at);
    out.push_back(s.substr(at, i == std::string_view::npos ? std::string_view::npos : i - at));
    if (i == std::string_view::npos) return out;
    at = i + 1;
  }
}

}  // namespace

// Turns "/team/app.git/" into "team/app". Slashes are trimmed once more after ".git" is cut, so
// "team/.git" shrinks to "team" and is refused for having a single segment.
std::optional<std::string> clean_path(std::string_view t) {
  while (t.starts_with('/')) t.remove_prefix(1);
  while (t.ends_with('/')) t.remove_suffix(1);
  if (t.size() >= 4 && t.ends_with(".git")) t.remove_suffix(4);
  while (t.ends_with('/')) t.remove_suffix(1);
  if (t.empty() || t.find('/') == std::string_view::npos || t.find("//") != std::string_view::npos ||
      t.find('\\') != std::string_view::npos)
    return std::nullopt;
  for (auto seg : split(t, '/'))
    if (seg == "." || seg == "..") return std::nullopt;
  return std::string(t);
}

std::optional<ParsedRemote> parse(std::string_view url) {
  auto t = trim_unicode(url);
  if (t.empty() || has_space(t)) return std::nullopt;
  ParsedRemote out;
  // This form is tried first, because the scp-like branch below would take the colon after the
  // scheme for its own separator.
  if (auto sep = t.find("://"); sep != std::string_view::npos) {
    auto scheme = text::ascii_lower(t.substr(0, sep));
    if (scheme == "https" || scheme == "http" || scheme == "git")
      out.ssh = false;
    else if (scheme == "ssh" || scheme == "git+ssh" || scheme == "ssh+git")
      out.ssh = true;
    else
      return std::nullopt;
    auto rest = t.substr(sep + 3);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto authority = rest.substr(0, slash);
    auto raw = rest.substr(slash + 1);
    // The user part goes before the port is looked for, since it may hold a colon itself:
    // "u:p@host:8443" becomes "host:8443". The last "@" counts, so no part of a password
    // containing one ends up in the host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
      auto port = authority.substr(colon + 1);
      if (port.empty()) return std::nullopt;
      unsigned v = 0;
      for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so `v` never exceeds 655,359 and cannot overflow however long
        // the port is.
        if (v > 65535) return std::nullopt;
      }
      out.port = static_cast<std::uint16_t>(v);
      authority = authority.substr(0, colon);
    }
    out.host = text::ascii_lower(authority);
    if (!host_ok(out.host)) return std::nullopt;
    auto path = clean_path(raw);
    if (!path) return std::nullopt;
    out.path = std::move(*path);
    return out;
  }
  auto colon = t.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto before = t.substr(0, colon);
  // A slash before the first colon marks a local path such as "./a:b", which git also does not
  // read as a host.
  if (before.find('/') != std::string_view::npos) return std::nullopt;
  if (auto at = before.rfind('@'); at != std::string_view::npos) before.remove_prefix(at + 1);
  out.host = text::ascii_lower(before);
  // A single character before the colon is taken for a drive letter, so "C:/work/app" is not a
  // remote on host "c".
  if (!host_ok(out.host) || out.host.size() <= 1) return std::nullopt;
  auto path = clean_path(t.substr(colon + 1));
  if (!path) return std::nullopt;
  out.path = std::move(*path);
  out.ssh = true;
  return out;
}

std::optional<model::ForgeKind> kind_hint(std::string_view h) {
  auto host = text::ascii_lower(h);
  // The dot in front of the residency domain demands a real subdomain; another domain that merely
  // ends in the same letters does not match.
  if (host == hosts::kGithub || host.ends_with(fmt::format(".{}", hosts::kGithubResidency))) return model::ForgeKind::GitHub;
  if (host == hosts::kGitlab) return model::ForgeKind::GitLab;
  if (host == hosts::kGitea || host == hosts::kCodeberg) return model::ForgeKind::Gitea;
  if (host == hosts::kBitbucket) return model::ForgeKind::Bitbucket;
  if (host == hosts::kAzure) return model::ForgeKind::Azure;
  return std::nullopt;
}

std::optional<AzureRemote> azure_canonical(const ParsedRemote& r) {
  auto segs = split(r.path, '/');
  std::string_view org, project, repo;
  const std::string legacy = fmt::format(".{}", hosts::kAzureLegacyDomain);
  if (r.host == hosts::kAzureSsh || r.host == hosts::kAzureSshLegacy) {
    // The ssh form is "v3/org/project/repo".
    if (segs.size() != 4 || segs[0] != "v3") return std::nullopt;
    org = segs[1], project = segs[2], repo = segs[3];
  } else if (r.host == hosts::kAzure) {
    if (r.ssh) return std::nullopt;
    // The short form "org/_git/app" names no project; the project then has the repository's name,
    // and both become "app".
    if (segs.size() == 3 && segs[1] == "_git")
      org = segs[0], project = segs[2], repo = segs[2];
    else if (segs.size() == 4 && segs[2] == "_git")
      org = segs[0], project = segs[1], repo = segs[3];
    else
      return std::nullopt;
  } else if (r.host.size() > legacy.size() && r.host.ends_with(legacy)) {
    if (r.ssh) return std::nullopt;
    // Here the organisation is the one label in front of the legacy domain; with a further dot in
    // it the host is refused.
    org = std::string_view(r.host).substr(0, r.host.size() - legacy.size());
    if (org.find('.') != std::string_view::npos) return std::nullopt;
    std::size_t first = 0;
    // An optional leading "DefaultCollection" segment is skipped, so remotes with and without it
    // give the same result.
    if (!segs.empty() && text::ascii_lower(segs[0]) == "defaultcollection") first = 1;
    std::vector<std::string_view> rest(segs.begin() + static_cast<std::ptrdiff_t>(first), segs.end());
    if (rest.size() == 2 && rest[0] == "_git")
      project = rest[1], repo = rest[1];
    else if (rest.size() == 3 && rest[1] == "_git")
      project = rest[0], repo = rest[2];
    else
      return std::nullopt;
  } else {
    return std::nullopt;
  }
  auto o = text::ascii_lower(org);
  if (o.empty() || o.size() > 50 || o.front() == '-' || o.back() == '-') return std::nullopt;
  for (char c : o)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  // Segments are decoded before `azure_segment` sees them, so "%41pp" and "App" end in the same
  // path.
  auto path = fmt::format("{}/{}/{}", o, model::azure_segment(model::pct_decode(project)),
                          model::azure_segment(model::pct_decode(repo)));
  if (!model::valid_azure_project(path)) return std::nullopt;
  return AzureRemote{std::string(hosts::kAzure), std::move(path), std::move(o)};
}

std::optional<std::string> run_with_limit(const std::vector<std::string>& argv, const std::string& path,
                                          std::chrono::milliseconds limit) {
  if (argv.empty()) return std::nullopt;
  // The program is looked up in the given `path`, which the child also receives as its PATH, and
  // not in the PATH of this process.
  auto program = toolpath::which(path, argv[0]);
  if (!program) return std::nullopt;
  int out[2];
  // Close-on-exec keeps both ends out of any program started meanwhile. The copies made by dup2
  // lose the flag, so the child still has its standard streams.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, null_fd, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, null_fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  proc::prepare_spawnattr(&attr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("PATH=")) env.emplace_back(*e);
  env.push_back("PATH=" + path);
  // Pointers are taken only once `env` is complete, because a later push_back could move the
  // strings they point to.
  std::vector<char*> envp, args;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> store = argv;
  for (auto& a : store) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), &fa, &attr, args.data(), envp.data());
  // The parent's write end is closed below; left open, it would keep the final blocking read from
  // ever reaching the end of the output.
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (null_fd >= 0) ::close(null_fd);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  std::string output;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool ended = false;
  char buf[4096];
  // The pipe is emptied on each round before the child is checked, since a child blocked on a full
  // pipe would never exit. The deadline is looked at every 10 ms or so.
  while (true) {
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      ended = true;
      break;
    }
    if (w < 0) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Past the deadline, or when waitpid fails, the child is killed and then waited for, so that no
  // zombie stays behind. Output read so far is dropped.
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    return std::nullopt;
  }
  // The rest of the output, now that the writer is gone.
  ::fcntl(out[0], F_SETFL, 0);
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (!utf8::valid(output)) return std::nullopt;
  return output;
}

namespace {

// A failed run is kept too, as an empty `answer`, so a missing or failing ssh is not started again
// for each lookup.
struct Cached {
  std::chrono::steady_clock::time_point at;
  std::optional<std::string> answer;
};

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, Cached, std::less<>>& ssh_cache() {
  static std::map<std::string, Cached, std::less<>> m;
  return m;
}

// Unlike `host_ok` this takes upper case, and it refuses a leading "-", which ssh could read as an
// option.
bool alias_ok(std::string_view a) {
  if (a.empty() || a.size() > 253 || a.front() == '-') return false;
  for (char c : a)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'))
      return false;
  return true;
}

}  // namespace

std::optional<std::string> ssh_g_with(std::string_view alias, const Runner& run, const std::string& path) {
  if (!alias_ok(alias)) return std::nullopt;
  {
    // The lock covers the lookup only, so a slow run does not hold up other aliases. Two threads
    // missing the same alias may both run ssh, and the later answer stays. The key is the alias
    // alone: `run` and `path` play no part in a hit.
    std::lock_guard lock(cache_mutex());
    auto it = ssh_cache().find(alias);
    if (it != ssh_cache().end() && std::chrono::steady_clock::now() - it->second.at < kSshCacheAge) return it->second.answer;
  }
  // With "-G" ssh prints the configuration it would use for the host and exits without connecting.
  auto answer = run({"ssh", "-G", "--", std::string(alias)}, path, kSshLimit);
  std::lock_guard lock(cache_mutex());
  ssh_cache()[std::string(alias)] = Cached{std::chrono::steady_clock::now(), answer};
  return answer;
}

std::optional<std::string> ssh_g(std::string_view alias) {
  // Tested here as well, so a refused alias does not cost a `user_path` call.
  if (!alias_ok(alias)) return std::nullopt;
  return ssh_g_with(alias, &run_with_limit, toolpath::user_path());
}

// The first "hostname" line wins, its key compared without regard to case: "hostname
// code.internal" gives "code.internal". Lines without a blank after the key are skipped.
std::optional<std::string> ssh_hostname(std::string_view output) {
  for (auto line : split(output, '\n')) {
    auto l = text::trim(line);
    auto sp = l.find_first_of(" \t");
    if (sp == std::string_view::npos) continue;
    if (text::ascii_lower(l.substr(0, sp)) == "hostname") return std::string(text::trim(l.substr(sp)));
  }
  return std::nullopt;
}

}  // namespace kivo::forge::remote_url
