#pragma once
// How the Gitea client reads a refused merge. Its other writes go through the shared write
// path (state_hosts::send_write).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "forge/http/http.hpp"
#include "forge/providers/gitea/gitea.hpp"

namespace kivo::forge::gitea {

// The error of a refused merge, or nothing when the answer leaves the outcome open (5xx).
std::optional<ForgeError> merge_error(std::uint16_t status, std::string_view body);

}  // namespace kivo::forge::gitea
