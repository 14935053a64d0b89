// The manifest of what kivo installed for each agent, its lock and the digest it records.
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "agents/bridge.hpp"
#include "platform/crypto/hash.hpp"
#include "files/fsops.hpp"
#include "platform/json/json.hpp"
#include "platform/json/view.hpp"

namespace kivo::agents::bridge {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using kivo::json::Value;

namespace {

// Thrown by Reader at the first fault and caught in Manifest::load, which turns `at` into a line
// and column. It does not derive from std::exception, so a handler for that type lets it through.
struct Damage {
  std::string why;
  std::size_t at;  // the byte of the text the fault is found at
};

// Reads the manifest's values out of the read document. A fault names the byte it was found
// at: the value of the wrong type, the member given twice, or the end of the object that
// misses a member.
class Reader {
 public:
  // `base` is the address that byte 0 of the file's text has in the document's own copy. It is
  // only subtracted from other addresses, never read through.
  explicit Reader(const char* base) : base_(base) {}

  // Meaningful only for values of the document `base_` was taken from, since the offset is the
  // distance between two addresses in one buffer.
  std::size_t at(const Value& v) const { return static_cast<std::size_t>(v.raw().data() - base_); }
  // The offset of the value's last byte, which for an object is its "}". A seven-byte object
  // `{"a":1}` starting at offset 10 gives 16.
  std::size_t last_of(const Value& v) const {
    auto raw = v.raw();
    return static_cast<std::size_t>(raw.data() + raw.size() - 1 - base_);
  }

  // The members of `o` that are named in `known`, each at most once; other members are ignored.
  std::map<std::string, Value> fields(const Value& o, std::initializer_list<std::string_view> known) const {
    std::map<std::string, Value> out;
    // Names outside `known` are skipped before the duplicate check, so an unknown member may be
    // repeated without harm. For a known one, the fault points at the second value.
    for (auto& [name, v] : o.members()) {
      if (std::find(known.begin(), known.end(), name) == known.end()) continue;
      if (!out.emplace(name, v).second) throw Damage{fmt::format("duplicate field `{}`", name), at(v)};
    }
    return out;
  }

  // `f` must come from fields() on the same object `o`, with `key` among the names asked for;
  // otherwise a member that is present would be reported as missing. `o` serves only to place the
  // fault.
  Value member(const std::map<std::string, Value>& f, const char* key, const Value& o, const char* where) const {
    auto it = f.find(key);
    if (it == f.end()) throw Damage{fmt::format("missing field `{}` in {}", key, where), last_of(o)};
    return it->second;
  }

  std::string text_of(const Value& v, const char* key) const {
    if (!v.is_string()) throw Damage{fmt::format("invalid type for `{}`: expected a string", key), at(v)};
    return *v.string();
  }

  // `key` names the array in the message, while a fault in an element is placed at that element.
  std::vector<std::string> texts_of(const Value& v, const char* key) const {
    if (!v.is_array()) throw Damage{fmt::format("invalid type for `{}`: expected an array", key), at(v)};
    std::vector<std::string> out;
    for (Value e : v.elements()) out.push_back(text_of(e, key));
    return out;
  }

  std::uint64_t count_of(const Value& v, const char* key) const {
    auto n = v.count();
    if (!n) throw Damage{fmt::format("invalid type for `{}`: expected an unsigned number", key), at(v)};
    return *n;
  }

  std::optional<std::string> backup_of(const std::map<std::string, Value>& f) const {
    auto it = f.find("backup");
    // Missing and null both mean that there is no backup; item_json writes the null form.
    if (it == f.end() || it->second.is_null()) return std::nullopt;
    return text_of(it->second, "backup");
  }

  std::vector<std::string> dirs_of(const std::map<std::string, Value>& f) const {
    auto it = f.find("dirs");
    // item_json leaves an empty list out, so absence reads back as empty. Unlike `backup`, a null
    // here is a fault, because texts_of accepts only an array.
    if (it == f.end()) return {};
    return texts_of(it->second, "dirs");
  }

