/*
 * Drives each code host's mapping functions with arbitrary bytes and reports the first broken rule
 * as text, or nothing when the input passes. A host's function takes its mode from the first byte,
 * then hands the remaining bytes to read(), so mode() must run first or the selector would end up
 * in the body. The resulting Answer holds the same body in several forms, and the chosen case
 * passes the form its mapper takes. Mapped records then go through row(), record() or records(),
 * which carry the shared checks. A body that is not JSON passes without a check, except in the
 * Azure and bitbucket_dc modes that work on raw bytes. Mappers whose result is cast to void are
 * run just to see that they return.
 */
#pragma once
// One fuzz input through one code host's mapping of its answers into the records the
// interface shows: list rows, conversations, checks, commits, timelines, merge settings and
// patch texts. The first byte picks the mapping; the rest is the answer's body, read the way
// the request path reads it (a JSON value, or a flat table of values). Whatever a host
// answers, every record made of it must write as JSON the interface can read, and a row
// must name the host and account it was asked for.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "forge/http/http.hpp"
#include "forge/model/key.hpp"
#include "forge/model/pr.hpp"
#include "forge/model/thread.hpp"
#include "forge/model/workflow.hpp"
#include "forge/providers/azure/azure.hpp"
#include "forge/providers/bitbucket/bitbucket.hpp"
#include "forge/providers/bitbucket/pulls.hpp"
#include "forge/providers/bitbucket/workflow.hpp"
#include "forge/providers/bitbucket_dc/bitbucket_dc.hpp"
#include "forge/providers/bitbucket_dc/pulls.hpp"
#include "forge/providers/bitbucket_dc/workflow.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/providers/github/comments.hpp"
#include "forge/providers/github/github.hpp"
#include "forge/providers/github/ops.hpp"
#include "forge/providers/github/pulls.hpp"
#include "forge/providers/gitlab/gitlab.hpp"
#include "forge/providers/gitlab/ops.hpp"
#include "forge/providers/gitlab/pulls.hpp"
#include "platform/json/json.hpp"

