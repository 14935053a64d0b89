#include "browser/model/permissions.hpp"

#include <nlohmann/json.hpp>

#include "files/fsops.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/view.hpp"

namespace kivo::browser::model {
namespace {

bool remembered(std::string_view kind) {
  static constexpr std::string_view kWords[] = {
      "microphone",  "camera",     "geolocation",       "notifications",       "clipboard-read",
      "display-capture", "midi",   "sensors",           "media-key-system-access", "local-fonts",
      "window-management", "automatic-downloads", "file-system-access"};
  for (auto w : kWords)
    if (kind == w) return true;
  return kind.size() > 9 && kind.starts_with("external:");
}

}  // namespace

std::string Permissions::key(std::string_view container, std::string_view origin, std::string_view kind) {
  std::string k;
  k.reserve(container.size() + origin.size() + kind.size() + 2);
  k += container;
  k.push_back('\0');
  k += origin;
  k.push_back('\0');
  k += kind;
  return k;
}

PermissionDecision Permissions::decide(std::string_view container, std::string_view origin,
                                       std::string_view kind) const {
  if (kind == "autoplay" || kind == "pointer-lock") return PermissionDecision::EngineDefault;
  if (!remembered(kind)) return PermissionDecision::Deny;
  if (origin.empty() || origin == "null") return PermissionDecision::Deny;
  auto it = decided.find(key(container, origin, kind));
  if (it == decided.end()) return PermissionDecision::Ask;
  return it->second ? PermissionDecision::Allow : PermissionDecision::Deny;
}

Permissions Permissions::persistent() const {
  Permissions p;
  for (const auto& [k, v] : decided)
    if (!k.starts_with("window:") && !k.starts_with("clean:")) p.decided.emplace(k, v);
  return p;
}

void Permissions::forget_container(std::string_view container) {
  std::string prefix(container);
  prefix.push_back('\0');
  for (auto it = decided.lower_bound(prefix); it != decided.end() && it->first.starts_with(prefix);)
    it = decided.erase(it);
}

std::string Permissions::to_text() const {
  nlohmann::json d = nlohmann::json::object();
  for (const auto& [k, v] : decided) d[k] = v;
  return nlohmann::json{{"decided", d}}.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<Permissions> Permissions::parse(std::string_view text) {
  auto doc = kivo::json::Doc::parse(std::string(text));
  if (!doc) return fail("expected value: the text is not JSON");
  auto root = doc->root();
  // Only a second "decided" spoils the document. A decision key written twice inside it (a
  // hand edit, a merge of two copies) is read as it stands, the later value holding, so one
  // repeat never costs every other decision the file keeps; other keys are ignored, repeated
  // or not.
  kivo::json::Value d;
  if (root.is_object()) {
    int seen = 0;
    for (const auto& member : root.members())
      if (member.first == "decided" && ++seen == 2) return fail(fields::duplicate_field("decided"));
    d = root["decided"];
  } else {
    if (auto shape = fields::Members::of(root.to_json(), "struct Permissions", {"decided"}, 0); !shape)
      return fail(std::move(shape).error());
    d = root.at(0);
  }
  Permissions p;
  // Left out, "decided" holds no decisions; a null one (or a null document, refused above
  // as no record) is a value of the wrong type, so the file is kept aside, not overwritten.
  if (!d.exists()) return p;
  if (!d.is_object()) return fail(fields::invalid_type(d.to_json(), "a map"));
  // Every member is checked in order, a repeated key's earlier value too.
  for (const auto& [k, value] : d.members()) {
    if (!value.is_bool()) return fail(fields::invalid_type(value.to_json(), "a boolean"));
    p.decided.insert_or_assign(k, value.is_true());
  }
  return p;
}

void save_permissions(const std::filesystem::path& dir, const Permissions& p) {
  (void)fsops::atomic_write(dir / "permissions.json", p.persistent().to_text(), 0600);
}

}  // namespace kivo::browser::model
