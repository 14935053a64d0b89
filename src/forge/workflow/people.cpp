/*
 * Changes the reviewers and assignees of a pull request, suggests people for both roles and asks a
 * reviewer again. Each command reads its arguments, resolves a context for the key, runs a flow
 * and passes the outcome through noted, which turns a forge error into the text the caller gets. A
 * change holds the in-flight slot of its pull request while it reads the detail, sends an adding
 * and a removing half to the host and reads the detail again. That second read decides success,
 * and the answers to the two halves mostly serve to word a failure. Suggestions come from a timed
 * cache or from the host and go through filter_people either way.
 */
#include "forge/workflow/people.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/dispatch/provider.hpp"
#include "forge/dispatch/workflow.hpp"
#include "forge/pr/context.hpp"
#include "forge/providers/bitbucket_dc/pulls.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/providers/github/github.hpp"
#include "forge/providers/gitlab/gitlab.hpp"
#include "forge/state.hpp"
#include "forge/state_hosts/state_hosts.hpp"
#include "platform/glib.hpp"
#include "platform/shell/args.hpp"
#include "platform/text.hpp"

namespace kivo::forge::state {

namespace {

using Invocation = shell::Invocation;
using Json = nlohmann::json;
using model::ForgeKind;
using state_hosts::Write;

// Folds A to Z only, so the bytes of longer UTF-8 characters stay as they are and the locale has
// no say.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
// Logins are compared without regard to ASCII case throughout, so `Ann` from the caller matches
// `ann` in the host's list.
bool same(std::string_view a, std::string_view b) { return lower_ascii(a) == lower_ascii(b); }
bool among(std::string_view login, const std::vector<std::string>& list) {
  return std::any_of(list.begin(), list.end(), [&](const auto& x) { return same(x, login); });
}

// Debug quoting: in double quotes, with escapes for quotes, backslashes and characters that
// would not show: controls (C0, DEL, C1) and the invisible format characters (zero widths,
// direction overrides, line and paragraph separators), so a name in an error reads as sent.
std::string debug_quoted(std::string_view s) {
  auto hidden = [](char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || (c >= 0x200b && c <= 0x200f) ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f) || c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb);
  };
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::size_t from = i;
    // next_char moves i past the character it returns, and nothing else advances the loop. The
    // bytes from `from` up to i are therefore that one character, and a visible one is copied
    // unchanged.
    char32_t c = text::next_char(s, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (hidden(c)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else out.append(s.substr(from, i - from));
    }
  }
  return out + "\"";
}

// The role becomes the `reviewers` flag that the rest of the code passes around: true for
// reviewers, false for assignees. The match is exact, so `Reviewers` is refused as an invalid
// argument.
Result<bool> read_role(const Invocation& call) {
  auto role = TRY(args::need<std::string>(call, "role"));
  if (role == "reviewers") return true;
  if (role == "assignees") return false;
  return fail(args::invalid(call.name, "role",
                            fmt::format("unknown variant `{}`, expected `reviewers` or `assignees`", role)));
}

// All logins of the role, and those that may be removed (pending review requests, assignees).
std::pair<std::vector<std::string>, std::vector<std::string>> people_of(const model::PrDetail& d, bool reviewers) {
  // With ann pending and bob in some other review state, all is {ann, bob} and removable is {ann}.
  // For assignees the two lists are equal.
  std::vector<std::string> all, removable;
  if (reviewers) {
    for (const auto& r : d.reviewers) {
      all.push_back(r.user.login);
      if (r.state == "pending") removable.push_back(r.user.login);
    }
  } else {
    for (const auto& a : d.assignees) all.push_back(a.login);
    removable = all;
  }
  return {all, removable};
}

struct Half {
  FResult<Write> outcome = Write{};
};

// Words why a half did not show in the read-back. A refusal gives its own text, a confirmed write
// means the host accepted the request but the people list does not bear it out, and what is left
// is a write without a clear answer, told with its reason.
std::string err_text(const FResult<Write>& o) {
  if (!o) return state_hosts::msg_of(o.error());
  if (o->confirmed()) return "the code host did not apply it";
  return fmt::format("no answer ({})", o->unknown);
}