namespace kivo::fuzz::answers {

// The host and account are handed to the mappers and compared again in row(), so a mapper that
// takes either from the answer instead of its arguments is caught.
inline constexpr std::string_view kHost = "forge.example";
inline constexpr std::string_view kAccount = "acct-1";
// This views a string literal, so its data() ends in a NUL. azure_input relies on that when it
// passes the bare pointer.
inline constexpr std::string_view kLogin = "me";

using Json = nlohmann::json;
using Fault = std::optional<std::string>;

// The answer as the request path reads it: both readings, each when it succeeds.
struct Answer {
  std::optional<Json> json;
  std::optional<kivo::json::Doc> doc;
  // Copies, so the whole value in json stays intact beside them. Empty when the body is not JSON
  // or is [].
  std::vector<Json> elements;  // an array's members, or the one value
  // The first of them, null for an empty array.
  const Json& first() const {
    // Static, so the reference returned for an empty list outlives the call. Otherwise the
    // reference points into elements and holds as long as that vector is unchanged.
    static const Json none;
    return elements.empty() ? none : elements.front();
  }
};

// Builds the forms from one body: [1,2] gives two elements, {} gives one, [] gives none, and null
// gives one element that is null.
inline Answer read(std::string_view body) {
  Answer a;
  forge::http::Response r;
  r.status = 200;
  r.text = std::string(body);
  // The JSON reading comes first because doc() is called on the moved response, which may give up
  // its text.
  if (auto j = r.json()) a.json = std::move(*j);
  if (auto d = std::move(r).doc()) a.doc = std::move(*d);
  if (a.json) {
    if (a.json->is_array()) a.elements.assign(a.json->begin(), a.json->end());
    else a.elements.push_back(*a.json);
  }
  return a;
}

// Whether a record writes as JSON that reads back (to_json reads the written text).
template <typename T>
Fault record(const T& x, std::string_view what) {
  // An exception from the conversion or from dump() becomes the fault's text. One not derived from
  // std::exception is not caught here.
  try {
    (void)forge::model::to_json(x).dump();
  } catch (const std::exception& e) {
    return std::string(what) + " that does not write as JSON: " + e.what();
  }
  return std::nullopt;
}

template <typename T>
Fault records(const std::vector<T>& xs, std::string_view what) {
  // Stops at the first record that fails; an empty list passes.
  for (const auto& x : xs)
    if (auto f = record(x, what)) return f;
  return std::nullopt;
}

// `readable`: the row's key must read back as this very row. GitHub and GitLab keep every row
// their host may name; theirs must only never hold a "." or ".." project segment.
inline Fault row(const std::optional<forge::model::PrSummary>& s, bool readable = true) {
  // No row is a valid outcome, since a mapper may decline an answer.
  if (!s) return std::nullopt;
  if (auto f = record(*s, "a list row")) return f;
  if (s->host != kHost || s->account_id != kAccount)
    return "a list row of another host or account: " + s->host + " " + s->account_id;
  if (!readable) {
    std::string_view p = s->project;
    // Walks the segments between slashes: "a/../b" gives "a", then "..", which is the fault. With
    // no slash left, min() turns npos into the length and the step past it ends the loop. The <=
    // lets an empty project or a trailing slash yield one empty segment, which substr allows at
    // the very end.
    for (std::size_t at = 0; at <= p.size();) {
      auto end = std::min(p.find('/', at), p.size());
      auto segment = p.substr(at, end - at);
      if (segment == "." || segment == "..") return "a list row whose project steers an address: " + s->project;
      at = end + 1;
    }
    return std::nullopt;
  }
  // The row's key is how the interface asks for it again: it must name this very row.
  auto key = forge::model::PrKey::parse(s->key);
  if (!key) return "a list row whose key does not read: " + s->key;
  // Compared field by field, because a key can parse well and still point at another host, project
  // or number.
  if (key->host != s->host || key->project != s->project || key->number != s->number)
    return "a list row whose key names another: " + s->key;
  return std::nullopt;
}

inline Fault threads(const std::vector<forge::model::Thread>& ts) { return records(ts, "a conversation"); }

inline Fault timeline(const std::vector<forge::model::TimelineEvent>& es) { return records(es, "a timeline event"); }

// Takes the view by reference and removes the byte it reads. Empty input gives 0 and stays empty.
// Callers reduce the result by their own number of modes.
inline unsigned mode(std::string_view& data) {
  if (data.empty()) return 0;
  // Through unsigned char, so byte 0xFF is 255 and 255 % 7 gives 3 whether or not plain char is
  // signed.
  unsigned m = static_cast<unsigned char>(data[0]);
  data.remove_prefix(1);
  return m;
}

inline Fault github_input(std::string_view data) {
  namespace gh = forge::github;
  namespace ops = forge::github_ops;
  // A printable seed works too: the character '2' is 50, and 50 % 8 = 2 picks the checks.
  const unsigned m = mode(data) % 8;
  auto a = read(data);
  if (!a.json) return std::nullopt;
  const Json& j = *a.json;
  // Without a flat table this is a default value, so each case tests a.doc before it uses v.
  kivo::json::Value v = a.doc ? a.doc->root() : kivo::json::Value();
  switch (m) {
    case 0:
      if (!a.doc) return std::nullopt;
      if (auto f = row(gh::map_summary(v, kHost, kAccount), false)) return f;
      (void)gh::map_auto_merge(v);
      return std::nullopt;
    case 1:
      if (!a.doc) return std::nullopt;
      // A lone comment is placed in an otherwise blank thread so that the thread's JSON writer
      // covers it.
      return record(forge::model::Thread{"t1", {}, {}, {}, {}, false, false, {gh::thread_comment(v)}}, "a comment");
    case 2:
      if (!a.doc) return std::nullopt;
      return record(ops::map_checks(kHost, v), "a checks result");
    case 3:
      // The settings are mapped from both readings of the body, and the flat one also takes the
      // auto-merge step before it is written.
      if (auto f = record(ops::map_merge_info(j), "merge settings")) return f;
      if (a.doc) return record(ops::with_auto_merge(ops::map_merge_info(v), v), "merge settings");
      return std::nullopt;
    case 4:
      return timeline(ops::map_timeline(j));
    case 5:
      return record(ops::map_commit(j), "a commit");
    // The patches are assembled once without a path and once for a single path.
    case 6: {
      (void)gh::assemble_patches(j, std::nullopt);
      (void)gh::assemble_patches(j, std::string("src/a.txt"));
      (void)gh::viewed_aliases(j, {"a", "b", "c"});
      return std::nullopt;
    }
    default:
      (void)gh::gql_error(j);
      if (a.doc) (void)gh::gql_error(v);
      return std::nullopt;
  }
}

inline Fault gitlab_input(std::string_view data) {
  namespace gl = forge::gitlab;
  namespace ops = forge::gitlab_ops;
  const unsigned m = mode(data) % 7;
  auto a = read(data);
  if (!a.json) return std::nullopt;
  const Json& j = *a.json;
  const Json& first = a.first();
  // Some mappers take two answers. The array [x,y] supplies both; with fewer than two members the
  // first serves twice, and for [] both are null.
  const Json& second = a.elements.size() > 1 ? a.elements[1] : first;
  switch (m) {
    case 0:
      if (auto f = row(gl::map_summary(j, kHost, kAccount), false)) return f;
      (void)gl::map_auto_merge(j);
      (void)gl::detail_users(&j);
      (void)gl::labels_of(&j);
      return records(gl::users_of(&j), "a user");
    case 1:
      return record(ops::map_merge_info(first, second), "merge settings");
    case 2:
      return record(ops::map_checks(kHost, first, second), "a checks result");
    case 3:
      if (auto f = record(ops::map_commit(j), "a commit")) return f;
      return timeline(ops::map_timeline(j));
    case 4: {
      if (!a.doc) return std::nullopt;
      // Filled with one entry per array member, or with the root itself when it is no array. The
      // entries come from a.doc, which is declared earlier and so outlives them.
      std::vector<gl::View> entries;
      auto root = a.doc->root();
      if (root.is_array())
        for (auto e : root.elements()) entries.push_back(e);
      else entries.push_back(root);
      (void)gl::assemble_diffs(entries, std::nullopt);
      (void)gl::assemble_diffs(entries, std::string("src/a.txt"));
      return std::nullopt;
    }
    case 5:
      (void)gl::position_fields(&j);
      (void)gl::summary_draft(a.elements, 3, {"summary"});
      (void)gl::draft_floor(a.elements);
      (void)gl::draft_exists(a.elements, 7);
      (void)gl::posted_ref(j);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

inline Fault gitea_input(std::string_view data) {
  namespace gt = forge::gitea;
  const unsigned m = mode(data) % 6;
  auto a = read(data);
  if (!a.json) return std::nullopt;
  const Json& j = *a.json;
  switch (m) {
    case 0:
      // The same body is tried as a pull request and as an issue. Both rows must have a key that
      // reads back.
      if (auto f = row(gt::map_pull(j, kHost, kAccount))) return f;
      if (auto f = row(gt::map_issue(j, kHost, kAccount))) return f;
      (void)gt::head_branch(j);
      return std::nullopt;
    case 1: {
      // The first member stands for the single record and also remains in the list passed beside
      // it.
      auto [reviewers, decision] = gt::reviewers_of(a.first(), a.elements);
      (void)reviewers;
      (void)decision;
      return std::nullopt;
    }
    case 2: {
      // [reviews, [[review id, [comments…]]…], issue comments, diff text]
      std::vector<Json> reviews, issue_comments;
      std::vector<std::pair<std::uint64_t, std::vector<Json>>> comments;
      std::optional<std::string> diff;
      // A part that is missing or of the wrong type stays empty instead of rejecting the input.
      // For example, [[],[[5,[{}]]],[],"x"] gives no reviews, one comment under review 5, no issue
      // comments and the diff "x".
      if (j.is_array()) {
        if (j.size() > 0 && j[0].is_array()) reviews.assign(j[0].begin(), j[0].end());
        // The type tests guard the get() below them: [-1,[]] is skipped because its id is not
        // unsigned, and a pair with a third member is skipped too.
        if (j.size() > 1 && j[1].is_array())
          for (const auto& p : j[1])
            if (p.is_array() && p.size() == 2 && p[0].is_number_unsigned() && p[1].is_array())
              comments.emplace_back(p[0].get<std::uint64_t>(), std::vector<Json>(p[1].begin(), p[1].end()));
        if (j.size() > 2 && j[2].is_array()) issue_comments.assign(j[2].begin(), j[2].end());
        // Any other fourth member leaves diff unset, which differs from an empty diff.
        if (j.size() > 3 && j[3].is_string()) diff = j[3].get<std::string>();
      }
      return threads(gt::build_threads(reviews, comments, issue_comments, diff, kLogin));
    }
    case 3:
      return record(gt::map_checks(kHost, "0123456789abcdef0123456789abcdef01234567", j), "a checks result");
    case 4:
      if (auto f = record(gt::map_commit(j), "a commit")) return f;
      return timeline(gt::map_timeline(a.elements));
    default:
      // get_ref throws on a value of another type, so the string test must come first.
      if (j.is_string()) (void)gt::files_from_diff(j.get_ref<const std::string&>());
      return std::nullopt;
  }
}

inline Fault azure_input(std::string_view data) {
  namespace az = forge::azure;
  const unsigned m = mode(data) % 6;
  const az::Me me{"11111111-2222-3333-4444-555555555555", kLogin.data(), "Me"};
  // Handled before read(), because these bytes need not be JSON.
  if (m == 5) {
    // The answer read as the client reads every body, a sign-in page included.
    (void)az::parse(data);
    if (auto d = az::read_answer(std::string(data))) {
      auto root = d->root();
      return threads(az::build_threads(root["value"], me, 2));
    }
    return std::nullopt;
  }
  auto a = read(data);
  if (!a.json) return std::nullopt;
  const Json& j = *a.json;
  switch (m) {
    case 0:
      if (auto f = row(az::map_summary(j, kHost, "https://dev.azure.com/org", kAccount, me))) return f;
      (void)az::my_vote(j, me.id);
      return std::nullopt;
    case 1:
      if (!a.doc) return std::nullopt;
      // The same threads are built without and with the login argument, and both results must
      // write.
      if (auto f = threads(az::build_threads(a.doc->root(), me, 3))) return f;
      return threads(az::build_threads(a.doc->root(), me, 3, kLogin));
    case 2:
      (void)az::latest_iteration(a.elements);
      (void)az::activity(a.first(), a.elements, a.elements);
      return timeline(az::map_timeline(a.first(), a.elements, me));
    case 3:
      (void)az::map_changes(a.elements);
      return record(az::map_commit(j), "a commit");
    default:
      return record(az::map_checks(kHost, "0123456789abcdef0123456789abcdef01234567", a.elements, a.elements),
                    "a checks result");
  }
}

inline Fault bitbucket_input(std::string_view data) {
  namespace bb = forge::bitbucket;
  const unsigned m = mode(data) % 4;
  auto a = read(data);
  if (!a.json) return std::nullopt;
  const Json& j = *a.json;
  const bb::Me me{"{11111111-2222-3333-4444-555555555555}", std::string(kLogin)};
  switch (m) {
    case 0:
      // The viewer is passed as a pointer that may be null; rows made with and without it meet the
      // same checks.
      if (auto f = row(bb::map_summary(j, kHost, kAccount, &me))) return f;
      return row(bb::map_summary(j, kHost, kAccount, nullptr));
    case 1:
      return threads(bb::build_threads(a.elements, me, kLogin));
    case 2:
      if (auto f = record(bb::map_checks(kHost, "0123456789ab", a.elements), "a checks result")) return f;
      return record(bb::map_commit(j, &me), "a commit");
    default:
      return timeline(bb::map_activity(a.elements, &me));
  }
}

inline Fault bitbucket_dc_input(std::string_view data) {
  namespace dc = forge::bitbucket_dc;
  const unsigned m = mode(data) % 5;
  // Also ahead of read(), so text that is not JSON reaches these two functions.
  if (m == 4) {
    // Raw page text: the hint of the next activity page and a created comment's id.
    (void)dc::guess_next_page(data, "https://forge.example/rest/api/1.0/projects/P/repos/r/pull-requests/7/activities?limit=50");
    (void)dc::comment_id(data);
    return std::nullopt;
  }
  auto a = read(data);
  if (!a.json) return std::nullopt;
  const Json& j = *a.json;
  switch (m) {
    case 0:
      // The body is mapped from the JSON value and again from the flat table, each row being
      // checked on its own.
      if (auto f = row(dc::map_summary(j, kHost, kAccount))) return f;
      if (a.doc) return row(dc::map_summary(a.doc->root(), kHost, kAccount));
      return std::nullopt;
    case 1: {
      if (!a.doc) return std::nullopt;
      std::vector<kivo::json::Value> activities;
      auto root = a.doc->root();
      // Accepts a bare array or a page object with its list under "values". Anything else leaves
      // activities empty, and the threads are still built from that empty list.
      auto values = root.is_array() ? root : root["values"];
      if (values.is_array())
        for (auto e : values.elements()) activities.push_back(e);
      if (auto f = threads(dc::build_threads(activities, kLogin))) return f;
      return threads(dc::build_threads(activities, kLogin, true));
    }
    case 2:
      if (auto f = record(dc::map_checks(kHost, "0123456789ab", a.elements), "a checks result")) return f;
      return record(dc::map_commit(j), "a commit");
    default:
      return timeline(dc::map_activity(a.elements));
  }
}

}  // namespace kivo::fuzz::answers
