// What happened to a Gitea pull request (its timeline), its commits, one commit's diff and a
// file's bytes at a commit.
#include <fmt/format.h>

#include "forge/providers/github/github.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

namespace kivo::forge::gitea {

namespace {

using model::PrKey;
using OJson = nlohmann::ordered_json;

// How many leading bytes blob searches for a NUL when it decides between text and binary. A NUL
// past this point does not make a file binary.
constexpr std::size_t kBinaryProbe = 8000;

// Gives no user when the member is absent or null, so callers leave the actor unset rather than
// filling in an empty one.
std::optional<model::User> actor_of(const Json& v, const char* name) {
  if (!v.is_object() || !v.contains(name) || v[name].is_null()) return std::nullopt;
  return user_of(v[name]);
}

}  // namespace

// Maps timeline items in the order given. An item without a string type, or with a type not
// handled below, is dropped, so the result may be shorter than the input.
std::vector<TimelineEvent> map_timeline(const std::vector<Json>& items) {
  std::vector<TimelineEvent> out;
  for (const auto& item : items) {
    if (!item.is_object() || !item.contains("type") || !item["type"].is_string()) continue;
    auto type = item["type"].get<std::string>();
    TimelineEvent e;
    e.id = fmt::format("t{}", num(item, "/id"));
    e.actor = actor_of(item, "user");
    e.at = st(item, "/created_at");
    if (type == "close") e.kind = "closed";
    else if (type == "reopen") e.kind = "reopened";
    else if (type == "merge_pull") e.kind = "merged";
    else if (type == "review_request") e.kind = "reviewRequested";
    else if (type == "review") {
      e.kind = "review";
      auto body = st(item, "/body");
      if (!kivo::text::trim(body).empty()) e.text = body;
    } else if (type == "pull_push") {
      // A push carries its details as JSON text inside the comment body. Text that does not parse
      // becomes null, fails the object checks below and ends as a plain "commits" event with no
      // count.
      auto push = kivo::json::parse_or_discarded(st(item, "/body"));
      if (push.is_discarded()) push = nullptr;
      bool force = push.is_object() && push.contains("is_force_push") && push["is_force_push"].is_boolean() &&
                   push["is_force_push"].get<bool>();
      const Json* ids = push.is_object() && push.contains("commit_ids") ? &push["commit_ids"] : nullptr;
      if (force) {
        e.kind = "forcePush";
        // For a forced push the ids are read as a pair: ["a1", "b2"] gives before "a1" and after
        // "b2". For an ordinary push the same array is only counted, so three ids give a count of
        // 3.
        if (ids && ids->is_array()) {
          if (ids->size() > 0 && (*ids)[0].is_string()) e.before = (*ids)[0].get<std::string>();
          if (ids->size() > 1 && (*ids)[1].is_string()) e.after = (*ids)[1].get<std::string>();
        }
      } else {
        e.kind = "commits";
        if (ids && ids->is_array()) e.count = ids->size();
      }
    } else {
      continue;
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Splits the message at its first newline: "Fix\n\nWhy" gives the title "Fix" and the trimmed body
// "Why". A message of one line leaves the body unset.
PrCommit map_commit(const Json& v) {
  PrCommit c;
  c.sha = st(v, "/sha");
  auto message = st(v, "/commit/message");
  auto nl = message.find('\n');
  if (nl == std::string::npos) {
    c.title = message;
  } else {
    c.title = message.substr(0, nl);
    c.body = std::string(kivo::text::trim(std::string_view(message).substr(nl + 1)));
  }
  c.author = actor_of(v, "author");
  c.author_name = st(v, "/commit/author/name");
  // The commit's own author date comes first; the top-level created time stands in only when that
  // date is missing.
  c.authored_at = opt(v, "/commit/author/date").value_or(st(v, "/created"));
  return c;
}

FResult<std::vector<TimelineEvent>> Gitea::timeline(const PrKey& key) const {
  auto repo = TRY(repo_url(key));
  auto paged = http->get_paged(fmt::format("{}/issues/{}/timeline?limit=50", repo, key.number), *auth);
  if (!paged) {
    // A timeline that is not found counts as an empty one, so the caller shows no events instead
    // of an error. Every other failure is passed on.
    if (paged.error().kind == ForgeError::Kind::NotFound) return std::vector<TimelineEvent>{};
    return fail_with(std::move(paged).error());
  }
  return map_timeline(paged->items);
}

FResult<std::vector<PrCommit>> Gitea::commits(const PrKey& key) const {
  auto base = TRY(pr_url(key));
  auto paged = TRY(http->get_paged(base + "/commits?limit=50", *auth));
  std::vector<PrCommit> out;
  // Walks the collected items backwards, so the last commit in the answer comes first in the
  // result.
  for (auto it = paged.items.rbegin(); it != paged.items.rend(); ++it) out.push_back(map_commit(*it));
  return out;
}

FResult<std::string> Gitea::commit_diff(const PrKey& key, std::string_view sha) const {
  auto repo = TRY(repo_url(key));
  auto r = TRY(http->get(fmt::format("{}/git/commits/{}.diff", repo, enc(sha)), *auth, {{"accept", "text/plain"}}));
  return std::move(r.text);
}

FResult<Blob> Gitea::blob(const PrKey& key, std::string_view path, std::string_view ref) const {
  auto repo = TRY(repo_url(key));
  auto r = TRY(http->get(fmt::format("{}/raw/{}?ref={}", repo, github::enc_path(path), enc(ref)), *auth,
                         {{"accept", "application/octet-stream"}}));
  Blob b;
  // Uses the raw bytes when the response holds them and its text otherwise. The reference avoids a
  // copy and depends on r staying alive to the end.
  const std::string& bytes = r.bytes ? *r.bytes : r.text;
  b.size = bytes.size();
  b.binary = std::string_view(bytes).substr(0, kBinaryProbe).find('\0') != std::string_view::npos;
  // Text is set only for content judged not binary, and goes through a lossy UTF-8 conversion, so
  // it may differ from the stored bytes. The size is taken from the bytes before conversion.
  if (!b.binary) b.text = kivo::utf8::lossy(bytes);
  return b;
}

}  // namespace kivo::forge::gitea
