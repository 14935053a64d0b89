/*
 * Turns one page request into a provider's own call and brings the answer back as a ListPage.
 * pr_list reads and vets the command's arguments, resolves the account context and calls list,
 * which checks a login filter and dispatches by provider. GitHub, GitLab and Azure build their
 * requests here, while Gitea and the two Bitbucket kinds hand a ListRequest to their provider code
 * and from_provider converts the result. Nothing is kept between calls: the cursor in
 * ListPage::next carries the position and is parsed again, as untrusted input, when it returns.
 */
#include "forge/lists.hpp"

#include <limits>

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/dispatch/provider.hpp"
#include "forge/pr/context.hpp"
#include "forge/providers/azure/azure.hpp"
#include "forge/providers/bitbucket/pulls.hpp"
#include "forge/providers/bitbucket_dc/bitbucket_dc.hpp"
#include "forge/providers/bitbucket_dc/pulls.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/providers/github/github.hpp"
#include "forge/providers/github/pulls.hpp"
#include "forge/providers/gitlab/gitlab.hpp"
#include "platform/shell/args.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"
#include "platform/utf8.hpp"

namespace kivo::forge::lists {

namespace {

using model::ForgeKind;
using Json = nlohmann::json;
using View = kivo::json::Value;

// Azure's skip count is a multiple of this and GitLab is sent it as per_page, so a change also
// moves the rows that an already issued page number points at.
constexpr std::uint32_t kPageSize = 25;
// The highest page a cursor may name. With 25 rows a page, the lists built here stop after 500
// pull requests.
constexpr std::uint32_t kLastPage = 20;

// The wording lists what github_query_ok refuses, so the two have to change together.
constexpr std::string_view kGithubRefused =
    "This list shows one repository's pull requests: leave out OR / AND / NOT, parentheses and repo:, org:, user:, "
    "owner:, type:, is:issue";

constexpr std::string_view kSearch =
    "query($q: String!, $first: Int!, $after: String) { search(type: ISSUE, query: $q, first: $first, after: $after) { "
    "pageInfo { hasNextPage endCursor } nodes { __typename ...PR } } }";
// Kept apart from kSearch so that github_list can cut totalCommentsCount out and send the rest
// again. That field must keep one space before it and must not stand first on its line, because
// the cut searches for the space and the name together.
constexpr std::string_view kFragment =
    "\nfragment PR on PullRequest {\n  number title url isDraft state updatedAt createdAt reviewDecision\n"
    "  headRefName baseRefName headRefOid totalCommentsCount\n  author { login avatarUrl }\n"
    "  repository { nameWithOwner }\n  comments { totalCount }\n"
    "  commits(last: 1) { nodes { commit { statusCheckRollup { state } } } }\n}";

// A decimal number with an optional leading "+", within 32 bits.
std::optional<std::uint32_t> decimal(std::string_view s) {
  if (s.starts_with("+")) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // The bound is tested after each digit, so n is below 2^32 before the next multiplication and
    // the 64-bit sum cannot wrap. 4294967295 is accepted and 4294967296 is not.
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// The width of a white-space character at `i` (Unicode's white-space property), or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  // The multi-byte spaces as UTF-8, two or three bytes each. trim_all relies on three being the
  // longest.
  static constexpr std::string_view kWide[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  char c = s[i];
  if (c == ' ' || (c >= '\t' && c <= '\r') || c == '\x1C' || c == '\x1D' || c == '\x1E' || c == '\x1F') return 1;
  // Near the end of the text substr returns fewer bytes than asked, which simply fails the
  // comparison, so a cut-off sequence counts as no space.
  for (auto w : kWide)
    if (s.substr(i, w.size()) == w) return w.size();
  return 0;
}

// Strips white space of any listed width from both ends; a text of nothing but spaces becomes
// empty, and the callers then leave the search term out.
std::string_view trim_all(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    auto n = space_at(s, b);
    if (!n) break;
    b += n;
  }
  s.remove_prefix(b);
  bool cut = true;
  while (cut && !s.empty()) {
    cut = false;
    // UTF-8 is read forwards, so the last character's width is unknown here. Each width from 1 to
    // 3 is tried, and a suffix is cut only if the space found there fills it exactly: for a
    // trailing E3 80 80 the widths 1 and 2 fail and 3 matches.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
      if (space_at(s, s.size() - n) == n) {
        s.remove_suffix(n);
        cut = true;
        break;
      }
  }
  return s;
}

std::string form(std::string_view s) { return url::form_urlencode(s); }

// The following page, or nothing at the end. Callers pass kLastPage - 1 as last_allowed: page 19
// can still yield 20, while page 20 yields nothing, so page_of accepts each number issued.
std::optional<std::uint32_t> next_if(bool more, std::uint32_t page, std::uint32_t last_allowed) {
  if (more && page <= last_allowed) return page + 1;
  return std::nullopt;
}

}  // namespace

FResult<ListPage> github_list(const github::GitHub& gh, const ListQuery& q) {
  // The text joins the same search string as the repo: qualifier below, so it is vetted before
  // anything is built from it.
  if (!github_query_ok(q.query)) return fail_with(ForgeError::bad(std::string(kGithubRefused)));
  auto [page, after] = TRY(github_cursor(q.cursor));
  // The parts are joined with single spaces. Project o/r, open, author me and the text "fix" give
  // "repo:o/r is:pr is:open author:@me fix sort:updated-desc".
  std::vector<std::string> parts = {fmt::format("repo:{} is:pr", q.project)};
  switch (q.state) {
    case ListState::Open: parts.emplace_back("is:open"); break;
    // GitHub counts merged pull requests as closed, so is:unmerged is needed to keep them out of
    // this state.
    case ListState::Closed: parts.emplace_back("is:closed is:unmerged"); break;
    case ListState::Merged: parts.emplace_back("is:merged"); break;
    case ListState::All: break;
  }
  if (q.author) parts.push_back(q.author->me ? std::string("author:@me") : "author:" + q.author->login);
  if (auto text = trim_all(q.query); !text.empty()) parts.emplace_back(text);
  parts.emplace_back("sort:updated-desc");
  std::string search;
  for (const auto& p : parts) search += (search.empty() ? "" : " ") + p;
  Json vars = {{"q", search}, {"first", kPageSize}, {"after", after ? Json(*after) : Json(nullptr)}};
  auto doc_text = std::string(kSearch) + std::string(kFragment);
  auto data = gh.gql_doc(doc_text, vars);
  if (!data) {
    auto k = data.error().kind;
    // A server that does not know totalCommentsCount names it in its error text. Only such an
    // error, of one of these three kinds, is worth a second request; other failures go straight
    // back to the caller.
    bool retry = (k == ForgeError::Kind::Scope || k == ForgeError::Kind::Network || k == ForgeError::Kind::Bad) &&
                 data.error().text.find("totalCommentsCount") != std::string::npos;
    if (!retry) return fail_with(data.error());
    std::string fragment(kFragment);
    // 19 is the length of the field name plus the space before it. The loop removes each
    // occurrence, and the variables are sent again unchanged.
    for (auto at = fragment.find(" totalCommentsCount"); at != std::string::npos; at = fragment.find(" totalCommentsCount"))
      fragment.erase(at, 19);
    data = gh.gql_doc(std::string(kSearch) + fragment, vars);
    if (!data) return fail_with(data.error());
  }
  ListPage out;
  out.items = github_select(data->value.pointer("/search/nodes"), q.project, gh.host, gh.account_id);
  auto info = data->value.pointer("/search/pageInfo");
  auto end = info.pointer("/endCursor").string();
  // The cursor joins the next page number to GitHub's end cursor, such as "2:abc=". The number
  // serves only to stop at page 20; the end cursor alone sets the position.
  if (info.pointer("/hasNextPage").is_true() && page <= 19 && end) out.next = fmt::format("{}:{}", page + 1, *end);
  out.query_syntax = "qualifiers";
  out.author_filter = "login";
  return out;
}

FResult<ListPage> gitlab_list(const gitlab::GitLab& gl, const ListQuery& q, std::string_view login) {
  auto page = TRY(page_of(q.cursor));
  auto base = TRY(accounts::api_base(ForgeKind::GitLab, gl.host));
  auto address = fmt::format("{}/projects/{}/merge_requests", base, bitbucket_dc::enc(q.project));
  // The project is part of the path, so an address that does not parse is reported as a bad
  // project before any request goes out.
  if (!url::parse(address)) return fail_with(ForgeError::bad("invalid project"));
  // Indexed by the numeric value of ListState, so the order must follow the enum: Open, Closed,
  // Merged, All.
  static constexpr std::string_view kStates[] = {"opened", "closed", "merged", "all"};
  http::FormPairs pairs = {{"state", std::string(kStates[static_cast<int>(q.state)])},
                           {"order_by", "updated_at"},
                           {"per_page", std::to_string(kPageSize)},
                           {"page", std::to_string(page)}};
  if (auto text = trim_all(q.query); !text.empty()) pairs.emplace_back("search", std::string(text));
  if (q.author) pairs.emplace_back("author_username", q.author->me ? std::string(login) : q.author->login);
  auto answer = TRY(gl.http->get_json(address + "?" + http::form_encode(pairs), *gl.auth));
  ListPage out;
  if (answer.is_array())
    for (const auto& mr : answer)
      if (auto s = gitlab::map_summary(mr, gl.host, gl.id)) out.items.push_back(std::move(*s));
  // A full page is taken as a sign that more may follow: 25 rows on page 3 give the cursor "4",
  // and 24 rows end the list. The raw answer is counted, so rows that map_summary drops do not end
  // it early.
  if (auto n = next_if(answer.is_array() && answer.size() >= kPageSize, page, kLastPage - 1)) out.next = std::to_string(*n);
  out.query_syntax = "text";
  out.author_filter = "login";
  return out;
}

FResult<ListPage> azure_list(const azure::Azure& az, const ListQuery& q) {
  auto page = TRY(page_of(q.cursor));
  auto me = TRY(az.me());
  // repo_url takes a pull-request key, so a key with the placeholder number 1 is built just to
  // carry the host and project.
  auto key = model::PrKey::parse(fmt::format("{}/{}#1", az.host, q.project));
  if (!key) return fail_with(ForgeError::bad("invalid project"));
  auto repo = TRY(az.repo_url(*key));
  // Indexed by ListState like GitLab's table; here closed is "abandoned" and merged is
  // "completed".
  static constexpr std::string_view kStates[] = {"active", "abandoned", "completed", "all"};
  // The skip count starts at zero: page 1 skips 0 rows and page 3 skips 50.
  auto address = fmt::format("{}/pullrequests?searchCriteria.status={}&$top={}&$skip={}", repo,
                             kStates[static_cast<int>(q.state)], kPageSize, (page - 1) * kPageSize);
  if (q.author && q.author->me) address += "&searchCriteria.creatorId=" + form(me.id);
  auto answer = TRY(az.call("GET", az.with_v(address), std::nullopt));
  auto root = TRY(az.root());
  ListPage out;
  std::size_t rows = 0;
  if (answer.is_object() && answer.contains("value") && answer["value"].is_array()) {
    // Counted before mapping, so a pull request that cannot be summarised still counts towards a
    // full page.
    rows = answer["value"].size();
    for (const auto& pr : answer["value"])
      if (auto s = azure::map_summary(pr, az.host, root, az.account_id, me)) out.items.push_back(std::move(*s));
  }
  if (auto n = next_if(rows >= kPageSize, page, kLastPage - 1)) out.next = std::to_string(*n);
  out.query_syntax = "none";
  out.author_filter = "me";
  return out;
}

namespace {

// Moves a provider's page into a ListPage. The syntax and author arguments are defaults, used only
// where the provider left its own field empty.
template <typename Page>
ListPage from_provider(Page&& p, std::string_view syntax, std::string_view author) {
  ListPage out;
  out.items = std::move(p.items);
  out.next = std::move(p.next);
  out.query_syntax = p.query_syntax.empty() ? std::string(syntax) : std::move(p.query_syntax);
  out.author_filter = p.author_filter.empty() ? std::string(author) : std::move(p.author_filter);
  return out;
}

// One request shape for both Bitbucket kinds. The state travels as its wire name and the cursor is
// passed on unread, for the provider code to check.
bitbucket::ListRequest bb_request(const ListQuery& q) {
  bitbucket::ListRequest r;
  r.project = q.project;
  r.state = std::string(wire(q.state));
  r.query = q.query;
  if (q.author) r.author = bitbucket::ListAuthor{q.author->me, q.author->login};
  r.cursor = q.cursor;
  return r;
}

Result<ListState> read_state(const shell::Invocation& call) {
  auto text = TRY(args::need<std::string>(call, "listState"));
  // Compares with the names from wire, so the accepted spellings and the ones sent to providers
  // cannot drift apart. The match is exact, including case.
  for (auto s : {ListState::Open, ListState::Closed, ListState::Merged, ListState::All})
    if (text == wire(s)) return s;
  return fail(args::invalid(call.name, "listState",
                            fmt::format("unknown variant `{}`, expected one of `open`, `closed`, `merged`, `all`", text)));
}

// Reads the tagged object {"kind": "Me"} or {"kind": "Login", "login": ...}. A missing or null
// author means no filter; any other shape is an error naming the argument. The login's characters
// are checked later, in list.
Result<std::optional<Author>> read_author(const shell::Invocation& call) {
  const auto& a = call.args;
  if (!a.is_object()) return std::optional<Author>{};
  auto it = a.find("author");
  if (it == a.end()) return std::optional<Author>{};
  // Checked before the null test, so a repeated argument is refused whatever value it holds.
  TRY_VOID(args::unrepeated(call, "author"));
  if (it->is_null()) return std::optional<Author>{};
  auto bad = [&](std::string why) { return fail(args::invalid(call.name, "author", why)); };
  if (!it->is_object()) return bad("expected internally tagged enum Author");
  auto kind = it->find("kind");
  if (kind == it->end()) return bad("missing field `kind`");
  if (!kind->is_string()) return bad("expected a string for `kind`");
  auto k = kind->get<std::string>();
  if (k == "Me") return std::optional<Author>(Author{true, ""});
  if (k != "Login") return bad(fmt::format("unknown variant `{}`, expected `Me` or `Login`", k));
  auto login = it->find("login");
  if (login == it->end()) return bad("missing field `login`");
  if (!login->is_string()) return bad("expected a string for `login` of struct variant Author::Login");
  return std::optional<Author>(Author{false, login->get<std::string>()});
}

}  // namespace

std::string_view wire(ListState s) {
  switch (s) {
    case ListState::Open: return "open";
    case ListState::Closed: return "closed";
    case ListState::Merged: return "merged";
    case ListState::All: return "all";
  }
  // Reached only by a value outside the enum.
  return "open";
}

model::OJson to_json(const ListPage& page) {
  model::OJson o;
  o["items"] = model::OJson::array();
  for (const auto& s : page.items) o["items"].push_back(model::to_json(s));
  o["next"] = page.next ? model::OJson(*page.next) : model::OJson(nullptr);
  o["querySyntax"] = page.query_syntax;
  o["authorFilter"] = page.author_filter;
  return o;
}

// A login becomes part of GitHub's search text as "author:" plus the name. With no space, quote or
// colon allowed, it cannot start a second qualifier there.
bool valid_login(std::string_view login) {
  if (login.empty() || login.size() > 100) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (!alnum(login[0])) return false;
  for (char c : login)
    if (!alnum(c) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

// Splits the text at white space outside quotes, then checks each token. An unclosed quote is
// refused, since it would swallow the qualifiers that github_list appends after the text.
bool github_query_ok(std::string_view query) {
  std::vector<std::string> tokens;
  std::string token;
  bool quoted = false;
  for (std::size_t i = 0; i < query.size();) {
    if (query[i] == '"') {
      quoted = !quoted;
      token += '"';
      ++i;
      continue;
    }
    if (!quoted) {
      if (auto n = space_at(query, i)) {
        if (!token.empty()) tokens.push_back(std::move(token));
        token.clear();
        i += n;
        continue;
      }
    }
    token += query[i++];
  }
  if (quoted) return false;
  if (!token.empty()) tokens.push_back(std::move(token));
  for (const auto& t : tokens) {
    std::string_view cut = t;
    if (auto q = t.find('"'); q != std::string::npos) {
      // A quoted token must hold exactly one pair of quotes and end with the second: label:"good
      // first" passes, while "a"b does not.
      if (std::count(t.begin(), t.end(), '"') != 2 || t.back() != '"') return false;
      // Only the part before the quote is checked further, so quoted words such as "this OR that"
      // are allowed as plain text.
      cut = std::string_view(t).substr(0, q);
    }
    if (cut == "OR" || cut == "AND" || cut == "NOT") return false;
    if (cut.find('(') != std::string_view::npos || cut.find(')') != std::string_view::npos) return false;
    while (cut.starts_with("-")) cut.remove_prefix(1);
    // Leading minus signs are gone and case is folded by now, so -Repo:x is caught as repo:x.
    auto lower = text::ascii_lower(cut);
    for (std::string_view p : {"repo:", "org:", "user:", "owner:", "type:", "is:issue"})
      if (lower.starts_with(p)) return false;
  }
  return true;
}

FResult<std::pair<std::uint32_t, std::optional<std::string>>> github_cursor(const std::optional<std::string>& cursor) {
  using Out = std::pair<std::uint32_t, std::optional<std::string>>;
  if (!cursor) return Out{1, std::nullopt};
  auto colon = cursor->find(':');
  if (colon == std::string::npos) return fail_with(ForgeError::bad("invalid page"));
  auto page = decimal(std::string_view(*cursor).substr(0, colon));
  // The first page has no cursor, so a cursor naming page 1 is refused along with anything above
  // kLastPage.
  if (!page || *page < 2 || *page > kLastPage) return fail_with(ForgeError::bad("invalid page"));
  auto end = cursor->substr(colon + 1);
  if (end.empty() || end.size() > 200) return fail_with(ForgeError::bad("invalid page"));
  for (char c : end) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("=+/_-").find(c) != std::string_view::npos;
    if (!ok) return fail_with(ForgeError::bad("invalid page"));
  }
  return Out{*page, end};
}

FResult<std::uint32_t> page_of(const std::optional<std::string>& cursor) {
  if (!cursor) return 1u;
  auto n = decimal(*cursor);
  if (!n || *n < 1 || *n > kLastPage) return fail_with(ForgeError::bad("invalid page"));
  return *n;
}

std::vector<model::PrSummary> github_select(const View& nodes, std::string_view full_name, std::string_view host,
                                            std::string_view account_id) {
  std::vector<model::PrSummary> out;
  if (!nodes.is_array()) return out;
  // The repository is checked again on the answer, so a node from another one is dropped even if
  // the search returned it.
  auto want = text::ascii_lower(full_name);
  for (auto node : nodes.elements()) {
    if (!node.is_object() || !node["__typename"].string_is("PullRequest")) continue;
    auto name = node.pointer("/repository/nameWithOwner").string();
    if (!name || text::ascii_lower(*name) != want) continue;
    if (auto s = github::map_summary(node, host, account_id)) out.push_back(std::move(*s));
  }
  return out;
}

FResult<ListPage> gitea_list(const gitea::Gitea& client, const ListQuery& q, std::string_view login) {
  gitea::ListRequest r;
  r.project = q.project;
  r.state = std::string(wire(q.state));
  r.query = q.query;
  // This request holds a plain name, so "me" is replaced by the account's own login.
  if (q.author) r.author = q.author->me ? std::string(login) : q.author->login;
  r.cursor = q.cursor;
  return from_provider(TRY(client.list(r)), "text", "login");
}

FResult<ListPage> bitbucket_list(const bitbucket::Bitbucket& bb, const ListQuery& q) {
  return from_provider(TRY(bitbucket::list(bb, bb_request(q))), "text", "me");
}

FResult<ListPage> dc_list(const bitbucket_dc::BitbucketDc& dc, const ListQuery& q, std::string_view login) {
  return from_provider(TRY(bitbucket_dc::list(dc, bb_request(q), login)), "text", "me");
}

FResult<ListPage> list(const dispatch::Forge& f, const ListQuery& q, std::string_view login) {
  // Done before dispatch, since the provider functions here put the name in their requests without
  // checking it.
  if (q.author && !q.author->me && !valid_login(q.author->login)) return fail_with(ForgeError::bad("invalid user name"));
  return dispatch::op::list(f, q, login);
}

Result<std::string> pr_list(const shell::Invocation& call) {
  auto host = TRY(args::need<std::string>(call, "host"));
  auto project = TRY(args::need<std::string>(call, "project"));
  auto state = TRY(read_state(call));
  auto query = TRY(args::maybe<std::string>(call, "query"));
  auto author = TRY(read_author(call));
  auto cursor = TRY(args::maybe<std::string>(call, "cursor"));
  if (query) {
    // next_char decodes the text below, so its encoding is checked first.
    if (!utf8::valid(*query)) return fail("bad:invalid search");
    std::size_t chars = 0;
    for (std::size_t i = 0; i < query->size();) {
      auto c = text::next_char(*query, i);
      // Refuses control characters, tab and line feed included, and DEL with the range up to 0x9F.
      // The limit of 256 counts code points, not bytes.
      if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return fail("bad:invalid search");
      ++chars;
    }
    if (chars > 256) return fail("bad:invalid search");
  }
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  // The context is looked up by pull-request key, so the placeholder number 1 completes the host
  // and project.
  auto ctx = pr_ctx(*call.app, fmt::format("{}/{}#1", host, project));
  if (!ctx) return fail(ctx.error().to_string());
  auto forge = call.app->try_state<ForgeState>();
  if (!forge) return fail("code hosts are not ready");
  ListQuery q{project, query.value_or(""), author, cursor, state};
  auto page = list(ctx->forge(*forge), q, ctx->account.login);
  // Runs before the error return, so the context is told of a success (null) as well as a failure.
  note(*ctx, page ? nullptr : &page.error());
  if (!page) return fail(page.error().to_string());
  return to_json(*page).dump();
}

}  // namespace kivo::forge::lists
