/*
 * Talks to GitLab over REST and GraphQL, and translates between its JSON and the provider-neutral
 * model. The client's methods build addresses from a key and send requests through the borrowed
 * http and auth pointers, which must be set before a request is made. The free functions hold no
 * state: some read merge requests, users and positions into the model, others check ids or build
 * the position of a new comment. Changed files take a separate path, in which the JSON entries are
 * rewritten as one git patch text.
 */
#include "forge/providers/gitlab/gitlab.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/linediff/linediff.hpp"
#include "platform/crypto/hash.hpp"
#include "platform/url/url.hpp"

namespace kivo::forge::gitlab {

namespace {

using common::at;

// Gives null for a missing member and for a value that is not an object, so lookups can be chained
// without type checks. A member holding JSON null still gives a pointer. The pointer refers into v
// and lasts no longer than it.
const Json* member(const Json& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(std::string(name));
  return it == v.end() ? nullptr : &*it;
}

// The error messages of an "errors" member joined by "; "; nothing when there are none.
std::optional<std::string> joined_errors(const Json& holder) {
  // Accepts both shapes that gl_gql meets: objects with a "message", and bare strings. The list
  // [{"message": "a"}, "b", {}] gives "a; b; error".
  const Json* errors = member(holder, "errors");
  if (!errors || !errors->is_array() || errors->empty()) return std::nullopt;
  std::string text;
  bool first = true;
  for (const auto& e : *errors) {
    if (!first) text += "; ";
    first = false;
    if (e.is_string()) text += e.get<std::string>();
    else if (const Json* m = member(e, "message"); m && m->is_string()) text += m->get<std::string>();
    else text += "error";
  }
  return text;
}

std::optional<std::uint64_t> unsigned_text(std::string_view s) {
  // from_chars does not take a leading plus, so one is removed first.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The end check refuses trailing text such as "12a", and the error code refuses numbers beyond
  // 64 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Prefers the full reference: "group/sub/name!12" gives "group/sub/name", cut at the last "!".
// Otherwise the project is the path of the web address before "/-/merge_requests/", without its
// outer slashes.
std::optional<std::string> project_of(const Json& mr) {
  if (auto full = opt_st(mr, "/references/full"); full && full->find('!') != std::string::npos)
    return full->substr(0, full->rfind('!'));
  auto web = opt_st(mr, "/web_url");
  if (!web) return std::nullopt;
  auto cut = web->find("/-/merge_requests/");
  if (cut == std::string::npos) return std::nullopt;
  auto url = kivo::url::parse(web->substr(0, cut));
  if (!url) return std::nullopt;
  std::string path = url->pathname();
  std::string project(trim_slashes(path));
  if (project.empty()) return std::nullopt;
  return project;
}

}  // namespace


FResult<std::string> GitLab::api() const { return accounts::api_base(model::ForgeKind::GitLab, host); }

FResult<std::string> GitLab::project_url(const model::PrKey& key) const {
  auto base = TRY(api());
  return fmt::format("{}/projects/{}", base, enc(key.project));
}

FResult<std::string> GitLab::mr_url(const model::PrKey& key) const {
  auto base = TRY(api());
  return fmt::format("{}/projects/{}/merge_requests/{}", base, enc(key.project), key.number);
}

// Errors are looked for twice because GraphQL can succeed as a whole while the mutation's own
// field lists its refusals. A missing field is not a failure: the result stays null, and
// joined_errors finds nothing in it.
FResult<Json> GitLab::gl_gql(std::string_view query, const Json& variables, std::string_view path) const {
  Json body = {{"query", std::string(query)}, {"variables", variables}};
  auto answer = TRY(http->post_json(accounts::web_base(host) + "/api/graphql", *auth, body));
  if (auto errors = joined_errors(answer)) return fail_with(ForgeError::bad(std::move(*errors)));
  Json result = nullptr;
  if (const Json* data = member(answer, "data"))
    if (const Json* field = member(*data, path)) result = *field;
  if (auto errors = joined_errors(result)) return fail_with(ForgeError::bad(std::move(*errors)));
  return result;
}

FResult<Json> GitLab::write(std::string_view method, std::string_view url, const std::optional<Json>& body) const {
  return http->request_json(method, url, *auth, body);
}

std::string st(const Json& v, std::string_view pointer) { return opt_st(v, pointer).value_or(std::string()); }

std::optional<std::string> opt_st(const Json& v, std::string_view pointer) { return common::text_at(v, pointer); }

std::optional<std::uint64_t> opt_num(const Json& v, std::string_view pointer) { return common::count_at(v, pointer); }

bool is_true(const Json& v, std::string_view name) {
  const Json* x = member(v, name);
  return x && x->is_boolean() && x->get<bool>();
}

// A null user, or one without a name, becomes "ghost", so callers that want "nobody" must test for
// null before calling.
model::User user_of(const Json& v) {
  model::User u;
  const Json* name = member(v, "username");
  u.login = name && name->is_string() ? name->get<std::string>() : "ghost";
  u.avatar_url = opt_st(v, "/avatar_url");
  return u;
}

FResult<std::pair<bool, std::uint64_t>> note_id(std::string_view text) {
  bool draft = false;
  // The prefix is six characters long. A bare "draft:" passes this test, leaves an empty number
  // and is refused below.
  if (text.size() > 5 && text.starts_with("draft:")) {
    draft = true;
    text.remove_prefix(6);
  }
  auto n = unsigned_text(text);
  if (!n) return fail_with(ForgeError::bad("invalid comment id"));
  return std::pair{draft, *n};
}

FResult<std::string> discussion_id(std::string_view text) {
  // Both the length and the digits must hold; the id is returned with its letter case unchanged.
  bool ok = text.size() == 40;
  for (char c : text) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  if (!ok) return fail_with(ForgeError::bad("invalid thread id"));
  return std::string(text);
}

// For "@@ -1 +1,2 @@\n-a\n+b\n+c" the result is (2, 1). The last line counts even without a line
// feed, because a failed find takes the whole remainder.
std::pair<std::uint64_t, std::uint64_t> count_lines(std::string_view diff) {
  std::uint64_t added = 0, removed = 0;
  while (!diff.empty()) {
    auto end = diff.find('\n');
    std::string_view line = diff.substr(0, end);
    diff.remove_prefix(end == std::string_view::npos ? diff.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('+') && !line.starts_with("+++")) ++added;
    else if (line.starts_with('-') && !line.starts_with("---")) ++removed;
  }
  return {added, removed};
}

std::optional<model::PrSummary> map_summary(const Json& mr, std::string_view host, std::string_view account_id) {
  auto project = project_of(mr);
  if (!project) return std::nullopt;
  auto iid = opt_num(mr, "/iid");
  if (!iid) return std::nullopt;
  // A row whose project holds a "." or ".." segment is no row: its text would steer the
  // addresses built from it elsewhere on the host.
  std::string_view named = *project;
  // Unlike a GitHub project, the path may have many segments, since groups nest. "a/../b" is
  // refused at its second segment.
  for (std::size_t at = 0; at <= named.size();) {
    auto end = std::min(named.find('/', at), named.size());
    auto segment = named.substr(at, end - at);
    if (segment == "." || segment == "..") return std::nullopt;
    at = end + 1;
  }
  model::PrSummary s;
  s.key = fmt::format("{}/{}#{}", host, *project, *iid);
  s.account_id = std::string(account_id);
  s.host = std::string(host);
  s.project = *project;
  s.number = *iid;
  s.title = st(mr, "/title");
  s.url = st(mr, "/web_url");
  if (const Json* author = member(mr, "author")) s.author = user_of(*author);
  const Json* draft = member(mr, "draft");
  s.draft = draft && draft->is_boolean() && draft->get<bool>();
  auto state = st(mr, "/state");
  s.state = state == "merged" ? "merged" : state == "closed" ? "closed" : "open";
  s.updated_at = st(mr, "/updated_at");
  s.created_at = st(mr, "/created_at");
  auto detailed = st(mr, "/detailed_merge_status");
  // These two merge statuses are the ones that tell something about reviews; under another status
  // the decision stays unset.
  if (detailed == "not_approved") s.review_decision = "reviewRequired";
  else if (detailed == "requested_changes") s.review_decision = "changesRequested";
  auto pipeline = st(mr, "/head_pipeline/status");
  // A status not listed, such as "canceled" or "skipped", gives "none", the same as having no
  // pipeline.
  if (pipeline == "success") s.checks = "success";
  else if (pipeline == "failed") s.checks = "failure";
  else if (pipeline == "running" || pipeline == "pending" || pipeline == "created" || pipeline == "preparing" ||
           pipeline == "scheduled" || pipeline == "waiting_for_resource")
    s.checks = "pending";
  else s.checks = "none";
  s.comments = opt_num(mr, "/user_notes_count").value_or(0);
  s.head_ref = st(mr, "/source_branch");
  s.base_ref = st(mr, "/target_branch");
  if (auto sha = opt_st(mr, "/sha"); sha && !sha->empty()) s.head_sha = sha;
  return s;
}

// Without the squash flag the method keeps the model's default, and the time is left unset.
std::optional<model::AutoMergeInfo> map_auto_merge(const Json& mr) {
  if (!is_true(mr, "merge_when_pipeline_succeeds")) return std::nullopt;
  model::AutoMergeInfo info;
  if (is_true(mr, "squash")) info.method = "squash";
  // The null test keeps user_of from naming "ghost" as the one who set the merge.
  if (const Json* by = member(mr, "merge_user"); by && !by->is_null()) info.by = user_of(*by);
  return info;
}

// A null pointer is accepted, so the result of a member lookup can be passed in directly.
std::vector<model::User> users_of(const Json* list) {
  std::vector<model::User> out;
  if (list && list->is_array())
    for (const auto& e : *list) out.push_back(user_of(e));
  return out;
}

std::vector<model::User> detail_users(const Json* list) {
  std::vector<model::User> out;
  if (list && list->is_array())
    for (const auto& e : *list)
      if (const Json* u = member(e, "user")) out.push_back(user_of(*u));
  return out;
}

std::vector<model::PrLabel> labels_of(const Json* list) {
  std::vector<model::PrLabel> out;
  if (list && list->is_array())
    for (const auto& e : *list)
      if (e.is_string()) out.push_back({e.get<std::string>(), std::nullopt});
  return out;
}

// Line numbers follow the kind of line: an added line sends new_line, a deleted one old_line, and
// a context line both, as GitLab expects. A context line at old 10 and new 12 sends both numbers.
// A missing start commit falls back to the base, and a missing old path to the current one.
FResult<Json> position(const model::Anchor& anchor, const DiffRefs& refs) {
  const auto* line = std::get_if<model::LineAnchor>(&anchor);
  if (!line) return fail_with(ForgeError::bad("file comments are not supported by this code host"));
  Json p = {{"position_type", "text"},
            {"base_sha", refs.base},
            {"start_sha", refs.start.value_or(refs.base)},
            {"head_sha", refs.head},
            {"old_path", line->old_path.value_or(line->path)},
            {"new_path", line->path}};
  if (line->end.type != model::LineType::Add) p["old_line"] = line->end.old_line;
  if (line->end.type != model::LineType::Del) p["new_line"] = line->end.new_line;
  // For a comment over several lines, the position's own line is the end of the range, so
  // line->end is used in both places.
  if (line->start)
    p["line_range"] = {{"start", range_end(line->path, *line->start)}, {"end", range_end(line->path, line->end)}};
  return p;
}

Json range_end(std::string_view path, const model::LinePos& pos) {
  // The line code holds both numbers whatever the type, so pos needs both set. An added line at
  // old 10, new 12 ends in "_10_12", has type "new", old_line null and new_line 12. A context line
  // has type "old" and keeps both numbers.
  Json e = {{"line_code", fmt::format("{}_{}_{}", crypto::sha1_hex(path), pos.old_line, pos.new_line)},
            {"type", pos.type == model::LineType::Add ? "new" : "old"}};
  e["old_line"] = pos.type == model::LineType::Add ? Json(nullptr) : Json(pos.old_line);
  e["new_line"] = pos.type == model::LineType::Del ? Json(nullptr) : Json(pos.new_line);
  return e;
}

// A new line number decides for the right side, so context lines, which have both numbers, land
// there. With only an old number the side is left. The path and the start of the range are then
// read from the same side.
PositionFields position_fields(const Json* position) {
  PositionFields f;
  if (!position || position->is_null()) return f;
  const char* path = "/old_path";
  const char* start = "/line_range/start/old_line";
  if (auto n = opt_num(*position, "/new_line")) {
    f.line = n;
    f.side = "right";
    path = "/new_path";
    start = "/line_range/start/new_line";
  } else {
    f.line = opt_num(*position, "/old_line");
    f.side = "left";
  }
  f.path = opt_st(*position, path);
  if (auto s = opt_num(*position, start); s && (!f.line || *s != *f.line)) f.start_line = s;
  return f;
}

std::string assemble_diffs(const std::vector<View>& entries, const std::optional<std::string>& path) {
  std::string out;
  // The patch is about as long as the entries' own text: one allocation for the whole.
  if (!path) {
    std::size_t want = 0;
    for (View e : entries) want += e.raw().size();
    out.reserve(want);
  }
  for (View e : entries) {
    // An element that is not an object is replaced by an empty value, so the lookups below find
    // nothing in it.
    if (!e.is_object()) e = View();
    auto new_path = e["new_path"].string().value_or(std::string());
    if (path && new_path != *path) continue;
    auto old_path = e["old_path"].string().value_or(std::string());
    // At most one of the three flags ends up true, with added ahead of deleted and deleted ahead
    // of renamed, so an entry gets one kind of header line.
    bool added = e["new_file"].is_true(), deleted = !added && e["deleted_file"].is_true();
    bool renamed = !added && !deleted && e["renamed_file"].is_true();
    // The host's names and modes are outside input: a name is quoted as git quotes it and a
    // mode is digits, so that neither can start a line of the patch.
    auto mode = [&](const char* name) {
      auto m = e[name].string().value_or("100644");
      // One to seven octal digits are accepted: "100755" is kept, while "10075x" or an empty mode
      // becomes "100644".
      bool digits = !m.empty() && m.size() <= 7 && m.find_first_not_of("01234567") == std::string::npos;
      return digits ? m : std::string("100644");
    };
    const auto a = linediff::git_path("a/", old_path), b = linediff::git_path("b/", new_path);
    out += "diff --git " + a + " " + b + "\n";
    if (added) out += fmt::format("new file mode {}\n", mode("b_mode"));
    else if (deleted) out += fmt::format("deleted file mode {}\n", mode("a_mode"));
    else if (renamed) out += fmt::format("rename from {}\nrename to {}\n", linediff::git_path("", old_path), linediff::git_path("", new_path));
    auto text = e["diff"].string().value_or(std::string());
    // With no diff text, as for a pure rename, the entry consists of its header lines alone.
    if (text.empty()) continue;
    if (text.starts_with("Binary files")) {
      // The line is written anew with the quoted names instead of copying the host's text.
      out += fmt::format("Binary files {} and {} differ\n", a, b);
      continue;
    }
    // Git marks the missing side of an added or deleted file with /dev/null.
    if (added) out += "--- /dev/null\n";
    else out += "--- " + a + "\n";
    if (deleted) out += "+++ /dev/null\n";
    else out += "+++ " + b + "\n";
    out += text;
    // Without this line feed the next entry's "diff --git" would run on from the last line of this
    // one.
    if (!text.ends_with('\n')) out += '\n';
  }
  return out;
}

}  // namespace kivo::forge::gitlab
