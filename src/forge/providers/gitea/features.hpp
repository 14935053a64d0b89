#pragma once
// What a Gitea or Forgejo server offers beyond the common API, learnt from its own API
// description and kept on the account as feature words: "resolve" (resolving review
// conversations), "replies" (direct replies to review comments) and "multiline" (review
// comments over several lines). Read when an account is added or checked, and again when a
// request that needed a word is refused as not found.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "forge/http/http.hpp"
#include "forge/model/account.hpp"

namespace kivo::forge::gitea_features {

inline constexpr std::size_t kMaxDocument = 4 * 1024 * 1024;

// One anonymous GET of "{web base}/swagger.v1.json" (10 s, 4 MiB): the words it offers; a
// server without the document (404, 410) or with one that is not JSON offers none.
FResult<std::vector<std::string>> detect(http::Http& client, std::string_view host);
std::vector<std::string> from_swagger(const nlohmann::json& document);
bool has(const std::vector<std::string>& features, std::string_view word);

// After `error` refused a request that needed `word`: when the server no longer offers it,
// the stored account loses the word (re-read and rewritten under the accounts lock, so a
// newer record is never overwritten) and the user is asked to reload; otherwise `error`.
ForgeError on_not_found(ForgeError error, http::Http& client, const std::filesystem::path& config,
                        const model::ForgeAccount& account, std::string_view word);

}  // namespace kivo::forge::gitea_features
