/*
 * Turns activity entries into JSON lines and back, keeps those lines in a log of two files, and
 * filters and words entries for display. An entry goes out through to_json, line and append, and
 * comes back through load, which hands each line to from_json_text and skips what does not parse.
 * The append and clear functions share one mutex, while load takes no lock. The rest works on
 * values passed in: the clean functions narrow data to known shapes, rows picks from a ring
 * through matches and builds each result with row and sentence, and pause_gate decides which
 * actions still run during a pause.
 */
#include "control/core/activity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "control/core/masking.hpp"
#include "platform/json/json.hpp"
#include "platform/json/strict.hpp"
#include "control/protocol/text.hpp"
#include "platform/json/fields.hpp"
#include "platform/text.hpp"

namespace kivo::control {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Optional fields are left out when unset instead of being written as null, and the ordered type
// keeps the keys in the order they are set here. The key names must stay in step with
// from_json_text, which reads the same ones back.
ordered_json AuditEntry::to_json() const {
  ordered_json o;
  o["id"] = id;
  o["at"] = at;
  o["caller"] = caller;
  if (caller_kind) o["callerKind"] = *caller_kind;
  if (pty) o["pty"] = *pty;
  o["action"] = action;
  o["args"] = args;
  if (window) o["window"] = *window;
  o["ok"] = ok;
  if (error) o["error"] = *error;
  o["ms"] = ms;
  if (call_id) o["callId"] = *call_id;
  if (summary) o["summary"] = *summary;
  if (target) o["target"] = *target;
  if (effect) o["effect"] = *effect;
  if (undo) o["undo"] = *undo;
  o["actor"] = actor;
  return o;
}

// The dump has no indentation and escapes control characters, so a line feed inside a summary
// cannot split an entry: load depends on one entry per line. Invalid UTF-8 is replaced instead of
// throwing, since load stops at a line that is not valid UTF-8.
std::string AuditEntry::line() const { return to_json().dump(-1, ' ', false, json::error_handler_t::replace); }

namespace {

// One writer for the log: the size check, the rotation and the line are one step, so two
// entries recorded at once never both rotate and never interleave their bytes.
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

Result<AuditEntry> AuditEntry::from_json_text(std::string_view text) {
  auto parsed = kivo::json::parse_strict(text);
  if (!parsed) return fail(parsed.error());
  // A repeated key makes the whole entry fail, so no value is picked silently from two candidates.
  if (!parsed->duplicates.empty())
    return fail(protocol::duplicate_field(parsed->duplicates.front().key));
  const json& o = parsed->value;
  if (!o.is_object()) return fail("an activity entry is a JSON object");
  AuditEntry e;
  e.id = TRY(fields::req_u64(o, "id"));
  e.at = TRY(fields::req_u64(o, "at"));
  e.caller = TRY(fields::req_string(o, "caller"));
  e.action = TRY(fields::req_string(o, "action"));
  e.args = TRY(fields::req_string(o, "args"));
  auto ok = o.find("ok");
  if (ok == o.end()) return fail("missing field `ok`");
  if (!ok->is_boolean()) return fail("invalid type for `ok`: expected a boolean");
  e.ok = ok->get<bool>();
  e.ms = TRY(fields::req_u64(o, "ms"));
  e.caller_kind = TRY(fields::opt_string(o, "callerKind"));
  e.pty = TRY(fields::opt_string(o, "pty"));
  e.window = TRY(fields::opt_string(o, "window"));
  e.error = TRY(fields::opt_string(o, "error"));
  e.call_id = TRY(fields::opt_string(o, "callId"));
  e.summary = TRY(fields::opt_string(o, "summary"));
  e.effect = TRY(fields::opt_string(o, "effect"));
  e.target = fields::opt_value(o, "target");
  e.undo = fields::opt_value(o, "undo");
  auto actor = TRY(fields::opt_string(o, "actor"));
  // A line without an actor counts as an agent's, so only an explicit "user" is shown as the
  // user's own act.
  e.actor = actor ? *actor : activity::agent_actor();
  return e;
}

namespace activity {

// Null gives an empty record, while any other value that is not an object is an error. Target and
// undo are taken over here without a check of their shape; clean_target and clean_undo are the
// functions that narrow them.
Result<Meta> Meta::from_json(const json& value) {
  Meta m;
  if (value.is_null()) return m;
  if (!value.is_object()) return fail("invalid type for `meta`: expected an object");
  m.summary = TRY(fields::opt_string(value, "summary"));
  m.effect = TRY(fields::opt_string(value, "effect"));
  m.target = fields::opt_value(value, "target");
  m.undo = fields::opt_value(value, "undo");
  return m;
}

ordered_json Pause::to_json() const {
  ordered_json o;
  o["by"] = by;
  o["who"] = who;
  o["at"] = at;
  return o;
}

ordered_json pause_json(const std::optional<Pause>& pause) {
  if (!pause) return nullptr;
  return pause->to_json();
}

Result<Filter> Filter::from_json(const json& value) {
  Filter f;
  if (value.is_null()) return f;
  if (!value.is_object()) return fail("invalid type: expected an object of arguments");
  f.area = TRY(fields::opt_string(value, "area"));
  f.actor = TRY(fields::opt_string(value, "actor"));
  // Each key is paired with the address of its field, so both share one check. Null counts as
  // absent and leaves the field's default.
  for (auto [key, slot] : {std::pair{"limit", &f.limit}, std::pair{"since", &f.since}}) {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) continue;
    *slot = TRY(fields::req_u64(value, key));
  }
  for (auto [key, slot] : {std::pair{"failed", &f.failed}, std::pair{"reads", &f.reads}}) {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) continue;
    if (!it->is_boolean()) return fail(fmt::format("invalid type for `{}`: expected a boolean", key));
    *slot = it->get<bool>();
  }
  return f;
}

namespace {

// Whether the file has content whose last byte is not a line feed. A last byte that cannot be read
// counts as a broken line: an empty line costs nothing at load, a joined entry is lost.
bool ends_mid_line(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return true;
  // An empty file has no last byte, and the offset below would be -1.
  if (st.st_size == 0) return false;
  char last = 0;
  ssize_t n;
  do n = ::pread(fd, &last, 1, st.st_size - 1);
  while (n < 0 && errno == EINTR);
  return n != 1 || last != '\n';
}

}  // namespace

Status append(const fs::path& dir, const AuditEntry& entry) {
  std::lock_guard lock(log_mutex());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  // Set on each append, because create_directories leaves the mode of an existing directory alone.
  if (::chmod(dir.c_str(), 0700) != 0) return fail(errno_text(errno));
  fs::path log = dir / kLogName;
  auto size = fs::file_size(log, ec);
  // A missing log sets ec and skips the rotation, which is the normal first append. The size is
  // checked before writing, so the file can pass the limit by its last entry before the next
  // append moves it.
  if (!ec && size > kRotateBytes) {
    // The rename replaces the older file, so at most two generations exist and the entries of the
    // replaced one are gone.
    fs::rename(log, dir / kPreviousLogName, ec);
    if (ec) return fail(ec.message());
  }
  // Opened for reading too, to see how the file ends: a crash in the middle of an append leaves a
  // last line without its line feed, and an entry written straight after it would join that line
  // and be lost with it at the next load. A file we may only write to is appended to as before.
  int fd = ::open(log.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, kLogMode);
  // Taken before the write-only attempt, so it stays false for that descriptor. Reading the last
  // byte would fail there, and ends_mid_line would then put an empty line before each entry.
  bool readable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogMode);
  if (fd < 0) return fail(errno_text(errno));
  std::string text = entry.line() + "\n";
  // With a file ending in a half entry, the added line feed closes that fragment as a line of its
  // own, which load skips, and the new entry starts cleanly.
  if (readable && ends_mid_line(fd)) text.insert(text.begin(), '\n');
  std::size_t done = 0;
  Status result;
  // A write may accept only part of the text, so the loop continues from the first byte not yet
  // written. If it fails midway, the fragment stays in the file and the next append that can read
  // the file closes it.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result = fail(n < 0 ? errno_text(errno) : "write accepted nothing");
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return result;
}

