/*
 * Keeps the rules of the profile list and turns the document to and from text. Reading has two
 * stages: read_file checks the shape and fails on a mismatch, then ProfileFile::parse drops
 * unusable entries and repairs the default. The edits preserve what parse sets up: one to
 * kMaxProfiles profiles, unique ids and a default that is in the list. They change memory only;
 * storing the result takes a separate save_profiles call.
 */
#include "browser/model/profiles.hpp"


#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/model/write.hpp"
#include "files/fsops.hpp"
#include "platform/json/fields.hpp"
#include "platform/text.hpp"

namespace kivo::browser::model {
namespace {

// add_colored wraps around this list with a literal 6, so adding or removing a color means
// changing that number too.
constexpr const char* kPalette[] = {"#4f8cff", "#2fb67c", "#e8833a", "#b06ee8", "#e85d75", "#22a6b3"};

Result<Profile> read_profile(const nlohmann::json& v) {
  auto m = TRY(fields::Members::of(v, "struct Profile", {"id", "name", "color"}, 3));
  Profile p;
  p.id = TRY(m.req_str(0));
  p.name = TRY(m.req_str(1));
  p.color = TRY(m.req_str(2));
  return p;
}

Result<ProfileFile> read_file(const nlohmann::json& v) {
  auto m = TRY(fields::Members::of(v, "struct ProfileFile", {"profiles", "defaultProfile", "staleContainers", "stores"},
                                   2));
  ProfileFile f;
  auto list = m.at(0);
  if (!list) return fail(fields::missing_field("profiles"));
  if (!list->is_array()) return fail(fields::invalid_type(*list, "a sequence"));
  // An entry of the wrong shape fails the whole document, and parse then falls back to the
  // defaults; a well-formed entry with a bad id is only dropped there.
  for (const auto& p : *list) f.profiles.push_back(TRY(read_profile(p)));
  f.default_profile = TRY(m.req_str(1));
  f.stale_containers = TRY(m.opt_strings(2));
  f.stores = TRY(m.opt_strings(3));
  return f;
}

}  // namespace

bool valid_profile_id(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

Result<std::string> clean_name(std::string_view raw) {
  auto s = text::trim_unicode(raw);
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < s.size() && kept < 40;) {
    std::size_t start = i;
    // next_char moves `i` past the character, which gives its byte length and lets the `continue`
    // below go on without an increment. The limit of 40 counts characters, so a two-byte "é"
    // counts once.
    char32_t c = text::next_char(s, i);
    // Control characters are dropped without counting: "A", a tab and "B" become "AB".
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    out.append(s.substr(start, i - start));
    ++kept;
  }
  if (out.empty()) return fail("a profile needs a name");
  return out;
}

bool valid_color(std::string_view s) {
  if (s.size() != 7 || s[0] != '#') return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::string profile_or_default(const ProfileFile& doc, const std::optional<std::string>& id) {
  if (id && !id->empty() && doc.get(*id)) return *id;
  return doc.default_profile;
}

void Profile::write(std::string& out) const {
  out.push_back('{');
  write::str(out, "id", id);
  write::str(out, "name", name);
  write::str(out, "color", color);
  out.push_back('}');
}

ProfileFile ProfileFile::defaults() {
  ProfileFile f;
  f.profiles.push_back({"default", "Default", "#4f8cff"});
  f.default_profile = "default";
  return f;
}

ProfileFile ProfileFile::parse(std::string_view text, bool* readable) {
  auto read = fields::from_text(text, read_file);
  // Set before the early return, and true even for a document that needed repairs.
  if (readable) *readable = read.has_value();
  if (!read) return defaults();
  ProfileFile f = std::move(*read);
  std::vector<Profile> kept;
  for (auto& p : f.profiles) {
    if (!valid_profile_id(p.id) || text::trim_unicode(p.name).empty()) continue;
    if (std::any_of(kept.begin(), kept.end(), [&](const Profile& k) { return k.id == p.id; })) continue;
    // Tested after the filters, so dropped entries and repeated ids use up no places.
    if (kept.size() >= kMaxProfiles) break;
    kept.push_back(std::move(p));
  }
  if (kept.empty()) kept = defaults().profiles;
  f.profiles = std::move(kept);
  // Must follow the replacement of the list, since get searches it: a default whose entry was just
  // dropped moves to the first kept profile.
  if (!f.get(f.default_profile)) f.default_profile = f.profiles.front().id;
  return f;
}

Result<Profile> ProfileFile::add_colored(std::string_view raw_name, std::string id, std::optional<std::string> color) {
  auto name = TRY(clean_name(raw_name));
  if (color) {
    if (!valid_color(*color)) return fail("a profile color is #rrggbb");
    *color = text::ascii_lower(*color);
  }
  if (profiles.size() >= kMaxProfiles) return fail(fmt::format("at most {} profiles", kMaxProfiles));
  if (!valid_profile_id(id) || get(id)) return fail("invalid profile id");
  // Picked by the current list length: with 7 profiles, 7 % 6 is 1, which gives "#2fb67c". All
  // checks are done by now, so a refusal leaves the list unchanged.
  if (!color) color = kPalette[profiles.size() % 6];
  profiles.push_back({std::move(id), std::move(name), std::move(*color)});
  return profiles.back();
}

Status ProfileFile::set_default(std::string_view id) {
  if (!get(id)) return fail("no such profile");
  default_profile = std::string(id);
  return {};
}

// Returns a copy, so changing the result does not touch the list.
std::optional<Profile> ProfileFile::get(std::string_view id) const {
  for (const auto& p : profiles)
    if (p.id == id) return p;
  return std::nullopt;
}

Result<Profile> ProfileFile::remove(std::string_view id) {
  if (profiles.size() <= 1) return fail("the last profile cannot be deleted");
  auto it = std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.id == id; });
  if (it == profiles.end()) return fail("no such profile");
  // Taken out before the erase, because its id is still compared below and the caller gets the
  // removed profile.
  Profile gone = std::move(*it);
  profiles.erase(it);
  // front() exists, as at least two profiles were there before the erase.
  if (default_profile == gone.id) default_profile = profiles.front().id;
  return gone;
}

Status ProfileFile::rename(std::string_view id, std::string_view raw_name) {
  auto name = TRY(clean_name(raw_name));
  for (auto& p : profiles)
    if (p.id == id) {
      p.name = std::move(name);
      return {};
    }
  return fail("no such profile");
}

std::string ProfileFile::to_text() const {
  nlohmann::ordered_json doc;
  auto list = nlohmann::ordered_json::array();
  for (const auto& p : profiles) list.push_back({{"id", p.id}, {"name", p.name}, {"color", p.color}});
  doc["profiles"] = std::move(list);
  doc["defaultProfile"] = default_profile;
  doc["staleContainers"] = stale_containers;
  doc["stores"] = stores;
  // Text that is not valid UTF-8 is written with replacement characters; the default handler would
  // throw instead.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void save_profiles(const std::filesystem::path& dir, const ProfileFile& doc) {
  // A failed write goes unsaid: the document in memory stays authoritative and the next
  // write writes it whole.
  (void)fsops::atomic_write(dir / "profiles.json", doc.to_text(), 0600);
}

}  // namespace kivo::browser::model