// Sorts a GraphQL answer into the three outcomes a REST write has. A network error can come after
// the host has already run the mutation, so it becomes a Write that carries the error text, not a
// refusal; any other error stays an error.
FResult<Write> graphql(FResult<Json> answer) {
  if (answer) return Write{};
  auto e = state_hosts::gh_refusal(std::move(answer).error());
  if (e.kind == ForgeError::Kind::Network) return Write{e.text};
  return fail_with(std::move(e));
}

// For a failure that stops both halves before either is sent. The flow then finds the error
// whichever list has names.
dispatch::PeopleWrites both(const ForgeError& e) { return {fail_with(e), fail_with(e)}; }

dispatch::PeopleWrites people_change(ForgeState& state, const Ctx& ctx, bool reviewers, const std::vector<std::string>& add,
                                     const std::vector<std::string>& remove, const model::PrDetail& current) {
  return dispatch::op::people(state, ctx, reviewers, add, remove, current);
}

// Asked per role, since a host can offer one and not the other: dc_people changes reviewers but
// refuses assignees.
bool can_edit(ForgeKind kind, bool reviewers) {
  auto caps = model::StateCaps::for_kind(kind);
  return reviewers ? caps.edit_reviewers : caps.edit_assignees;
}

// Releases the key at the end of the scope, so every early return of the flow, those inside TRY
// included, frees the pull request for the next change. Create it only after take has succeeded,
// or it would release a claim held by another call. Copying is off because each copy would release
// the key once more. The set is not owned and must outlive the slot.
class Slot {
 public:
  Slot(ops::InFlight& set, std::string key) : set_(&set), key_(std::move(key)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { set_->release(key_); }

 private:
  ops::InFlight* set_;
  std::string key_;
};

FResult<model::PrDetail> people_set_flow(ForgeState& state, const Ctx& ctx, bool reviewers,
                                         const std::vector<std::string>& add, const std::vector<std::string>& remove) {
  // The checks that need no network come first, so a malformed or unsupported change is refused
  // before it takes the slot or reaches the host.
  TRY(check_people(add, remove));
  if (ctx.account.read_only) return fail_with(ForgeError::scope("this sign-in is read-only; reconnect with write access"));
  if (!can_edit(ctx.account.kind, reviewers))
    return fail_with(ForgeError::bad("not-supported: Editing people is not available on this code host"));
  const auto k = ctx.key_text();
  if (!state.guards.in_flight.take(k)) return fail_with(ForgeError::bad("busy: Another change to this pull request is running"));
  // A named local lives to the end of the function, so the claim covers the first read, both
  // halves and the read-back. A temporary would release the key at the end of this statement.
  Slot slot(state.guards.in_flight, k);
  // Read right before the change: a list written whole (Gitea's assignees) starts from what
  // the host holds now, so a change made there meanwhile is kept.
  auto current = TRY(fetch_detail(state, ctx));
  auto [all_now, removable_now] = people_of(current, reviewers);
  // Checked for the whole list before anything is sent, so one name that can't be removed stops
  // the adding half too. Names in add that are already present are not refused.
  for (const auto& r : remove)
    if (!among(r, removable_now))
      return fail_with(ForgeError::bad(fmt::format("{} can't be removed here (only pending review requests and assignees)", r)));
  auto [added_out, removed_out] = people_change(state, ctx, reviewers, add, remove, current);
  // Read back even when a half was refused or went unanswered, as part of the change may have
  // taken effect all the same.
  auto after = fetch_detail(state, ctx);
  if (!after) {
    // Without the read-back, a half is open if it had names and was not clearly refused: a Write,
    // confirmed or not, and a network error both leave the result untold. A half without names is
    // never open.
    auto open = [](const std::vector<std::string>& list, const FResult<Write>& o) {
      return !list.empty() && (o || o.error().kind == ForgeError::Kind::Network);
    };
    if (open(add, added_out) || open(remove, removed_out))
      return fail_with(ForgeError::network("state-unknown: The code host did not confirm the change. Reload before trying again."));
    // Here every half that had names holds an error, and check_people has ruled out two empty
    // lists, so the error read on either branch exists. When both halves failed, the adding one is
    // told.
    return fail_with(!add.empty() ? added_out.error() : removed_out.error());
  }
  auto [all, removable] = people_of(*after, reviewers);
  // An added person counts in whatever review state. A removed one only has to be gone from the
  // removable list, so a reviewer who answered meanwhile and stays listed does not count as a
  // failed removal. An empty list passes its test: a change that only removes has added == true.
  bool added = std::all_of(add.begin(), add.end(), [&](const auto& l) { return among(l, all); });
  bool removed = std::none_of(remove.begin(), remove.end(), [&](const auto& l) { return among(l, removable); });
  std::string label = reviewers ? "Reviewers" : "Assignees";
  if (added && removed) return std::move(*after);
  // Because added is also true for an empty add list, that list is tested before the result is
  // called partial. With add {ann} and remove {bob}, ann listed and bob still pending, the text
  // starts with `partial: Reviewers added`. With only remove {bob}, the host's own refusal is
  // passed on if there is one.
  if (added) {
    if (!add.empty()) return fail_with(ForgeError::bad(fmt::format("partial: {} added; removing failed: {}", label, err_text(removed_out))));
    if (!removed_out) return fail_with(removed_out.error());
    return fail_with(ForgeError::bad(fmt::format("The code host did not apply the change: {}", err_text(removed_out))));
  }
  // The same care the other way round: removed holds for an empty remove list, and a failed change
  // that only adds must not be called partial.
  if (removed && !remove.empty())
    return fail_with(ForgeError::bad(fmt::format("partial: {} removed; adding failed: {}", label, err_text(added_out))));
  // Reached when an adding change failed alone or when both halves failed. Only the adding half is
  // reported then.
  if (!added_out) return fail_with(added_out.error());
  return fail_with(ForgeError::bad(fmt::format("The code host did not apply the change: {}", err_text(added_out))));
}

FResult<std::vector<model::User>> candidates(ForgeState& state, const Ctx& ctx, bool reviewers, std::string_view query) {
  return dispatch::op::people_candidates(state, ctx, reviewers, query);
}

// The write context is the default, so a command that only reads has to pass false, as the search
// does. A failure here is returned without a note, since there is no context yet to note it
// against.
Result<Ctx> context(const Invocation& call, std::string_view key, bool write = true) {
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto ctx = write ? pr_ctx_write(*call.app, key) : pr_ctx(*call.app, key);
  if (!ctx) return fail(ctx.error().to_string());
  return std::move(*ctx);
}

// The plain pointer does not keep the state alive; the command relies on the app holding it until
// the command ends.
Result<ForgeState*> forge_state(const Invocation& call) {
  auto forge = call.app ? call.app->try_state<ForgeState>() : nullptr;
  if (!forge) return fail("code hosts are not ready");
  return forge.get();
}

template <typename T>
Result<T> noted(const Ctx& ctx, FResult<T> outcome) {
  // note gets the whole error, or null on success. It has to run before the next step, which
  // flattens the error to text and loses its kind.
  note(ctx, outcome ? nullptr : &outcome.error());
  if (!outcome) return fail(outcome.error().to_string());
  return std::move(*outcome);
}

}  // namespace