// Reads the previous file before the current one, so entries come out oldest first. A missing file
// is passed over.
std::vector<AuditEntry> load(const fs::path& dir) {
  std::deque<AuditEntry> out;
  for (auto name : {kPreviousLogName, kLogName}) {
    std::ifstream in(dir / name, std::ios::binary);
    if (!in) continue;
    char buffer[8192];
    in.rdbuf()->pubsetbuf(buffer, sizeof buffer);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Ends the reading of this file only: entries already taken from it are kept and the next
      // file is still read. A line that is valid text but not a valid entry costs just itself.
      if (!protocol::valid_utf8(line)) break;
      auto entry = AuditEntry::from_json_text(line);
      if (!entry) continue;
      out.push_back(std::move(*entry));
      // Dropping from the front keeps the newest kRingSize entries across both files.
      if (out.size() > kRingSize) out.pop_front();
    }
  }
  return {std::make_move_iterator(out.begin()), std::make_move_iterator(out.end())};
}

// Takes the writer's lock so that it cannot fall between a rotation and the write after it. Errors
// are ignored, and entries held in memory are the caller's to clear.
void clear(const fs::path& dir) {
  std::lock_guard lock(log_mutex());
  std::error_code ec;
  fs::remove(dir / kLogName, ec);
  fs::remove(dir / kPreviousLogName, ec);
}

