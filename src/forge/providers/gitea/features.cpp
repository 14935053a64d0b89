/*
 * Learns from a server's API description which optional features it offers, and withdraws them
 * from the account when they disappear. detect fetches the description and from_swagger turns it
 * into words without any request of its own. on_not_found closes the loop: a refused request that
 * relied on a word leads to a second detect, and only a confirmed loss changes the stored account.
 */
#include "forge/providers/gitea/features.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "forge/accounts/accounts.hpp"
#include "forge/accounts/host.hpp"
#include "platform/json/json.hpp"

namespace kivo::forge::gitea_features {

namespace {

using Json = nlohmann::json;

// These three are looked up as literal keys of the document's "paths" object, so the placeholders
// must be spelled exactly as the server writes them.
constexpr std::string_view kResolve = "/repos/{owner}/{repo}/pulls/comments/{id}/resolve";
constexpr std::string_view kUnresolve = "/repos/{owner}/{repo}/pulls/comments/{id}/unresolve";
constexpr std::string_view kReplies = "/repos/{owner}/{repo}/pulls/{index}/comments/{id}/replies";

bool posts(const Json& paths, std::string_view path) {
  auto it = paths.find(std::string(path));
  return it != paths.end() && it->is_object() && it->contains("post");
}

}  // namespace

std::vector<std::string> from_swagger(const Json& document) {
  std::vector<std::string> out;
  if (document.is_object()) {
    auto paths = document.find("paths");
    if (paths != document.end() && paths->is_object()) {
      // Both addresses are required because Gitea::resolve uses one or the other under this single
      // word.
      if (posts(*paths, kResolve) && posts(*paths, kUnresolve)) out.emplace_back("resolve");
      if (posts(*paths, kReplies)) out.emplace_back("replies");
    }
    // A pointer with any step missing simply yields false, so documents without these definitions
    // need no check of their own.
    if (document.contains(Json::json_pointer("/definitions/CreatePullReviewComment/properties/extra_lines_count")))
      out.emplace_back("multiline");
  }
  return out;
}

FResult<std::vector<std::string>> detect(http::Http& client, std::string_view host) {
  auto url = accounts::web_base(host) + "/swagger.v1.json";
  auto r = TRY(client.send_core(kMaxDocument, std::chrono::seconds(10), std::nullopt, "GET", url, {}, nullptr));
  // The size is judged before the status: an oversized answer tells nothing of the server,
  // not even that it has no document, so the features already known are kept.
  if (r.over_cap || (r.bytes && r.bytes->size() > kMaxDocument))
    return fail_with(ForgeError::bad("the server's answer is too large"));
  if (r.status >= 200 && r.status < 300) {
    const std::string& body = r.bytes ? *r.bytes : r.text;
    auto doc = kivo::json::parse_or_discarded(body);
    if (doc.is_discarded()) return std::vector<std::string>{};
    return from_swagger(doc);
  }
  if (r.status == 404 || r.status == 410) return std::vector<std::string>{};
  return fail_with(http::status_error(r.status, r.headers, r.text));
}

bool has(const std::vector<std::string>& features, std::string_view word) {
  return std::find(features.begin(), features.end(), word) != features.end();
}

ForgeError on_not_found(ForgeError error, http::Http& client, const std::filesystem::path& config,
                        const model::ForgeAccount& account, std::string_view word) {
  // Detection costs a request, so it runs only for a not-found error on an account that was
  // believed to have the word.
  if (account.kind != model::ForgeKind::Gitea || error.kind != ForgeError::Kind::NotFound || !has(account.features, word))
    return error;
  auto now = detect(client, account.host);
  // A failed detection proves nothing, and a word still offered means that something else was not
  // found; both keep the caller's error.
  if (!now || has(*now, word)) return error;
  {
    accounts::Accounts store(config);
    // Taken only after detect has finished, so other users of the accounts do not wait on the
    // network.
    std::lock_guard lock(accounts::LOCK);
    if (auto list = store.load()) {
      for (auto& a : *list)
        if (a.id == account.id) {
          // The whole set is replaced, so other words gained or lost since the last detection are
          // updated too.
          a.features = *now;
          (void)store.save(*list);
          break;
        }
    }
  }
  return ForgeError::bad("this isn't available on this server any more; reload the pull request");
}

}  // namespace kivo::forge::gitea_features