  Item item_of(const Value& j) const {
    if (!j.is_object()) throw Damage{"an item is not an object", at(j)};
    // `kind` is read by itself first, because it decides which other members are known. Each
    // branch then collects the members again with its own list.
    std::string kind = text_of(member(fields(j, {"kind"}), "kind", j, "an item"), "kind");
    if (kind == "file") {
      auto f = fields(j, {"kind", "path", "created", "backup", "sha", "dirs"});
      FileItem item;
      item.path = text_of(member(f, "path", j, "a file item"), "path");
      Value created = member(f, "created", j, "a file item");
      if (!created.is_bool()) throw Damage{"invalid type for `created`: expected a boolean", at(created)};
      item.created = created.is_true();
      item.backup = backup_of(f);
      item.sha = text_of(member(f, "sha", j, "a file item"), "sha");
      item.dirs = dirs_of(f);
      return item;
    }
    if (kind == "dir") {
      auto f = fields(j, {"kind", "path", "backup", "dirs"});
      DirItem item;
      item.path = text_of(member(f, "path", j, "a dir item"), "path");
      item.backup = backup_of(f);
      item.dirs = dirs_of(f);
      return item;
    }
    if (kind == "command") {
      auto f = fields(j, {"kind", "run", "undo"});
      CommandItem item;
      item.run = texts_of(member(f, "run", j, "a command item"), "run");
      item.undo = texts_of(member(f, "undo", j, "a command item"), "undo");
      return item;
    }
    throw Damage{fmt::format("unknown variant `{}`, expected one of `file`, `dir`, `command`", kind),
                 at(fields(j, {"kind"}).at("kind"))};
  }

  Record record_of(const Value& j) const {
    if (!j.is_object()) throw Damage{"a record is not an object", at(j)};
    auto f = fields(j, {"at", "exe", "via", "items", "version", "bundle"});
    Record r;
    r.at = count_of(member(f, "at", j, "a record"), "at");
    r.exe = text_of(member(f, "exe", j, "a record"), "exe");
    r.via = text_of(member(f, "via", j, "a record"), "via");
    Value items = member(f, "items", j, "a record");
    if (!items.is_array()) throw Damage{"invalid type for `items`: expected an array", at(items)};
    for (Value i : items.elements()) r.items.push_back(item_of(i));
    // `version` and `bundle` may be absent, and then stay empty strings. to_json leaves them out
    // when empty, so such a record keeps its form when it is saved again.
    if (auto v = f.find("version"); v != f.end()) r.version = text_of(v->second, "version");
    if (auto b = f.find("bundle"); b != f.end()) r.bundle = text_of(b->second, "bundle");
    return r;
  }

  // Every record is read, even one that a later record of the same agent replaces, so damage in
  // the earlier one still fails the whole load.
  Manifest manifest_of(const Value& doc) const {
    if (!doc.is_object()) throw Damage{"expected an object", at(doc)};
    auto f = fields(doc, {"version", "agents"});
    Manifest m;
    Value v = member(f, "version", doc, "the manifest");
    auto n = v.count();
    // The range is checked before the narrowing cast: 4294967295 is accepted, while 4294967296 is
    // refused instead of wrapping to 0.
    if (!n || *n > 0xffffffffu) throw Damage{"invalid type for `version`: expected an unsigned 32-bit number", at(v)};
    m.version = static_cast<std::uint32_t>(*n);
    Value agents = member(f, "agents", doc, "the manifest");
    if (!agents.is_object()) throw Damage{"invalid type for `agents`: expected an object", at(agents)};
    // An agent named twice: the later record wins.
    for (const auto& [key, value] : agents.members()) m.agents[key] = record_of(value);
    return m;
  }

 private:
  const char* base_;
};

// "line L column C" of the byte at `at` (both counted from 1).
std::string position(std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < at; ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return fmt::format("line {} column {}", line, at - line_start + 1);
}

// The counterpart of Reader::item_of: a member name or `kind` changed here must change there too,
// or the next load reports the manifest as damaged.
ojson item_json(const Item& item) {
  ojson j;
  std::visit(
      [&](const auto& it) {
        using T = std::decay_t<decltype(it)>;
        if constexpr (std::is_same_v<T, FileItem>) {
          j["kind"] = "file";
          j["path"] = it.path;
          j["created"] = it.created;
          j["backup"] = it.backup ? ojson(*it.backup) : ojson(nullptr);
          j["sha"] = it.sha;
          if (!it.dirs.empty()) j["dirs"] = it.dirs;
        } else if constexpr (std::is_same_v<T, DirItem>) {
          j["kind"] = "dir";
          j["path"] = it.path;
          j["backup"] = it.backup ? ojson(*it.backup) : ojson(nullptr);
          if (!it.dirs.empty()) j["dirs"] = it.dirs;
        } else {
          j["kind"] = "command";
          j["run"] = it.run;
          j["undo"] = it.undo;
        }
      },
      item);
  return j;
}

}  // namespace

// Only a missing file counts as an empty manifest. Any other failure is an error, so a caller
// cannot mistake an unreadable manifest for one with nothing installed.
std::expected<Manifest, std::string> Manifest::load(const Paths& paths) {
  const fs::path file = paths.bridge_dir / "manifest.json";
  // Read with the system's own calls, so that a failure is named as the system names it: a
  // stream reads a folder as nothing, which would call the folder a damaged manifest.
  auto unreadable = [&](int e) {
    return std::unexpected(fmt::format("cannot read {}: {} (os error {})", file.string(), std::strerror(e), e));
  };
  // Never blocks: a FIFO in the manifest's place is refused, not waited on.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // errno is copied at once, before another call can change it.
    int e = errno;
    if (e == ENOENT) return Manifest{};
    return unreadable(e);
  }
  // Closes the descriptor on every way out below, the error returns included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // The open descriptor is examined rather than the path, so the checks hold for the very file
  // that is read, even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return unreadable(errno);
  // Opening a folder read-only succeeds, so its error code is supplied here.
  if (S_ISDIR(st.st_mode)) return unreadable(EISDIR);
  if (!S_ISREG(st.st_mode))
    return std::unexpected(fmt::format("cannot read {}: not a regular file", file.string()));
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried; it is not the end of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unreadable(errno);
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  auto damaged = [&](const std::string& why) {
    return std::unexpected(fmt::format("{} is damaged ({}); kivo cannot tell what it installed", file.string(), why));
  };
  auto parsed = kivo::json::Doc::parse(bytes);
  if (!parsed) return damaged(parsed.error());
  const Value doc = parsed->root();
  // The document keeps its own copy of the text: where the root value starts in it (after a
  // byte order mark and blanks) gives the offset of every value.
  std::size_t lead = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  // With a byte order mark and one line feed `lead` is 4, so the root lies at offset 4 and the
  // faults' offsets fit `bytes`, which position() counts through.
  while (lead < bytes.size() && (bytes[lead] == ' ' || bytes[lead] == '\t' || bytes[lead] == '\n' || bytes[lead] == '\r'))
    ++lead;
  try {
    return Reader(doc.raw().data() - lead).manifest_of(doc);
  } catch (const Damage& d) {
    return damaged(fmt::format("{} at {}", d.why, position(bytes, d.at)));
  }
}

