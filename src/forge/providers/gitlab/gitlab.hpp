#pragma once
// The GitLab client: one account's view of the shared request path. Merge requests are
// addressed by their project's full path (group/subgroup/name), sent as one encoded URL
// segment, and their iid. The readers below turn GitLab's REST answers into the
// provider-neutral model; they read only what they are given and never fail.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "forge/http/http.hpp"
#include "forge/model/key.hpp"
#include "forge/model/pr.hpp"
#include "forge/model/review.hpp"
#include "forge/providers/common.hpp"
#include "platform/json/view.hpp"

namespace kivo::forge::gitlab {

using Json = nlohmann::json;
using View = kivo::json::Value;

struct GitLab {
  http::Http* http = nullptr;
  const http::Auth* auth = nullptr;
  std::string_view host;
  std::string_view id;

  // "{api}/projects/{project}" and "{api}/projects/{project}/merge_requests/{iid}".
  FResult<std::string> project_url(const model::PrKey& key) const;
  FResult<std::string> mr_url(const model::PrKey& key) const;
  // "{api}" itself ("https://{host}/api/v4", http for a loopback host).
  FResult<std::string> api() const;
  // One POST of {"query", "variables"} to "{web}/api/graphql"; the answer's "/data/{path}"
  // (null when absent). The answer's errors, and the errors of that field itself (how
  // mutations refuse), fail with Bad and their messages joined by "; ".
  FResult<Json> gl_gql(std::string_view query, const Json& variables, std::string_view path) const;
  // One write (POST, PUT or DELETE) with an optional JSON body; the answer as JSON.
  FResult<Json> write(std::string_view method, std::string_view url, const std::optional<Json>& body) const;
};

// The path-segment encoding: letters, digits, "*-._" stay, a space is "%20", every other
// byte "%XX" (so "/" becomes "%2F").
using common::enc;

// The string at a JSON pointer, else "".
std::string st(const Json& v, std::string_view pointer);
// The string at a pointer, else nothing.
std::optional<std::string> opt_st(const Json& v, std::string_view pointer);
// The non-negative integer at a pointer, else nothing.
std::optional<std::uint64_t> opt_num(const Json& v, std::string_view pointer);
// The member `name` of an object is the boolean true.
bool is_true(const Json& v, std::string_view name);

// "username" (else "ghost") and "avatar_url" when strings.
model::User user_of(const Json& v);
// (draft?, number) of "123", "+7" or "draft:12"; Bad "invalid comment id" otherwise.
FResult<std::pair<bool, std::uint64_t>> note_id(std::string_view text);
// The id when it is exactly 40 hexadecimal digits; Bad "invalid thread id" otherwise.
FResult<std::string> discussion_id(std::string_view text);
// (added, removed) lines of a unified diff: "+"/"-" lines but not "+++"/"---" ones.
std::pair<std::uint64_t, std::uint64_t> count_lines(std::string_view diff);

// A merge request as a list row; nothing when its project or iid cannot be read.
std::optional<model::PrSummary> map_summary(const Json& mr, std::string_view host, std::string_view account_id);
// Set only while the merge request waits for its pipeline to merge.
std::optional<model::AutoMergeInfo> map_auto_merge(const Json& mr);
// Every element through user_of; none when not an array.
std::vector<model::User> users_of(const Json* list);
// The "user" of each element that is an object with one (approvals' "approved_by").
std::vector<model::User> detail_users(const Json* list);
// Each string element as a label without colour.
std::vector<model::PrLabel> labels_of(const Json* list);

// The commits a GitLab diff is anchored to ("diff_refs").
struct DiffRefs {
  std::string head;
  std::string base;
  std::optional<std::string> start;
};
// The note "position" of a line comment; Bad for a whole-file comment, which GitLab lacks.
FResult<Json> position(const model::Anchor& anchor, const DiffRefs& refs);
// One end of a "line_range": its line code is sha1(path)_old_new.
Json range_end(std::string_view path, const model::LinePos& pos);
struct PositionFields {
  std::optional<std::uint64_t> line;
  std::optional<std::string> path;
  std::optional<std::string> side;
  std::optional<std::uint64_t> start_line;
};
// Where a discussion or draft note sits, read back from its position (null: nowhere).
PositionFields position_fields(const Json* position);

// The entries of a merge request's "diffs" as one git patch text; with a path, only the
// entries whose "new_path" is that path.
std::string assemble_diffs(const std::vector<View>& entries, const std::optional<std::string>& path);

}  // namespace kivo::forge::gitlab