dispatch::PeopleWrites github_people(ForgeState& state, const Ctx& ctx, bool reviewers, const std::vector<std::string>& add,
                                     const std::vector<std::string>& remove, const model::PrDetail& current) {
  auto& http = state.http;
  github::GitHub gh{&http, &ctx.auth, ctx.account.host, ctx.account.id};
  auto pulls = gh.pulls_url(ctx.key);
  if (!pulls) return both(pulls.error());
  std::string url = *pulls;
  const char* member = reviewers ? "reviewers" : "assignees";
  // Reviewers sit under the pull request, while GitHub keeps assignees on the issue with the same
  // number. So an address ending in /pulls/7 becomes one ending in /issues/7/assignees; the 7 in
  // replace is the length of `/pulls/`.
  if (reviewers) url += "/requested_reviewers";
  else url = url.replace(url.find("/pulls/"), 7, "/issues/") + "/assignees";
  // A half without names sends nothing and keeps this default. The two halves are independent: a
  // refused adding does not stop the removing, and people_set_flow sorts out the mix.
  FResult<Write> a = Write{}, r = Write{};
  if (!add.empty()) a = state_hosts::send_write(http, ctx.auth, "POST", url, Json{{member, add}});
  if (!remove.empty()) r = state_hosts::send_write(http, ctx.auth, "DELETE", url, Json{{member, remove}});
  return {a, r};
}