ojson Manifest::to_json() const {
  ojson j;
  j["version"] = version;
  // Made an object explicitly: with no agents a default value would be written as null, which
  // manifest_of refuses. `items` is made an array below for the same reason.
  ojson agents_json = ojson::object();
  for (const auto& [key, r] : agents) {
    ojson rec;
    rec["at"] = r.at;
    rec["exe"] = r.exe;
    rec["via"] = r.via;
    rec["items"] = ojson::array();
    for (const auto& i : r.items) rec["items"].push_back(item_json(i));
    if (!r.version.empty()) rec["version"] = r.version;
    if (!r.bundle.empty()) rec["bundle"] = r.bundle;
    agents_json[key] = std::move(rec);
  }
  j["agents"] = std::move(agents_json);
  return j;
}

Done Manifest::save(const fs::path& dir) const {
  const fs::path file = dir / "manifest.json";
  // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
  std::string bytes = to_json().dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  // Mode 0600 leaves the manifest to its owner alone. No lock is taken here, so a caller that
  // loads, changes and saves has to hold a ManifestLock throughout, or another process's change in
  // between is lost.
  if (auto w = fsops::atomic_write(file, bytes, 0600); !w)
    return std::unexpected(fmt::format("cannot write {}: {}", file.string(), w.error().message()));
  return {};
}

// Tells who else recorded the folder `dir`. If agents a and b both have a DirItem for /x, asking
// for a and /x gives {b}. Paths are compared as exact strings, and the break lists an agent once
// however many of its items match.
std::vector<std::string> Manifest::others_with_dir(const std::string& agent, const std::string& dir) const {
  std::vector<std::string> out;
  for (const auto& [key, r] : agents) {
    if (key == agent) continue;
    for (const auto& item : r.items)
      if (auto d = std::get_if<DirItem>(&item); d && d->path == dir) {
        out.push_back(key);
        break;
      }
  }
  return out;
}

// Waits until no one else holds the lock. The lock is on a file of its own, which save() does not
// replace. flock belongs to the opened file, so a second ManifestLock on the same folder in one
// thread would wait for the first forever.
ManifestLock::ManifestLock(const fs::path& bridge_dir) {
  std::error_code ec;
  fs::create_directories(bridge_dir, ec);
  // O_CLOEXEC keeps programs started meanwhile from inheriting the descriptor, which would hold
  // the lock after this object is gone.
  fd_ = ::open((bridge_dir / "manifest.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Without a lock file (a read-only folder) the work goes on unserialised; its own writes
  // into that folder will report the problem.
  if (fd_ >= 0)
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

ManifestLock::~ManifestLock() {
  // Closing the descriptor releases the lock; the lock file itself stays in place for the next
  // holder.
  if (fd_ >= 0) ::close(fd_);
}

std::string sha(std::string_view bytes) { return crypto::sha256_hex(bytes); }

std::uint64_t now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // A clock set before 1970 gives 0, since a negative count cast to unsigned would become a huge
  // time.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace kivo::agents::bridge