std::optional<std::string> clean_effect(const std::optional<std::string>& effect) {
  if (!effect) return std::nullopt;
  for (auto word : {"read", "view", "change", "external", "irreversible"})
    if (*effect == word) return effect;
  return std::nullopt;
}

// Copies only the listed keys, and only when they hold non-empty strings, each passed through
// redact_text. A target with none of them gives no value instead of an empty object.
std::optional<json> clean_target(const json& value) {
  if (!value.is_object()) return std::nullopt;
  json out = json::object();
  for (auto key : {"kind", "id", "label", "app", "root", "path"}) {
    auto it = value.find(key);
    if (it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      out[key] = redact_text(it->get_ref<const std::string&>());
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<json> clean_undo(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto token = value.find("token");
  if (token == value.end() || !token->is_string()) return std::nullopt;
  const auto& t = token->get_ref<const std::string&>();
  // The token must have 1 to 64 bytes. It is returned unchanged, unlike the label, because it is
  // the key by which an undo record is looked up.
  if (t.empty() || t.size() > 64) return std::nullopt;
  auto label = value.find("label");
  std::string text = label != value.end() && label->is_string() ? label->get<std::string>() : "Undo";
  return json{{"label", redact_text(text)}, {"token", t}};
}

// Groups an action by the text before its first dot: "canvas.add" gives "boards". An id without a
// dot is its own head, and an unknown head is returned as it is.
std::string area_of(std::string_view action) {
  std::string_view head = action.substr(0, action.find('.'));
  auto in = [&](std::initializer_list<std::string_view> names) {
    for (auto n : names)
      if (head == n) return true;
    return false;
  };
  if (in({"ai", "terminal"})) return "terminal";
  if (in({"file", "files"})) return "files";
  if (in({"board", "boards", "canvas"})) return "boards";
  if (in({"view", "stage", "window", "layout"})) return "views";
  if (in({"project", "projects", "workspace"})) return "workspace";
  if (in({"app", "pref", "help", "state", "control", "activity", "settings"})) return "kivo";
  return std::string(head);
}

bool matches(const AuditEntry& e, const Filter& f) {
  // Reads are hidden unless asked for, whatever else the filter says. An entry without an effect
  // is not taken for a read.
  if (e.effect && *e.effect == "read" && !f.reads) return false;
  if (f.failed && e.ok) return false;
  if (f.since && e.at < *f.since) return false;
  // Compared with the grouped name, case included: "files" finds "file.open", but "file" finds
  // nothing.
  if (f.area && !f.area->empty() && area_of(e.action) != *f.area) return false;
  if (f.actor && !f.actor->empty()) {
    // The alias words are tested before the name search, so "agent" selects every entry not made
    // by the user, not callers with that word in their name. Other text matches any part of the
    // caller's name, ignoring ASCII case.
    std::string a = text::ascii_lower(*f.actor);
    if (a == "me" || a == "you" || a == "user") return e.actor == "user";
    if (a == "agent" || a == "agents") return e.actor != "user";
    return text::ascii_lower(e.caller).find(a) != std::string::npos;
  }
  return true;
}

json row(const AuditEntry& e) {
  json r;
  r["id"] = e.id;
  r["at"] = e.at;
  r["actor"] = e.actor;
  r["who"] = e.actor == "user" ? std::string("You") : e.caller;
  r["area"] = area_of(e.action);
  r["action"] = e.action;
  r["summary"] = e.summary ? json(*e.summary) : json(nullptr);
  r["target"] = e.target ? *e.target : json(nullptr);
  r["effect"] = e.effect ? json(*e.effect) : json(nullptr);
  r["ok"] = e.ok;
  r["error"] = e.error ? json(*e.error) : json(nullptr);
  r["text"] = sentence(e);
  return r;
}

json rows(const std::deque<AuditEntry>& ring, const Filter& f) {
  // A limit of 0 becomes 1, and one above the ring's size becomes that size.
  std::uint64_t count = std::clamp<std::uint64_t>(f.limit.value_or(kDefaultRows), 1, kRingSize);
  // Holds pointers into the ring, so the ring must not change until this function returns.
  std::vector<const AuditEntry*> kept;
  // Walks from the newest entry so that the limit keeps the latest matches; the second loop
  // restores the order. With five matching entries and a limit of 2, it keeps the fifth and fourth
  // and returns the fourth, then the fifth.
  for (auto it = ring.rbegin(); it != ring.rend() && kept.size() < count; ++it)
    if (matches(*it, f)) kept.push_back(&*it);
  json out = json::array();
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) out.push_back(row(**it));
  return out;
}

// Falls back to the action id when there is no summary. A failed entry by the user with the
// summary "Rename" and the error "disk full" reads "You: Rename — failed: disk full".
std::string sentence(const AuditEntry& e) {
  std::string who = e.actor == "user" ? std::string("You") : e.caller;
  const std::string& what = e.summary ? *e.summary : e.action;
  if (e.ok) return fmt::format("{}: {}", who, what);
  if (!e.error) return fmt::format("{}: {} \u2014 failed", who, what);
  return fmt::format("{}: {} \u2014 failed: {}", who, what, *e.error);
}

std::optional<protocol::RpcError> pause_gate(const std::optional<Pause>& pause, std::string_view id) {
  if (!pause) return std::nullopt;
  // These ids pass during a pause, so an agent can still look around. The list must keep
  // activity.resume, which the message for an agent's pause names as the way out.
  for (auto open : {"app.info", "app.windows", "control.audit", "activity.list", "control.whoami", "activity.resume"})
    if (id == open) return std::nullopt;
  return protocol::RpcError::make(protocol::kPaused, paused_message(*pause));
}

std::string paused_message(const Pause& pause) {
  if (pause.by == "user")
    return "paused by the user: the kivo user paused all agents (kivo's Activity panel). Nothing ran. Wait until "
           "they resume \u2014 every call is refused until then; do not retry in a loop, tell the user what you were "
           "about to do.";
  return fmt::format(
      "paused by an agent ({}): all agents are paused. Nothing ran. activity.resume resumes them; the kivo user can "
      "also resume in kivo's Activity panel.",
      pause.who);
}

}  // namespace activity
}  // namespace kivo::control