dispatch::PeopleWrites gitlab_people(ForgeState& state, const Ctx& ctx, bool reviewers, const std::vector<std::string>& add,
                                     const std::vector<std::string>& remove, const model::PrDetail& current) {
  auto& http = state.http;
  gitlab::GitLab gl{&http, &ctx.auth, ctx.account.host, ctx.account.id};
  // One mutation text serves both roles and both halves. The role picks the mutation and its
  // argument, and the mode given to send picks the half.
  auto [name, arg] = reviewers ? std::pair{"mergeRequestSetReviewers", "reviewerUsernames"}
                               : std::pair{"mergeRequestSetAssignees", "assigneeUsernames"};
  // Doubled braces are fmt's escape for a single one, and the two open slots take the mutation and
  // argument names. Project, number and logins travel as variables, so they never become part of
  // the query text.
  auto doc = fmt::format(
      "mutation($p: ID!, $i: String!, $u: [String!]!, $m: MutationOperationMode) {{ {}(input: {{projectPath: $p, "
      "iid: $i, {}: $u, operationMode: $m}}) {{ errors }} }}",
      name, arg);
  auto send = [&](const std::vector<std::string>& who, const char* mode) -> FResult<Write> {
    if (who.empty()) return Write{};
    // The number is sent as text because $i is declared as String!.
    return graphql(gl.gl_gql(doc, Json{{"p", ctx.key.project}, {"i", std::to_string(ctx.key.number)}, {"u", who}, {"m", mode}},
                             name));
  };
  // APPEND and REMOVE touch only the people named, so nobody else on the list has to be sent
  // along.
  auto a = send(add, "APPEND");
  auto r = send(remove, "REMOVE");
  return {a, r};
}

dispatch::PeopleWrites gitea_people(ForgeState& state, const Ctx& ctx, bool reviewers, const std::vector<std::string>& add,
                                    const std::vector<std::string>& remove, const model::PrDetail& current) {
  auto& http = state.http;
  gitea::Gitea g{&http, &ctx.auth, ctx.account.host, ctx.account.id, &ctx.account.features};
  // current goes along because the assignee list is written whole on this host.
  return g.people_change(ctx.key, reviewers, add, remove, current);
}

