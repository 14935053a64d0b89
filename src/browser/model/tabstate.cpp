/*
 * Keeps saved tabs on disk as up to three files per tab id in one folder: a JSON description, the
 * view's state and a picture. Every path is built by one function that refuses an id of the wrong
 * form, so readers, writer and deletion share that check. The description is what makes a record
 * count: it is written last, the list of closed tabs is built from descriptions, and pruning
 * deletes the files of an id whose description cannot be read. Nothing is held in memory between
 * calls; each one goes to the folder again.
 */
#include "browser/model/tabstate.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "browser/model/read.hpp"
#include "browser/model/write.hpp"
#include "files/fsops.hpp"
#include "platform/json/fields.hpp"

namespace kivo::browser::tabstate {
namespace {

// Accepts 1 to 64 characters, each an ASCII letter, digit, dash, dot, colon or underscore. An
// unset value is refused before it is looked into, so callers can pass the optional as it is.
bool place_word(const std::optional<std::string>& s) {
  if (!s || s->empty() || s->size() > 64) return false;
  return std::all_of(s->begin(), s->end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
  });
}

std::optional<std::string> read_all(const std::filesystem::path& p, std::size_t max) { return model::read_file(p, max); }

Status write_file(const std::filesystem::path& dir, std::string_view id, std::string_view ext, std::string_view bytes) {
  auto path = file(dir, id, ext);
  if (!path) return fail("not a tab id");
  // The atomic writer makes the folder and its parents on the first write.
  auto done = fsops::atomic_write(*path, bytes, 0600);
  if (!done) return fail(done.error().message());
  return {};
}

}  // namespace

// Works on a copy and drops each unsuitable member by itself, leaving the others. A view of "a/b"
// is unset because of the slash, and a closed_by other than "user" or "agent" is unset too; pinned
// and index pass through unchanged.
Closing Closing::sanitized() const {
  Closing c = *this;
  if (c.closed_by && *c.closed_by != "user" && *c.closed_by != "agent") c.closed_by.reset();
  if (!place_word(c.view)) c.view.reset();
  if (!place_word(c.group)) c.group.reset();
  return c;
}

Result<Closing> Closing::read(const nlohmann::json& v) {
  // Only an object is accepted here; an array of the same values in order is refused before the
  // members are looked at.
  if (!v.is_object()) return fail(fields::invalid_type(v, "struct Closing"));
  auto m = TRY(fields::Members::of(v, "struct Closing", {"pinned", "view", "index", "group", "closedBy"}, 0));
  Closing c;
  c.pinned = TRY(m.opt_bool(0));
  c.view = TRY(m.opt_str(1));
  // The bound is the largest 32-bit number, so the cast below it cannot cut anything off.
  if (auto i = TRY(m.opt_uint(2, 0xFFFFFFFFull, "u32"))) c.index = static_cast<std::uint32_t>(*i);
  c.group = TRY(m.opt_str(3));
  c.closed_by = TRY(m.opt_str(4));
  return c;
}

std::string Meta::text() const {
  std::string out;
  out.reserve(128);
  out.push_back('{');
  model::write::str(out, "id", id);
  model::write::str(out, "url", url);
  model::write::str(out, "title", title);
  if (favicon) model::write::str(out, "favicon", *favicon);
  model::write::key(out, "session");
  session.write(out);
  model::write::u64(out, "savedAt", saved_at);
  if (closed_at) model::write::u64(out, "closedAt", *closed_at);
  if (agent) model::write::boolean(out, "agent", true);
  // The closing details are written flat beside the tab's own members, not as a nested object, and
  // parse picks them up from the same level. A new member of Closing therefore needs a line in
  // both functions as well as in Closing::read.
  if (closing.pinned) model::write::boolean(out, "pinned", true);
  if (closing.view) model::write::str(out, "view", *closing.view);
  if (closing.index) model::write::u64(out, "index", *closing.index);
  if (closing.group) model::write::str(out, "group", *closing.group);
  if (closing.closed_by) model::write::str(out, "closedBy", *closing.closed_by);
  out.push_back('}');
  return out;
}

