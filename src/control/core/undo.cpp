/*
 * Keeps each undo record as a JSON file named after its token, in one folder under the given
 * directory. put checks a record, writes it under a temporary name, renames it into place and
 * prunes the store; get reads it back, deletes it if it is malformed or too old, and compares the
 * file's present text with what was written. The folder is the only state: nothing is cached or
 * locked here. Callers pass `now` in milliseconds since 1970. get judges age by the time stored in
 * the record, prune by the file's modification time.
 */
#include "control/core/undo.hpp"
#include "platform/crypto/hash.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "control/discovery/discovery.hpp"
#include "platform/json/strict.hpp"
#include "control/protocol/protocol.hpp"
#include "platform/json/fields.hpp"

namespace kivo::control::undo {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

fs::path folder(const fs::path& dir) { return dir / kFolder; }

std::uint64_t mtime_ms(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  // A time that cannot be read counts as 1970, which makes the file the oldest in the store.
  if (ec) return 0;
  // The file clock may count from another epoch, so it is converted before it is compared with
  // `now`.
  auto sys = std::chrono::file_clock::to_sys(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A time in the future has age 0. With now 1000 and then 1500 the unsigned subtraction would wrap
// to a huge age and expire the record.
std::uint64_t age(std::uint64_t now, std::uint64_t then) { return then > now ? 0 : now - then; }

}  // namespace

// Checks only types and required members; put checks lengths and what each kind needs.
Result<NewRecord> NewRecord::from_json(const json& v) {
  if (!v.is_object()) return fail("invalid type: expected an undo record object");
  NewRecord r;
  r.token = TRY(fields::req_string(v, "token"));
  r.kind = TRY(fields::req_string(v, "kind"));
  r.label = TRY(fields::req_string(v, "label"));
  r.root = TRY(fields::req_string(v, "root"));
  r.path = TRY(fields::opt_string(v, "path"));
  r.before = TRY(fields::opt_string(v, "before"));
  r.written = TRY(fields::opt_string(v, "written"));
  r.from = TRY(fields::opt_string(v, "from"));
  r.to = TRY(fields::opt_string(v, "to"));
  return r;
}

ordered_json Record::to_json() const {
  ordered_json o;
  o["token"] = token;
  o["kind"] = kind;
  o["label"] = label;
  o["root"] = root;
  if (path) o["path"] = *path;
  if (before) o["before"] = *before;
  // Only the digest of the written text is stored, which is enough to tell later whether the file
  // still holds it.
  if (written_sha) o["writtenSha"] = *written_sha;
  if (from) o["from"] = *from;
  if (to) o["to"] = *to;
  o["at"] = at;
  return o;
}

ordered_json Loaded::to_json() const {
  ordered_json o;
  o["kind"] = kind;
  o["label"] = label;
  o["root"] = root;
  if (path) o["path"] = *path;
  // Unlike in the stored record, `before` is present even when empty, as null.
  o["before"] = before ? ordered_json(*before) : ordered_json(nullptr);
  o["created"] = created;
  if (from) o["from"] = *from;
  if (to) o["to"] = *to;
  o["unchanged"] = unchanged;
  o["at"] = at;
  return o;
}

// Guards every token that becomes a file name. Without a slash it cannot leave the folder, and
// without a leading dot it cannot be ".." or clash with a temporary file: "a.b" passes, ".a" and
// "a/b" do not.
bool token_ok(std::string_view token) {
  if (token.empty() || token.size() > kMaxToken || token.front() == '.') return false;
  return std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// Does not check the token; callers run token_ok first.
fs::path file_of(const fs::path& dir, std::string_view token) {
  return folder(dir) / (std::string(token) + ".json");
}

std::string sha(std::string_view bytes) { return crypto::sha256_hex(bytes); }

Status write_private(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  std::size_t done = 0;
  // A write may take only part: if 6 of 10 bytes go, the next round sends 4 from offset 6.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The reason is put into words before close, which may change errno. A result of 0 is a
      // failure too, or the loop might never end.
      std::string why = n < 0 ? std::strerror(errno) : "write accepted nothing";
      ::close(fd);
      return fail(why);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(std::strerror(errno));
  return {};
}

Status put(const fs::path& dir, const NewRecord& n, std::uint64_t now) {
  if (!token_ok(n.token)) return fail("bad undo token");
  auto too_long = [](const std::optional<std::string>& s) { return s && s->size() > kMaxText; };
  if (n.label.size() > kMaxText || n.root.empty() || n.root.size() > kMaxText || too_long(n.path) ||
      too_long(n.from) || too_long(n.to))
    return fail("bad undo record");
  // Filled by position: the five empty values are path, before, written_sha, from and to.
  // Reordering Record's members would shift them.
  Record r{n.token, n.kind, n.label, n.root, {}, {}, {}, {}, {}, now};
  if (n.kind == "rename") {
    if (!n.from || !n.to) return fail("a rename Undo needs from and to");
    r.from = n.from;
    r.to = n.to;
  } else if (n.kind == "write") {
    if (!n.path || !n.written) return fail("a write Undo needs path and written");
    if (n.before && n.before->size() > kMaxBefore) return fail("not undoable: the file is too large");
    r.path = n.path;
    // May be empty: get then reports the file as created by the write.
    r.before = n.before;
    r.written_sha = sha(*n.written);
  } else {
    return fail("unknown undo kind " + n.kind);
  }
  TRY_VOID(discovery::ensure_private_dir(folder(dir)));
  // The leading dot makes entries and drop_strangers pass over the unfinished file.
  fs::path temp = folder(dir) / ("." + n.token + ".tmp");
  // With the default handler, dump throws on text that is not UTF-8.
  TRY_VOID(write_private(temp, r.to_json().dump(-1, ' ', false, json::error_handler_t::replace)));
  std::error_code ec;
  // A rename within one folder swaps the file whole, so a reader never meets half a record; an
  // earlier record of the same token is replaced.
  fs::rename(temp, file_of(dir, n.token), ec);
  if (ec) return fail(ec.message());
  // Runs after the rename so that the new record counts towards the size limit.
  prune(dir, now);
  return {};
}

// `current` is the file's present text, if the caller has it. A record that cannot be opened or
// read stays on disk; one that is malformed or expired is removed. The caller gets nothing in
// either case.
std::optional<Loaded> get(const fs::path& dir, std::string_view token, const std::optional<std::string>& current,
                          std::uint64_t now) {
  if (!token_ok(token)) return std::nullopt;
  fs::path file = file_of(dir, token);
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto drop = [&] {
    std::error_code ec;
    fs::remove(file, ec);
    return std::nullopt;
  };
  auto parsed = kivo::json::parse_strict(ss.str());
  if (!parsed || !parsed->duplicates.empty() || !parsed->value.is_object()) return drop();
  const json& o = parsed->value;
  Record r;
  // A lambda with a Status of its own, so that TRY can stop at the first bad member although get
  // returns an optional.
  auto read = [&]() -> Status {
    r.token = TRY(fields::req_string(o, "token"));
    r.kind = TRY(fields::req_string(o, "kind"));
    r.label = TRY(fields::req_string(o, "label"));
    r.root = TRY(fields::req_string(o, "root"));
    r.path = TRY(fields::opt_string(o, "path"));
    r.before = TRY(fields::opt_string(o, "before"));
    r.written_sha = TRY(fields::opt_string(o, "writtenSha"));
    r.from = TRY(fields::opt_string(o, "from"));
    r.to = TRY(fields::opt_string(o, "to"));
    auto at = o.find("at");
    if (at == o.end() || !at->is_number_unsigned()) return fail("missing field `at`");
    r.at = at->get<std::uint64_t>();
    return {};
  };
  if (!read()) return drop();
  if (age(now, r.at) > kMaxAgeMs) return drop();
  Loaded l{r.kind, r.label, r.root, r.path, r.before, r.from, r.to, false, false, r.at};
  // Both flags follow what the record holds, not its kind alone: a record on disk may carry a digest
  // under either kind, and only a digest says what the agent wrote.
  l.created = r.written_sha && !r.before;
  // If the agent wrote "b", current "b" gives true and "c" gives false. Without a text or a digest
  // to compare, a rename counts as unchanged and a write does not.
  if (current && r.written_sha) l.unchanged = sha(*current) == *r.written_sha;
  else l.unchanged = r.kind == "rename";
  return l;
}

void forget(const fs::path& dir, std::string_view token) {
  if (!token_ok(token)) return;
  std::error_code ec;
  fs::remove(file_of(dir, token), ec);
}

namespace {
// The token a record file's name stands for: "<token>.json" with an accepted token, else nothing.
std::optional<std::string> token_of(const std::string& name) {
  if (name.size() < 5 || !name.ends_with(".json")) return std::nullopt;
  std::string token = name.substr(0, name.size() - 5);
  if (!token_ok(token)) return std::nullopt;
  return token;
}

bool regular(const fs::path& p) {
  std::error_code ec;
  // Looks at the entry itself, so a link to a regular file does not count as one.
  auto st = fs::symlink_status(p, ec);
  return !ec && fs::is_regular_file(st);
}

// A plain file no token could ever name is never read or forgotten, so it would only take space:
// it goes. Dot names are a writer's temporary file in flight and stay, as do folders and links,
// which the store never made.
void drop_strangers(const fs::path& dir) {
  // Collected first and removed after the walk, because it is unspecified whether a directory
  // iterator sees changes made meanwhile.
  std::vector<fs::path> doomed;
  std::error_code ec;
  fs::directory_iterator it(folder(dir), ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (name.empty() || name.starts_with('.') || !regular(it->path())) continue;
    if (!token_of(name)) doomed.push_back(it->path());
  }
  for (auto& p : doomed) {
    std::error_code e2;
    fs::remove(p, e2);
  }
}
}  // namespace

std::vector<Entry> entries(const fs::path& dir) {
  std::vector<Entry> out;
  std::error_code ec;
  fs::directory_iterator it(folder(dir), ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    auto token = token_of(name);
    if (!token || !regular(it->path())) continue;
    std::error_code e2;
    auto size = fs::file_size(it->path(), e2);
    // A file that vanished since it was listed is skipped.
    if (e2) continue;
    out.push_back(Entry{it->path(), *token, size, mtime_ms(it->path())});
  }
  return out;
}

namespace {
std::vector<Entry> by_age(std::vector<Entry> list) {
  std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.modified_ms < b.modified_ms; });
  return list;
}
}  // namespace

// Expired records go first, then the oldest until the rest fits. With a limit of 100 and sizes 50,
// 40 and 30 from oldest to newest, removing the 50 leaves 70 and the loop stops.
void prune(const fs::path& dir, std::uint64_t now) {
  drop_strangers(dir);
  std::vector<Entry> kept;
  for (auto& e : entries(dir)) {
    if (age(now, e.modified_ms) > kMaxAgeMs) {
      std::error_code ec;
      fs::remove(e.path, ec);
    } else {
      kept.push_back(std::move(e));
    }
  }
  kept = by_age(std::move(kept));
  std::uintmax_t total = 0;
  for (auto& e : kept) total += e.size;
  for (auto& e : kept) {
    if (total <= kMaxStoreBytes) break;
    std::error_code ec;
    fs::remove(e.path, ec);
    total -= e.size;
  }
}

// Prunes first so that no expired record is listed; the tokens come oldest first.
std::vector<std::string> tokens(const fs::path& dir, std::uint64_t now) {
  prune(dir, now);
  std::vector<std::string> out;
  for (auto& e : by_age(entries(dir))) out.push_back(e.token);
  return out;
}

Status clear(const fs::path& dir) {
  std::error_code ec;
  // Takes temporary files and strangers along with the records. A folder that does not exist is no
  // error.
  fs::remove_all(folder(dir), ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace kivo::control::undo