dispatch::PeopleWrites dc_people(ForgeState& state, const Ctx& ctx, bool reviewers, const std::vector<std::string>& add,
                                 const std::vector<std::string>& remove, const model::PrDetail& current) {
  auto& http = state.http;
  if (!reviewers) return both(ForgeError::bad("not-supported: assignees are not available here"));
  bitbucket_dc::BitbucketDc dc{&http, &ctx.auth, ctx.account.host, ctx.account.id, ctx.account.base_path,
                               &ctx.account.features};
  auto address = dc.pr_url(ctx.key);
  if (!address) return both(address.error());
  // One login at a time; the first that does not go through ends its half.
  FResult<Write> a = Write{};
  for (const auto& login : add) {
    // The body needs the name that username finds for the login. If that lookup fails, the half
    // ends before the request for this login is sent.
    auto name = bitbucket_dc::username(dc, login);
    if (!name) {
      a = fail_with(name.error());
      break;
    }
    a = state_hosts::send_write(http, ctx.auth, "POST", *address + "/participants",
                                Json{{"role", "REVIEWER"}, {"user", {{"name", *name}}}});
    // The variable holds the outcome of the last login tried. With add {ann, bob, cy} and bob
    // refused, ann's request has gone through, the half reports bob's refusal and cy is never
    // sent.
    if (!a || !a->confirmed()) break;
  }
  FResult<Write> r = Write{};
  for (const auto& login : remove) {
    // people_set_flow makes a like check on the whole list up front. This one runs per login
    // against the detail read before the change, so logins earlier in the list may already be
    // removed when it stops.
    bool pending = std::any_of(current.reviewers.begin(), current.reviewers.end(),
                               [&](const auto& rv) { return same(rv.user.login, login) && rv.state == "pending"; });
    if (!pending) {
      r = fail_with(ForgeError::bad(fmt::format("{} has already reviewed; only pending reviewers can be removed", login)));
      break;
    }
    // The login is part of the path here and is encoded for that; the adding half carries the name
    // in its JSON body.
    r = state_hosts::send_write(http, ctx.auth, "DELETE", *address + "/participants/" + bitbucket_dc::enc(login), std::nullopt);
    if (!r || !r->confirmed()) break;
  }
  return {a, r};
}

// Neither role nor query is used: GitHub lists the people who can be assigned, and that list
// serves both roles. filter_people narrows it later, which is why the search can keep one list for
// many queries.
FResult<std::vector<model::User>> github_people_candidates(ForgeState& state, const Ctx& ctx, bool reviewers,
                                                           std::string_view query) {
  auto& http = state.http;
  auto [owner, name] = TRY(github::owner_name(ctx.key));
  auto base = TRY(accounts::api_base(ForgeKind::GitHub, ctx.account.host));
  auto paged = TRY(http.get_paged(fmt::format("{}/repos/{}/{}/assignees?per_page=100", base, github::enc_path(owner),
                                              github::enc_path(name)),
                                  ctx.auth));
  std::vector<model::User> out;
  for (const auto& v : paged.items) out.push_back(state_hosts::rest_user(v));
  return out;
}

// The host does the matching and is asked for at most 20 users, so the answer holds for this query
// alone.
FResult<std::vector<model::User>> gitlab_people_candidates(ForgeState& state, const Ctx& ctx, bool reviewers,
                                                           std::string_view query) {
  auto& http = state.http;
  gitlab::GitLab gl{&http, &ctx.auth, ctx.account.host, ctx.account.id};
  auto project = TRY(gl.project_url(ctx.key));
  auto answer = TRY(http.get_json(fmt::format("{}/users?per_page=20&search={}", project, bitbucket_dc::enc(query)), ctx.auth));
  std::vector<model::User> out;
  // An answer of another JSON type gives an empty list, not an error.
  if (answer.is_array())
    for (const auto& v : answer) out.push_back(gitlab::user_of(v));
  return out;
}

// The query is dropped, so the list returned depends on the project and role only.
FResult<std::vector<model::User>> gitea_people_candidates(ForgeState& state, const Ctx& ctx, bool reviewers,
                                                          std::string_view query) {
  auto& http = state.http;
  gitea::Gitea g{&http, &ctx.auth, ctx.account.host, ctx.account.id, &ctx.account.features};
  return g.people_candidates(ctx.key, reviewers);
}

FResult<std::vector<model::User>> dc_people_candidates(ForgeState& state, const Ctx& ctx, bool reviewers,
                                                       std::string_view query) {
  auto& http = state.http;
  bitbucket_dc::BitbucketDc dc{&http, &ctx.auth, ctx.account.host, ctx.account.id, ctx.account.base_path,
                               &ctx.account.features};
  return bitbucket_dc::people_candidates(dc, reviewers, query);
}

bool valid_login(std::string_view login) {
  // The empty test has to come before login[0] is read. The size is in bytes, which equals
  // characters for every login that passes, as only ASCII is let through.
  if (login.empty() || login.size() > 100) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  // A leading dot or dash is refused, so `..` can't become a path segment where dc_people puts the
  // login into an address.
  if (!alnum(login[0])) return false;
  return std::all_of(login.begin() + 1, login.end(), [&](char c) { return alnum(c) || c == '-' || c == '.' || c == '_'; });
}