Result<Meta> Meta::parse(std::string_view text) {
  return fields::from_text(text, [](const nlohmann::json& v) -> Result<Meta> {
    auto m = TRY(fields::Members::of(v, "struct Meta",
                                     {"id", "url", "title", "favicon", "session", "savedAt", "closedAt", "agent",
                                      "pinned", "view", "index", "group", "closedBy"},
                                     6));
    Meta meta;
    meta.id = TRY(m.req_str(0));
    meta.url = TRY(m.req_str(1));
    // The title is always written but may be missing when read, in which case it becomes empty.
    meta.title = TRY(m.opt_str(2)).value_or("");
    meta.favicon = TRY(m.opt_str(3));
    // Presence must be settled before the pointer is followed on the next line.
    if (!m.at(4)) return fail(fields::missing_field("session"));
    meta.session = TRY(model::SessionSpec::read(*m.at(4)));
    meta.saved_at = TRY(m.req_uint(5, UINT64_MAX, "u64"));
    meta.closed_at = TRY(m.opt_uint(6, UINT64_MAX, "u64"));
    meta.agent = TRY(m.opt_bool(7));
    meta.closing.pinned = TRY(m.opt_bool(8));
    meta.closing.view = TRY(m.opt_str(9));
    if (auto i = TRY(m.opt_uint(10, 0xFFFFFFFFull, "u32"))) meta.closing.index = static_cast<std::uint32_t>(*i);
    meta.closing.group = TRY(m.opt_str(11));
    meta.closing.closed_by = TRY(m.opt_str(12));
    return meta;
  });
}

