#pragma once
// Edits of a user's JSON configuration made in its text: one member of one object is put in,
// replaced or taken out, and every other byte of the file stays as the user wrote it (their
// layout, their comments' absence, numbers no double could hold).
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivo::agents::json_edit {

// `text` with `entry` as the member "kivo" of the top-level object's member `container` (made
// when missing); nothing when the text is no JSON object whose `container` is an object.
std::optional<std::string> put_kivo(std::string_view text, std::string_view container, const nlohmann::json& entry);
// `text` without that member, and without `container` when nothing else was in it; nothing
// when there is no such member.
std::optional<std::string> drop_kivo(std::string_view text, std::string_view container);

}  // namespace kivo::agents::json_edit
