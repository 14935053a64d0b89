// The manifest of what kivo installed for each agent, its lock and the digest it records.
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "agents/bridge.hpp"
#include "platform/crypto/hash.hpp"
#include "files/fsops.hpp"
#include "platform/json/json.hpp"

namespace kivo::agents::bridge {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

struct Damage {
  std::string why;
};

const json& member(const json& o, const char* key, const char* where) {
  auto it = o.find(key);
  if (it == o.end()) throw Damage{fmt::format("missing field `{}` in {}", key, where)};
  return *it;
}

std::string text_of(const json& v, const char* key) {
  if (!v.is_string()) throw Damage{fmt::format("invalid type for `{}`: expected a string", key)};
  return v.get<std::string>();
}

std::vector<std::string> texts_of(const json& v, const char* key) {
  if (!v.is_array()) throw Damage{fmt::format("invalid type for `{}`: expected an array", key)};
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(text_of(e, key));
  return out;
}

std::optional<std::string> backup_of(const json& item) {
  auto it = item.find("backup");
  if (it == item.end() || it->is_null()) return std::nullopt;
  return text_of(*it, "backup");
}

std::vector<std::string> dirs_of(const json& item) {
  auto it = item.find("dirs");
  if (it == item.end()) return {};
  return texts_of(*it, "dirs");
}

Item item_of(const json& j) {
  if (!j.is_object()) throw Damage{"an item is not an object"};
  std::string kind = text_of(member(j, "kind", "an item"), "kind");
  if (kind == "file") {
    FileItem f;
    f.path = text_of(member(j, "path", "a file item"), "path");
    const json& created = member(j, "created", "a file item");
    if (!created.is_boolean()) throw Damage{"invalid type for `created`: expected a boolean"};
    f.created = created.get<bool>();
    f.backup = backup_of(j);
    f.sha = text_of(member(j, "sha", "a file item"), "sha");
    f.dirs = dirs_of(j);
    return f;
  }
  if (kind == "dir") {
    DirItem d;
    d.path = text_of(member(j, "path", "a dir item"), "path");
    d.backup = backup_of(j);
    d.dirs = dirs_of(j);
    return d;
  }
  if (kind == "command") {
    CommandItem c;
    c.run = texts_of(member(j, "run", "a command item"), "run");
    c.undo = texts_of(member(j, "undo", "a command item"), "undo");
    return c;
  }
  throw Damage{fmt::format("unknown variant `{}`, expected one of `file`, `dir`, `command`", kind)};
}

Record record_of(const json& j) {
  if (!j.is_object()) throw Damage{"a record is not an object"};
  Record r;
  const json& at = member(j, "at", "a record");
  if (!at.is_number_unsigned()) throw Damage{"invalid type for `at`: expected an unsigned number"};
  r.at = at.get<std::uint64_t>();
  r.exe = text_of(member(j, "exe", "a record"), "exe");
  r.via = text_of(member(j, "via", "a record"), "via");
  const json& items = member(j, "items", "a record");
  if (!items.is_array()) throw Damage{"invalid type for `items`: expected an array"};
  for (const auto& i : items) r.items.push_back(item_of(i));
  if (auto v = j.find("version"); v != j.end()) r.version = text_of(*v, "version");
  if (auto b = j.find("bundle"); b != j.end()) r.bundle = text_of(*b, "bundle");
  return r;
}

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

std::expected<Manifest, std::string> Manifest::load(const Paths& paths) {
  const fs::path file = paths.bridge_dir / "manifest.json";
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    int e = errno;
    if (e == ENOENT) return Manifest{};
    return std::unexpected(fmt::format("cannot read {}: {} (os error {})", file.string(), std::strerror(e), e));
  }
  std::ostringstream s;
  s << in.rdbuf();
  auto damaged = [&](const std::string& why) {
    return std::unexpected(fmt::format("{} is damaged ({}); kivo cannot tell what it installed", file.string(), why));
  };
  auto parsed = kivo::json::parse_outside(s.str());
  if (!parsed) return damaged(parsed.error());
  json doc = std::move(*parsed);
  try {
    if (!doc.is_object()) throw Damage{"expected an object"};
    Manifest m;
    const json& v = member(doc, "version", "the manifest");
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xffffffffu)
      throw Damage{"invalid type for `version`: expected an unsigned 32-bit number"};
    m.version = v.get<std::uint32_t>();
    const json& agents = member(doc, "agents", "the manifest");
    if (!agents.is_object()) throw Damage{"invalid type for `agents`: expected an object"};
    for (const auto& [key, value] : agents.items()) m.agents[key] = record_of(value);
    return m;
  } catch (const Damage& d) {
    return damaged(d.why);
  }
}

ojson Manifest::to_json() const {
  ojson j;
  j["version"] = version;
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
  std::string bytes = to_json().dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  if (auto w = fsops::atomic_write(file, bytes, 0600); !w)
    return std::unexpected(fmt::format("cannot write {}: {}", file.string(), w.error().message()));
  return {};
}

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

ManifestLock::ManifestLock(const fs::path& bridge_dir) {
  std::error_code ec;
  fs::create_directories(bridge_dir, ec);
  fd_ = ::open((bridge_dir / "manifest.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Without a lock file (a read-only folder) the work goes on unserialised; its own writes
  // into that folder will report the problem.
  if (fd_ >= 0)
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

ManifestLock::~ManifestLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string sha(std::string_view bytes) { return crypto::sha256_hex(bytes); }

std::uint64_t now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace kivo::agents::bridge