FResult<void> check_people(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
  // Each list has its own limit, so one change can carry 20 names. Entries are counted, not
  // distinct people.
  if (add.size() > 10 || remove.size() > 10) return fail_with(ForgeError::bad("at most 10 people per change"));
  if (add.empty() && remove.empty()) return fail_with(ForgeError::bad("nothing to change"));
  // The refused name goes through debug_quoted because it may hold characters that would not show
  // in the message.
  for (const auto* list : {&add, &remove})
    for (const auto& l : *list)
      if (!valid_login(l)) return fail_with(ForgeError::bad("invalid user name " + debug_quoted(l)));
  // ASCII case is ignored, so add {Ann} with remove {ann} is refused too; otherwise the order of
  // the halves would decide the result.
  for (const auto& a : add)
    if (among(a, remove)) return fail_with(ForgeError::bad("a user can't be added and removed at once"));
  return {};
}

std::vector<model::User> filter_people(std::vector<model::User> users, std::string_view query) {
  // Lowers all of Unicode, unlike lower_ascii, and falls back to the text as given when utf8_down
  // yields no value.
  auto down = [](std::string_view s) { return glib::utf8_down(std::string(s)).value_or(std::string(s)); };
  auto needle = down(text::trim_unicode(query));
  std::vector<std::pair<std::string, model::User>> kept;
  for (auto& u : users) {
    // Only the login is searched. Its lowered form is kept beside the user so that the sort need
    // not compute it again.
    auto l = down(u.login);
    if (needle.empty() || l.find(needle) != std::string::npos) kept.emplace_back(std::move(l), std::move(u));
  }
  std::stable_sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) {
    // false sorts before true, hence the negation: logins that start with the needle lead. For
    // `an`, the list dan, anna, Andy becomes Andy, anna, dan. An empty needle starts every login,
    // which leaves plain alphabetical order.
    return std::pair{!a.first.starts_with(needle), a.first} < std::pair{!b.first.starts_with(needle), b.first};
  });
  std::vector<model::User> out;
  for (auto& [l, u] : kept) {
    // Sorting on the lowered login puts case repeats side by side, so a look at the last one kept
    // is enough. The stable sort means the first of them in the input wins.
    if (!out.empty() && same(out.back().login, u.login)) continue;
    out.push_back(std::move(u));
    // Counted after repeats are dropped, so they use up no places.
    if (out.size() == 20) break;
  }
  return out;
}

