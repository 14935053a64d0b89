#pragma once
// Browser profiles and "profiles.json": the list, the default profile and the container
// keys whose data directories are kept or are to be deleted.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/model/save_order.hpp"
#include "platform/expected.hpp"

namespace kivo::browser::model {

inline constexpr std::size_t kMaxProfiles = 16;

struct Profile {
  std::string id;
  std::string name;
  std::string color;
  void write(std::string& out) const;
  bool operator==(const Profile&) const = default;
};

struct ProfileFile {
  std::vector<Profile> profiles;
  std::string default_profile;
  std::vector<std::string> stale_containers;
  std::vector<std::string> stores;

  static ProfileFile defaults();
  // Reads the document and repairs it; an unreadable text gives the default document, and
  // `readable` (when given) tells which happened.
  static ProfileFile parse(std::string_view text, bool* readable = nullptr);
  Result<Profile> add_colored(std::string_view raw_name, std::string id, std::optional<std::string> color);
  Status set_default(std::string_view id);
  std::optional<Profile> get(std::string_view id) const;
  Result<Profile> remove(std::string_view id);
  Status rename(std::string_view id, std::string_view raw_name);
  // Pretty-printed, two-space indentation, the four keys always written.
  std::string to_text() const;
  bool operator==(const ProfileFile&) const = default;
};

Result<std::string> clean_name(std::string_view raw);
bool valid_color(std::string_view s);
bool valid_profile_id(std::string_view id);
std::string profile_or_default(const ProfileFile& doc, const std::optional<std::string>& id);

// Writes "profiles.json" in `dir` (owner-only); failures are not reported.
void save_profiles(const std::filesystem::path& dir, const ProfileFile& doc);

// The order of the profile file's writes: an older copy never goes back over a newer change.
using ProfileSaveOrder = SaveOrder<ProfileFile, save_profiles>;

}  // namespace kivo::browser::model