bool valid_id(std::string_view id) {
  // An id is "bt" followed by 14 hexadecimal digits of either case. Checking the length first also
  // makes the step past the first two characters valid.
  if (id.size() != 16 || !id.starts_with("bt")) return false;
  return std::all_of(id.begin() + 2, id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::optional<std::filesystem::path> file(const std::filesystem::path& dir, std::string_view id,
                                          std::string_view ext) {
  // The accepted characters include no dot or separator, so an id adds exactly one file name to
  // the folder. The extension is not checked; it has to come from the code, not from input.
  if (!valid_id(id)) return std::nullopt;
  return dir / (std::string(id) + "." + std::string(ext));
}

Status write(const std::filesystem::path& dir, const Meta& meta, const std::optional<std::string>& state,
             const std::optional<std::string>& picture) {
  // A clean session leaves no trace on disk: this returns success before any file is made.
  if (meta.session.kind == model::SessionSpec::Kind::Clean) return {};
  // A state that is empty or larger than 8 MiB (8,388,608 bytes) is passed over without an error,
  // and the description is still written.
  if (state && !state->empty() && state->size() <= kMaxState) TRY_VOID(write_file(dir, meta.id, "state", *state));
  if (picture && !picture->empty()) TRY_VOID(write_file(dir, meta.id, "jpg", *picture));
  // Last on purpose: if the state or picture fails to write, the function has already returned and
  // no new description is put in place for them.
  return write_file(dir, meta.id, "json", meta.text());
}

std::optional<Meta> read_meta(const std::filesystem::path& dir, std::string_view id) {
  auto path = file(dir, id, "json");
  if (!path) return std::nullopt;
  auto text = read_all(*path, SIZE_MAX);
  if (!text) return std::nullopt;
  auto meta = Meta::parse(*text);
  // The id inside the description must match the file's name, so a description copied under
  // another id is not taken for that tab's record.
  if (!meta || meta->id != id) return std::nullopt;
  return std::move(*meta);
}

std::optional<std::string> read_state(const std::filesystem::path& dir, std::string_view id) {
  auto path = file(dir, id, "state");
  if (!path) return std::nullopt;
  auto bytes = read_all(*path, kMaxState);
  // An empty file counts as no state, matching the writer, which does not store an empty one.
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

std::optional<std::string> read_picture(const std::filesystem::path& dir, std::string_view id) {
  auto path = file(dir, id, "jpg");
  if (!path) return std::nullopt;
  auto bytes = read_all(*path, SIZE_MAX);
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

void remove(const std::filesystem::path& dir, std::string_view id) {
  for (auto ext : {"json", "state", "jpg"}) {
    if (auto path = file(dir, id, ext)) {
      std::error_code ec;
      // The overload with an error code does not throw, and its result is ignored, so a missing or
      // stuck file does not keep the remaining ones from being tried. An id of the wrong form
      // deletes nothing.
      std::filesystem::remove(*path, ec);
    }
  }
}

std::vector<Meta> closed(const std::filesystem::path& dir) {
  std::vector<Meta> out;
  std::error_code ec;
  // A folder that cannot be listed starts at the end; an entry the listing fails on is passed
  // over (the next step clears the error), so one bad entry hides no other record.
  for (auto it = std::filesystem::directory_iterator(dir, ec); it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    auto name = it->path().filename().string();
    if (name.size() <= 4 || !name.ends_with(".json")) continue;
    // Taking off the five characters of ".json" leaves the id, and read_meta refuses whatever is
    // not a valid one. Records of tabs without a closing time are left out.
    if (auto meta = read_meta(dir, name.substr(0, name.size() - 5)); meta && meta->closed_at)
      out.push_back(std::move(*meta));
  }
  // Both times can be read without a check because only records with a closing time were
  // collected.
  std::stable_sort(out.begin(), out.end(), [](const Meta& a, const Meta& b) { return *a.closed_at > *b.closed_at; });
  if (out.size() > kClosedKept) out.resize(kClosedKept);
  return out;
}

std::vector<std::string> prune(const std::filesystem::path& dir, std::uint64_t now) {
  std::vector<std::string> ids;
  std::error_code ec;
  auto it = std::filesystem::directory_iterator(dir, ec);
  // If the folder cannot be listed, nothing is deleted and no ids are reported.
  if (ec) return {};
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    auto name = it->path().filename().string();
    // The id is what stands before the first dot; a name without one is no tab's file.
    auto dot = name.find('.');
    if (dot == std::string::npos) continue;
    auto id = name.substr(0, dot);
    // Files whose names do not start with a valid id are left alone.
    if (valid_id(id)) ids.push_back(std::move(id));
  }
  // One tab can appear up to three times, once per file. Sorting brings equal ids together, which
  // unique needs in order to drop the repeats.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<std::string> removed;
  std::vector<std::pair<std::uint64_t, std::string>> candidates;
  for (const auto& id : ids) {
    auto meta = read_meta(dir, id);
    // A state or picture left without a readable description belongs to no usable record, so its
    // id is marked for removal.
    if (!meta) {
      removed.push_back(id);
      continue;
    }
    // Age counts from the later of the two times: saved at 100 and closed at 250 gives 250, while
    // a tab saved again after closing counts from the save.
    auto ref = meta->closed_at && *meta->closed_at >= meta->saved_at ? *meta->closed_at : meta->saved_at;
    // A time ahead of now gives age 0; a plain unsigned subtraction would wrap to a huge age and
    // delete a fresh record.
    auto age = now > ref ? now - ref : 0;
    // A record exactly 90 days old stays. Those past the limit are not also made candidates, so no
    // id is listed twice, and tabs without a closing time do not count towards the 20.
    if (age > kMaxAgeMs) removed.push_back(id);
    else if (meta->closed_at) candidates.emplace_back(*meta->closed_at, id);
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // With 23 candidates sorted newest first, positions 20, 21 and 22 are removed, which are the
  // three closed longest ago.
  for (std::size_t i = kClosedKept; i < candidates.size(); ++i) removed.push_back(candidates[i].second);
  for (const auto& id : removed) remove(dir, id);
  return removed;
}

}  // namespace kivo::browser::tabstate