Result<std::string> pr_people_set(const Invocation& call) {
  auto key = TRY(args::need<std::string>(call, "key"));
  auto reviewers = TRY(read_role(call));
  auto add = TRY(args::need<std::vector<std::string>>(call, "add"));
  auto remove = TRY(args::need<std::vector<std::string>>(call, "remove"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(context(call, key));
  // From here on failures are noted against the context; the argument and context errors above go
  // straight back to the caller.
  auto detail = TRY(noted(ctx, people_set_flow(*state, ctx, reviewers, add, remove)));
  return model::text(detail);
}

Result<std::string> pr_people_search(const Invocation& call) {
  auto key = TRY(args::need<std::string>(call, "key"));
  auto reviewers = TRY(read_role(call));
  auto query = TRY(args::need<std::string>(call, "query"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(context(call, key, false));
  // The steps sit in a lambda so that TRY inside it returns a forge error to noted, not out of the
  // whole command.
  auto flow = [&]() -> FResult<std::vector<model::User>> {
    bool control = false;
    for (std::size_t i = 0; i < query.size();) {
      auto c = text::next_char(query, i);
      if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) control = true;
    }
    // Control characters are refused, not stripped. The limit counts characters, so 100 accented
    // letters pass although they take more than 100 bytes.
    if (control || text::char_count(query) > 100) return fail_with(ForgeError::bad("invalid search"));
    if (!can_edit(ctx.account.kind, reviewers))
      return fail_with(ForgeError::bad("not-supported: Editing people is not available on this code host"));
    // GitLab's answer is already cut down to one query, and a kept copy would hide people that
    // another query finds.
    const bool cached = ctx.account.kind != ForgeKind::GitLab;
    // Data Center matches users on the server, so what it answered holds for its query only.
    auto cache_key = fmt::format("{}|{}|{}", ctx.account.id, ctx.key.project, reviewers ? "r" : "a");
    // Elsewhere the key leaves the query out: typing `a` and then `an` within 600 seconds reads
    // GitHub's list once but asks Data Center twice. Trimming lets `an` with and without a
    // trailing space share an entry.
    if (ctx.account.kind == ForgeKind::BitbucketDc) cache_key += "|" + std::string(text::trim_unicode(query));
    if (cached)
      if (auto hit = state->guards.people.fresh(cache_key, std::chrono::seconds(600))) return filter_people(*hit, query);
    auto list = TRY(candidates(*state, ctx, reviewers, query));
    // The list is stored unfiltered, since one narrowed to this query would lack people for the
    // next. A failed fetch has already left through TRY, so errors are never cached.
    if (cached) state->guards.people.put(cache_key, list);
    return filter_people(list, query);
  };
  auto users = TRY(noted(ctx, flow()));
  return model::list_text(users);
}

Result<std::string> pr_rerequest_review(const Invocation& call) {
  auto key = TRY(args::need<std::string>(call, "key"));
  auto login = TRY(args::need<std::string>(call, "login"));
  auto state = TRY(forge_state(call));
  auto ctx = TRY(context(call, key));
  auto flow = [&]() -> FResult<model::PrDetail> {
    if (ctx.account.read_only) return fail_with(ForgeError::scope("this sign-in is read-only; reconnect with write access"));
    // Passing this test also steers the branch below: whatever kind is not GitHub is handled as
    // Gitea. A further host given this capability needs a branch of its own.
    if (!model::StateCaps::for_kind(ctx.account.kind).rerequest_review)
      return fail_with(ForgeError::bad("not-supported: this code host does not support that here"));
    if (!valid_login(login)) return fail_with(ForgeError::bad("invalid user name"));
    std::string unknown;
    if (ctx.account.kind == ForgeKind::GitHub) {
      github::GitHub gh{&state->http, &ctx.auth, ctx.account.host, ctx.account.id};
      // The same address that adds a reviewer also asks one again. A refusal leaves through TRY,
      // so only the reason for a missing answer is left to carry on.
      auto sent = TRY(state_hosts::send_write(
          state->http, ctx.auth, "POST",
          TRY(gh.repo_api(ctx.key)) + fmt::format("/pulls/{}/requested_reviewers", ctx.key.number),
          Json{{"reviewers", Json::array({login})}}));
      unknown = std::move(sent.unknown);
    } else {
      gitea::Gitea g{&state->http, &ctx.auth, ctx.account.host, ctx.account.id, &ctx.account.features};
      unknown = TRY(g.rerequest(ctx.key, login)).unknown;
    }
    // The request may have reached the host although no answer came, so the user is told that the
    // state is unknown, not that it failed.
    if (!unknown.empty()) return fail_with(ForgeError::network(fmt::format("state-unknown: {}", unknown)));
    return fetch_detail(*state, ctx);
  };
  auto detail = TRY(noted(ctx, flow()));
  return model::text(detail);
}

}  // namespace kivo::forge::state

namespace kivo::forge::dispatch {

PeopleWrites Refusals::people(ForgeState&, const Ctx&, bool, const std::vector<std::string>&,
                              const std::vector<std::string>&, const model::PrDetail&) {
  return state::both(ForgeError::bad("not-supported: people editing is not available here"));
}

// An error and not an empty list, so that an unsupported host does not look like a search without
// matches.
FResult<std::vector<model::User>> Refusals::people_candidates(ForgeState&, const Ctx&, bool, std::string_view) {
  return fail_with(ForgeError::bad("not-supported: people editing is not available here"));
}

}  // namespace kivo::forge::dispatch
