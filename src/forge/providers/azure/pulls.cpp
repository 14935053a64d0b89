// Who the account is, iterations, threads and the pull-request detail of the Azure DevOps
// client, mapped into the provider-neutral records.
#include <algorithm>
#include <array>
#include <ctime>
#include <functional>

#include <fmt/format.h>

#include "forge/providers/azure/azure.hpp"
#include "forge/providers/common.hpp"
#include "forge/review/review.hpp"
#include "platform/json/view.hpp"
#include "platform/text.hpp"

namespace kivo::forge::azure {

namespace {

using common::at;

std::optional<std::string> text(const Json& j, std::string_view pointer) { return common::text_at(j, pointer); }

std::string text_or_empty(const Json& j, std::string_view pointer) { return text(j, pointer).value_or(""); }

std::optional<std::uint64_t> unsigned_at(const Json& j, std::string_view pointer) { return common::count_at(j, pointer); }

// A missing key, a non-object or a value of another type, such as the string "true", all read as
// false.
bool is_true(const Json& j, std::string_view key) {
  if (!j.is_object()) return false;
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// Zero stands for no vote and is also the answer for a missing or non-numeric one, so a malformed
// reviewer counts neither for nor against.
std::int64_t vote_of(const Json& reviewer) {
  if (!reviewer.is_object()) return 0;
  auto it = reviewer.find("vote");
  if (it == reviewer.end()) return 0;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    // The unsigned case is tested first because an unsigned number also passes is_number_integer.
    // Casting a value above INT64_MAX would turn it negative, and callers read a negative vote as
    // a request for changes, so it becomes 0.
    return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

// Only the branch prefix is cut, so "refs/heads/feature/x" gives "feature/x" while a ref of
// another kind is returned whole.
std::string without_heads(std::string ref) {
  if (ref.size() >= 11 && ref.starts_with("refs/heads/")) return ref.substr(11);
  return ref;
}

// ASCII letters compared without their case, with no copies: every author of a thousand
// conversations is compared with the account's id.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Bytes outside A to Z are compared exactly, whatever the locale.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The answer's "value" list, taken over from the answer rather than copied.
std::vector<Json> values_of(Json&& answer) {
  // A malformed answer gives the same empty list as one with no entries, so callers can't tell the
  // two apart here.
  if (!answer.is_object()) return {};
  auto it = answer.find("value");
  if (it == answer.end() || !it->is_array()) return {};
  std::vector<Json> out;
  out.reserve(it->size());
  // The elements are moved out one by one, which leaves hollow values in `answer`; the caller must
  // not read its list afterwards.
  for (auto& v : *it) out.push_back(std::move(v));
  return out;
}

// Milliseconds since the epoch as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string utc_ms(std::uint64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // A year past 9999 would no longer fit the four-digit form, so it gives an empty string. As an
  // example of the normal case, 1500 gives "1970-01-01T00:00:01.500Z".
  if (!gmtime_r(&seconds, &tm) || tm.tm_year + 1900 > 9999) return "";
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

const char* kAllZeroRefused = "Azure DevOps did not accept the token for this organization";

}  // namespace

// The account itself is given `me->login`, so its own entries carry one name whatever the identity
// says. Others fall from uniqueName to displayName to "ghost"; an empty uniqueName is passed over,
// an empty displayName is kept. `view_user` and `view_login_is` follow the same order over the
// other JSON reader, so the three have to change together.
model::User user_of(const Json& identity, const std::optional<Me>& me) {
  model::User u;
  auto id = text(identity, "/id");
  if (me && id && !id->empty() && iequal(*id, me->id)) {
    u.login = me->login;
    return u;
  }
  auto unique = text(identity, "/uniqueName");
  if (unique && !unique->empty()) u.login = *unique;
  else if (auto display = text(identity, "/displayName")) u.login = *display;
  else u.login = "ghost";
  return u;
}

// An identity with an empty id matches nobody, even if `me.id` were empty too.
bool same_id(const Json& identity, const Me& me) {
  auto id = text(identity, "/id");
  return id && !id->empty() && iequal(*id, me.id);
}

// The identity is looked up once per account and then served from the cache. The request runs
// between two separate `with_caches` calls, so two callers that both miss can both ask, and the
// later one overwrites the entry. Failures return before the store and are asked again next time.
FResult<Me> Azure::me() const {
  auto known = with_caches([&](Caches& c) -> std::optional<Me> {
    auto it = c.identities.find(std::string(account_id));
    if (it == c.identities.end()) return std::nullopt;
    return it->second;
  });
  if (known) return *known;
  auto b = TRY(base());
  auto answer = TRY(call("GET", b + "/_apis/connectionData", std::nullopt));
  auto id = text(answer, "/authenticatedUser/id");
  // A successful reply can still describe nobody: an id made only of zeros and dashes, or an empty
  // one, is reported as an authentication failure and is not cached.
  if (!id || id->find_first_not_of("0-") == std::string::npos) return fail_with(ForgeError::auth(kAllZeroRefused));
  Me me;
  me.id = *id;
  me.name = text(answer, "/authenticatedUser/providerDisplayName");
  auto account = text(answer, "/authenticatedUser/properties/Account/$value");
  // The account property comes first, then the display name, then the literal "me", so `login` has
  // a value even when the reply names nothing.
  me.login = account && !account->empty() ? *account : me.name ? *me.name : "me";
  with_caches([&](Caches& c) { c.identities[std::string(account_id)] = me; });
  return me;
}

// The highest id wins, not the last position. An entry without an id counts as 0, and on equal ids
// the later entry is taken: ids 3, 5, 5, 4 choose the third. `best` points into `iterations` and
// can't be null after the loop, since the empty list has already returned.
std::optional<LatestIteration> latest_iteration(const std::vector<Json>& iterations) {
  if (iterations.empty()) return std::nullopt;
  const Json* best = nullptr;
  std::uint64_t best_id = 0;
  for (const auto& it : iterations) {
    auto id = unsigned_at(it, "/id").value_or(0);
    if (!best || id >= best_id) best = &it, best_id = id;
  }
  LatestIteration l;
  l.source_commit = text_or_empty(*best, "/sourceRefCommit/commitId");
  l.common_commit = text_or_empty(*best, "/commonRefCommit/commitId");
  l.id = best_id;
  l.created = text_or_empty(*best, "/createdDate");
  return l;
}

// The flag tells whether the answer is new since the last read; it travels beside the list so that
// the caller can decide what to do with unchanged data.
FResult<std::pair<bool, std::vector<Json>>> Azure::iterations(const model::PrKey& key) const {
  auto address = TRY(sub(key, "iterations", ""));
  auto answer = TRY(cond(address));
  return std::pair{answer.fresh, values_of(std::move(answer.value))};
}

FResult<LatestIteration> Azure::latest(const model::PrKey& key) const {
  auto [fresh, list] = TRY(iterations(key));
  auto l = latest_iteration(list);
  // An iteration whose source commit is missing or malformed is refused like an empty list, so
  // callers of `latest` can use the commit without checking it.
  if (!l || !is_commit(l->source_commit)) return fail_with(ForgeError::network("the pull request has no iterations"));
  return *l;
}

FResult<std::pair<bool, std::vector<Json>>> Azure::thread_list(const model::PrKey& key) const {
  auto address = TRY(sub(key, "threads", ""));
  auto answer = TRY(cond(address));
  return std::pair{answer.fresh, values_of(std::move(answer.value))};
}

namespace {

// Each thread as an object holding only its "lastUpdatedDate", read from the answer's flat table.
FResult<std::vector<Json>> times_of(std::string text) {
  std::vector<Json> out;
  auto start = kivo::text::trim_start(text);
  if (start.empty()) return out;
  // A body that opens with '<' is markup rather than JSON, and is reported as a refused token
  // instead of a parse error. The test has to come before `text` is moved into the parser.
  if (start.front() == '<') return fail_with(ForgeError::auth("the token was refused; it may have expired"));
  auto doc = kivo::json::Doc::parse(std::move(text));
  if (!doc) return fail_with(ForgeError::network(http::truncate(fmt::format("unexpected response: {}", doc.error()))));
  auto root = doc->root();
  if (!root.is_object()) return out;
  auto list = root["value"];
  if (!list.is_array()) return out;
  out.reserve(list.size());
  for (auto t : list.elements()) {
    // A thread without a readable date still adds an empty object, so the list keeps one entry per
    // thread; `activity` skips those with no date.
    Json one = Json::object();
    if (t.is_object())
      if (auto date = t["lastUpdatedDate"].string()) one["lastUpdatedDate"] = std::move(*date);
    out.push_back(std::move(one));
  }
  return out;
}

// A hash of the three answers, each with its length, so that moving bytes from one to the
// next changes it too.
std::uint64_t fingerprint_of(std::initializer_list<std::string_view> texts) {
  // Multiplying before each addition makes the order of the texts count, and the lengths tell
  // "ab", "c" from "a", "bc". std::hash is only sure to repeat its results within one run of the
  // program, so the value must not be stored beyond it.
  std::uint64_t h = 0;
  for (auto text : texts) {
    h = h * 0x9e3779b97f4a7c15ull + std::hash<std::string_view>{}(text);
    h = h * 0x9e3779b97f4a7c15ull + text.size();
  }
  return h;
}

// Upper bound on the mapped details held at once; `detail` drops one before it would add a 65th.
constexpr std::size_t kDetailMemos = 64;

}  // namespace

FResult<std::pair<bool, std::vector<Json>>> Azure::thread_times(const model::PrKey& key) const {
  auto address = TRY(sub(key, "threads", ""));
  auto [fresh, text] = TRY(cond_text(address));
  auto times = TRY(times_of(std::move(text)));
  return std::pair{fresh, std::move(times)};
}

// A thread with no comments, or of the wrong shape, counts as a system one. A first comment that
// merely lacks its type does not. Later comments are not looked at.
bool is_system_thread(const Json& thread) {
  if (!thread.is_object()) return true;
  auto it = thread.find("comments");
  if (it == thread.end() || !it->is_array() || it->empty()) return true;
  auto type = text((*it)[0], "/commentType");
  return type && *type == "system";
}

namespace {

using View = kivo::json::Value;

// Counterpart of `user_of` for the flat document, with the account always known.
model::User view_user(View identity, const Me& me) {
  model::User u;
  auto id = identity["id"].string();
  if (id && !id->empty() && iequal(*id, me.id)) {
    u.login = me.login;
    return u;
  }
  auto unique = identity["uniqueName"].string();
  if (unique && !unique->empty()) u.login = *unique;
  else if (auto display = identity["displayName"].string()) u.login = *display;
  else u.login = "ghost";
  return u;
}

// A string member's text without copying it when it holds no escapes (into `scratch` when it
// does), else nothing.
std::optional<std::string_view> view_text(View v, std::string& scratch) {
  // The result may point into `scratch`, so it holds only until the next call with the same
  // scratch string. `view_login_is` reuses one scratch for three members and is done with each
  // before reading the next.
  if (auto plain = v.plain_string()) return plain;
  if (!v.is_string()) return std::nullopt;
  scratch = v.string().value_or("");
  return std::string_view(scratch);
}

// Whether `view_user(identity, me).login` is `login`, read in one pass over the identity and
// without building the user: the look-up asks this of every comment of a thousand
// conversations.
bool view_login_is(View identity, const Me& me, std::string_view login) {
  // The positions in `who` follow this order, and the tests below index them by number.
  static constexpr std::array<std::string_view, 3> kWho = {"id", "uniqueName", "displayName"};
  std::array<View, kWho.size()> who;
  identity.pick(kWho, who);
  std::string scratch;
  // Once the id matches, the answer is final: the account's own comment is compared by `me.login`
  // alone and does not fall through to its uniqueName.
  if (auto id = view_text(who[0], scratch); id && !id->empty() && iequal(*id, me.id)) return me.login == login;
  if (auto unique = view_text(who[1], scratch); unique && !unique->empty()) return *unique == login;
  if (auto display = view_text(who[2], scratch)) return *display == login;
  return login == "ghost";
}

bool view_same_id(View identity, const Me& me) {
  auto id = identity["id"].string();
  return id && !id->empty() && iequal(*id, me.id);
}

}  // namespace

// Each conversation is filtered, its comments are gathered and sorted, its root is found, and only
// then is the record built. `latest` is the newest iteration's id and serves only to tell outdated
// threads. Without `only_by` no conversation is dropped for its authors. Threads keep the order of
// the answer.
std::vector<model::Thread> build_threads(kivo::json::Value threads, const Me& me, std::uint64_t latest,
                                         std::optional<std::string_view> only_by) {
  // Statuses that count as resolved, matched with their exact case; a missing or different status
  // leaves the thread unresolved.
  static const std::vector<std::string> kResolved = {"fixed", "closed", "wontFix", "byDesign"};
  // The members each conversation and comment is read for, taken in one pass over each.
  static constexpr std::array<std::string_view, 6> kThread = {"isDeleted", "comments", "id", "threadContext",
                                                              "pullRequestThreadContext", "status"};
  // These names index the views picked by `kThread`, so both lists must keep the same order.
  enum { TDeleted, TComments, TId, TContext, TPrContext, TStatus };
  static constexpr std::array<std::string_view, 8> kComment = {"id", "commentType", "parentCommentId", "isDeleted",
                                                               "author", "content", "publishedDate",
                                                               "lastContentUpdatedDate"};
  // Same pairing as above, with `kComment`.
  enum { CId, CType, CParent, CDeleted, CAuthor, CContent, CPublished, CEdited };
  // Holds views, not copies, so the parsed document must stay alive until the threads are built.
  struct Gathered {
    std::uint64_t id;
    std::array<View, kComment.size()> m;
  };
  std::vector<model::Thread> out;
  // Declared outside the loop and cleared for each conversation, so its storage is reused.
  std::vector<Gathered> gathered;
  for (auto t : threads.elements()) {
    if (!t.is_object()) continue;
    // Only conversations holding a comment of that login can be kept, when asked: one whose
    // comments are none of that login's is passed over before anything else of it is read
    // (each test below only passes over conversations, so their order changes nothing).
    if (only_by) {
      // This first pass is deliberately loose: it also accepts deleted and system comments by that
      // login. The exact test has to wait until the root is known.
      bool any = false;
      for (auto c : t["comments"].elements())
        if (auto author = c["author"]; author.exists() && view_login_is(author, me, *only_by)) {
          any = true;
          break;
        }
      if (!any) continue;
    }
    std::array<View, kThread.size()> tm;
    t.pick(kThread, tm);
    if (tm[TDeleted].is_true()) continue;
    auto comments = tm[TComments];
    // A conversation the system opened (its first comment is the system's) is no one's.
    if (!comments.is_array() || comments.size() == 0 || comments.at(0)["commentType"].string_is("system")) continue;
    auto number = tm[TId].count().value_or(0);
    gathered.clear();
    for (auto c : comments.elements()) {
      Gathered g;
      c.pick(kComment, g.m);
      // System comments inside a conversation that a person opened are dropped, while the rest of
      // it stays.
      if (g.m[CType].string_is("system")) continue;
      g.id = g.m[CId].count().value_or(0);
      gathered.push_back(g);
    }
    // The search for the root takes the first match, so it relies on ascending ids. The stable
    // sort keeps comments with equal ids in the order of the answer.
    std::stable_sort(gathered.begin(), gathered.end(), [](const Gathered& a, const Gathered& b) { return a.id < b.id; });
    if (gathered.empty()) continue;
    if (std::all_of(gathered.begin(), gathered.end(), [](const Gathered& c) { return c.m[CDeleted].is_true(); })) continue;
    // The root is the lowest-numbered comment with no parent or with parent 0. It stays as a
    // placeholder when deleted, while other deleted comments vanish. With 1 deleted and
    // parentless, 2 replying to 1, and 3 deleted and replying to 1, the thread keeps 1 as
    // "*comment deleted*" and 2 as written.
    std::optional<std::uint64_t> root;
    for (const auto& c : gathered) {
      auto parent = c.m[CParent].count();
      if (!parent || *parent == 0) {
        root = c.id;
        break;
      }
    }
    // Only conversations holding a kept comment of that login, when asked: the rest are
    // never built.
    if (only_by && std::none_of(gathered.begin(), gathered.end(), [&](const Gathered& c) {
          // Must state the same rule as the skip in the building loop below; otherwise a thread
          // could be kept for a comment that it then doesn't show.
          bool kept = !c.m[CDeleted].is_true() || (root && c.id == *root);
          return kept && c.m[CAuthor].exists() && view_login_is(c.m[CAuthor], me, *only_by);
        }))
      continue;
    model::Thread thread;
    thread.id = std::to_string(number);
    for (const auto& c : gathered) {
      bool deleted = c.m[CDeleted].is_true();
      if (deleted && (!root || c.id != *root)) continue;
      model::Comment comment;
      // Thread 12 with comment 3 gives "12:3", the form `comment_id` takes apart again.
      comment.id = fmt::format("{}:{}", number, c.id);
      auto author = c.m[CAuthor];
      if (author.exists()) comment.author = view_user(author, me);
      comment.body = deleted ? "*comment deleted*" : c.m[CContent].string().value_or("");
      comment.created_at = c.m[CPublished].string().value_or("");
      auto published = review::rfc3339_ms(comment.created_at);
      auto edited_text = c.m[CEdited].string();
      auto edited = edited_text ? review::rfc3339_ms(*edited_text) : std::nullopt;
      // An edit time is reported only when both dates parse and the edit is strictly later; equal
      // times mean the comment stands as published.
      if (published && edited && *edited > *published) comment.edited_at = *edited_text;
      // The placeholder of a deleted root can't be edited or deleted, even by its author.
      comment.can_edit = author.exists() && view_same_id(author, me) && !deleted;
      comment.can_delete = comment.can_edit;
      thread.comments.push_back(std::move(comment));
    }
    auto x = tm[TContext];
    if (!x.is_none_or_null()) {
      std::optional<std::uint64_t> start;
      if (auto right = x["rightFileEnd"]["line"].count(); right && *right != 0) {
        thread.side = "right", thread.line = *right, start = x["rightFileStart"]["line"].count();
      } else if (auto left = x["leftFileEnd"]["line"].count(); left && *left != 0) {
        thread.side = "left", thread.line = *left, start = x["leftFileStart"]["line"].count();
      }
      if (start && *start != 0 && thread.line && *start != *thread.line) thread.start_line = *start;
      if (auto path = x["filePath"].string()) thread.path = path_of(*path);
    }
    auto context = tm[TPrContext];
    // These members may be absent; the chained look-ups rely on a missing one yielding a value
    // without a count, which leaves the thread not outdated.
    auto compared = context["iterationContext"]["secondComparingIteration"].count();
    auto tracking = context["trackingCriteria"];
    // A thread with a path made against iteration 3 is outdated when the latest is 5, unless
    // tracking criteria are present. One made against iteration 5 is not.
    thread.outdated = thread.path && compared && *compared < latest && tracking.is_none_or_null();
    auto status = tm[TStatus].string();
    thread.resolved = status && std::find(kResolved.begin(), kResolved.end(), *status) != kResolved.end();
    out.push_back(std::move(thread));
  }
  return out;
}

// Removes every leading slash, so "/src/a.cpp" becomes "src/a.cpp"; "/" alone gives an empty path.
std::string path_of(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  return std::string(text);
}

FResult<std::uint64_t> thread_id(std::string_view text) {
  // Ten digits at most keep the sum far below the 64-bit limit, so the loop needs no overflow
  // check. Signs and spaces are refused, leading zeros are accepted.
  if (text.empty() || text.size() > 10) return fail_with(ForgeError::bad("invalid id"));
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail_with(ForgeError::bad("invalid id"));
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Reads "12:3" as thread 12, comment 3. The split is at the first colon, and a second one fails
// the digit test below.
FResult<std::pair<std::uint64_t, std::uint64_t>> comment_id(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return fail_with(ForgeError::bad("invalid id"));
  auto thread = TRY(thread_id(text.substr(0, colon)));
  auto rest = text.substr(colon + 1);
  // The comment part is limited to five digits, shorter than the thread part.
  if (rest.empty() || rest.size() > 5) return fail_with(ForgeError::bad("invalid id"));
  std::uint64_t n = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return fail_with(ForgeError::bad("invalid id"));
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return std::pair{thread, n};
}

FResult<std::vector<model::Thread>> Azure::threads(const model::PrKey& key) const {
  auto who = TRY(me());
  // The iteration must be known before the threads are asked for: its id goes into the address and
  // also decides which threads are outdated.
  auto l = TRY(latest(key));
  auto address = TRY(sub(key, "threads", fmt::format("$iteration={}", l.id)));
  // `doc` is kept in a local because `build_threads` reads views into it.
  auto doc = TRY(read_answer(TRY(call_text("GET", address, std::nullopt))));
  return build_threads(doc.root()["value"], who, l.id);
}

// Makes a change marker in the form of a time: the newest date found, cut to whole seconds, with
// the milliseconds replaced by a hash of the reviewers. A vote thus changes the marker even when
// no date moves. The milliseconds are no real time, and two sets of votes can share the same three
// digits.
std::string activity(const Json& pr, const std::vector<Json>& iterations, const std::vector<Json>& threads) {
  std::uint64_t t = 0;
  auto consider = [&](const Json& j, std::string_view pointer) {
    if (auto s = text(j, pointer))
      if (auto ms = review::rfc3339_ms(*s)) t = std::max(t, *ms);
  };
  consider(pr, "/creationDate");
  consider(pr, "/closedDate");
  for (const auto& i : iterations) consider(i, "/createdDate");
  for (const auto& th : threads) consider(th, "/lastUpdatedDate");
  // With t = 12345678 the base is 12345000, and a hash ending in 042 makes it 12345042. Without
  // reviewers nothing is fed and the last digits are a constant.
  std::uint64_t base = t - t % 1000;
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto feed = [&](std::string_view bytes) {
    // Taken as unsigned so that bytes above 127 are not sign-extended before the xor.
    for (unsigned char c : bytes) {
      h ^= c;
      h *= 0x100000001b3ull;
    }
  };
  if (pr.is_object()) {
    auto reviewers = pr.find("reviewers");
    if (reviewers != pr.end() && reviewers->is_array()) {
      for (const auto& r : *reviewers) {
        // The id is lowered so that a change of its case alone doesn't look like activity. The
        // order of reviewers does count, as the hash runs through them in sequence.
        if (auto id = text(r, "/id")) feed(kivo::text::ascii_lower(*id));
        feed(std::to_string(vote_of(r)));
        feed(is_true(r, "isRequired") ? "r" : "o");
        feed(";");
      }
    }
  }
  return utc_ms(base + h % 1000);
}

// Returns nothing when the project, repository or number is missing, so a caller mapping a list
// can skip the row. Most other missing fields become empty strings or defaults.
std::optional<model::PrSummary> map_summary(const Json& pr, std::string_view host, std::string_view root,
                                            std::string_view account_id, const std::optional<Me>& me) {
  auto slash = root.rfind('/');
  // Only the last segment of the root names the organization in the key: "a/b" gives "b", and a
  // root without a slash is used whole. The web address below keeps the full root.
  std::string org(slash == std::string_view::npos ? root : root.substr(slash + 1));
  auto project_name = text(pr, "/repository/project/name");
  auto repo_name = text(pr, "/repository/name");
  if (!project_name || !repo_name) return std::nullopt;
  auto p = model::azure_segment(*project_name), r = model::azure_segment(*repo_name);
  auto number = unsigned_at(pr, "/pullRequestId");
  if (!number) return std::nullopt;
  model::PrSummary s;
  s.project = fmt::format("{}/{}/{}", org, p, r);
  s.key = fmt::format("{}/{}#{}", host, s.project, *number);
  // A row is opened again by its key: one the key reader refuses (a project name or
  // number no host gives) is no row.
  if (!model::PrKey::parse(s.key)) return std::nullopt;
  s.account_id = std::string(account_id);
  s.host = std::string(host);
  s.number = *number;
  s.title = text_or_empty(pr, "/title");
  s.url = fmt::format("https://{}/{}/{}/_git/{}/pullrequest/{}", host, root, p, r, *number);
  auto created_by = pr.find("createdBy");
  if (created_by != pr.end()) s.author = user_of(*created_by, me);
  s.draft = is_true(pr, "isDraft");
  auto status = text_or_empty(pr, "/status");
  // Any other status, a missing one included, reads as open.
  s.state = status == "completed" ? "merged" : status == "abandoned" ? "closed" : "open";
  // An approximation from the pull request alone; `map_detail` replaces it with the marker from
  // `activity`.
  s.updated_at = text(pr, "/closedDate").or_else([&] { return text(pr, "/creationDate"); }).value_or("");
  s.created_at = text_or_empty(pr, "/creationDate");
  auto reviewers = pr.find("reviewers");
  if (reviewers != pr.end() && reviewers->is_array() && !reviewers->empty()) {
    // One negative vote outweighs any number of positive ones: 10, 0, -5 gives "changesRequested",
    // 10, 0 gives "approved" and 0 alone "reviewRequired". With no reviewers the decision stays
    // unset.
    bool negative = false, positive = false;
    for (const auto& rv : *reviewers) {
      auto v = vote_of(rv);
      negative |= v < 0;
      positive |= v > 0;
    }
    s.review_decision = negative ? "changesRequested" : positive ? "approved" : "reviewRequired";
  }
  s.checks = "none";
  s.head_ref = without_heads(text_or_empty(pr, "/sourceRefName"));
  s.base_ref = without_heads(text_or_empty(pr, "/targetRefName"));
  s.head_sha = text(pr, "/lastMergeSourceCommit/commitId");
  return s;
}

FResult<Azure::PrReads> Azure::pr_reads(const model::PrKey& key) const {
  // One after the other: the first failure ends the reads before the next is sent.
  PrReads out;
  out.pr = TRY(cond_text(with_v(TRY(pr_url(key)))));
  out.iterations = TRY(cond_text(TRY(sub(key, "iterations", ""))));
  out.threads = TRY(cond_text(TRY(sub(key, "threads", ""))));
  return out;
}

// The reads are made every time; the memo spares only the parsing and mapping. The memo key
// includes the account, so two accounts viewing the same pull request don't share an entry.
FResult<model::PrDetail> Azure::detail(const model::PrKey& key) const {
  auto who = TRY(me());
  auto r = TRY(root());
  auto reads = TRY(pr_reads(key));
  auto [pr_fresh, pr_text] = std::move(reads.pr);
  auto [iters_fresh, iters_text] = std::move(reads.iterations);
  auto [threads_fresh, threads_text] = std::move(reads.threads);
  auto [project, repo] = TRY(parts(key));
  remember_project(std::string(account_id), project);
  // Polling an unchanged pull request answers three 304s: the detail mapped from the same
  // three texts is taken again instead of parsing and mapping them on every read.
  auto memo_key = fmt::format("{}\n{}/{}#{}", account_id, key.host, key.project, key.number);
  // Taken before `threads_text` is moved into `map_detail` further down.
  auto fingerprint = fingerprint_of({pr_text, iters_text, threads_text});
  if (!pr_fresh && !iters_fresh && !threads_fresh) {
    auto kept = with_caches([&](Caches& c) -> std::optional<model::PrDetail> {
      // Three unchanged answers don't prove the memo current: `changed` makes the same reads and
      // may have received the newer texts first. The fingerprint catches that. The identity is
      // checked as well, because logins and viewer rights in the detail depend on it.
      auto it = c.details.find(memo_key);
      if (it == c.details.end() || it->second.fingerprint != fingerprint || it->second.me_id != who.id)
        return std::nullopt;
      return it->second.detail;
    });
    if (kept) return std::move(*kept);
  }
  auto d = TRY(map_detail(key, who, r, pr_text, iters_text, std::move(threads_text)));
  with_caches([&](Caches& c) {
    // Makes room only for a new key, since replacing an entry doesn't grow the map. The entry
    // dropped is whichever comes first in the map, not the least recently used.
    if (c.details.size() >= kDetailMemos && !c.details.contains(memo_key)) c.details.erase(c.details.begin());
    c.details[memo_key] = DetailMemo{fingerprint, who.id, d};
  });
  return d;
}

// Builds the detail from the three texts without sending a request. Unparsable text, an unusable
// summary or a missing source commit fails the whole mapping.
FResult<model::PrDetail> Azure::map_detail(const model::PrKey& key, const Me& who, const std::string& r,
                                           const std::string& pr_text, const std::string& iterations_text,
                                           std::string threads_text) const {
  auto pr = TRY(parse(pr_text));
  auto iters = values_of(TRY(parse(iterations_text)));
  auto threads = TRY(times_of(std::move(threads_text)));
  auto summary = map_summary(pr, host, r, account_id, who);
  if (!summary) return fail_with(ForgeError::network("unexpected pull request shape"));
  // The key and project asked for replace those built from the answer, so the detail is filed
  // under the key the caller used even if the names come back spelled differently.
  summary->key = fmt::format("{}/{}#{}", key.host, key.project, key.number);
  summary->project = key.project;
  auto l = latest_iteration(iters);
  std::string head;
  // The newest iteration is preferred for the head, with the last merge's source commit as
  // fallback. Having neither is an error, whereas a missing base below is tolerated and left
  // empty.
  if (l && is_commit(l->source_commit)) head = l->source_commit;
  else if (auto s = text(pr, "/lastMergeSourceCommit/commitId")) head = *s;
  else return fail_with(ForgeError::network("the pull request has no source commit"));
  std::string base;
  if (l && is_commit(l->common_commit)) base = l->common_commit;
  else base = text_or_empty(pr, "/lastMergeTargetCommit/commitId");
  // `changed` computes its marker with the same function over the same three answers, which is
  // what makes the two comparable.
  summary->updated_at = activity(pr, iters, threads);

  model::PrDetail d;
  d.summary = std::move(*summary);
  d.body = text_or_empty(pr, "/description");
  d.head_sha = head;
  d.base_sha = base;
  // Left unset when the base is empty or malformed, although `base_sha` still carries the raw
  // text.
  if (is_commit(base)) d.start_sha = base;
  auto reviewers = pr.find("reviewers");
  if (reviewers != pr.end() && reviewers->is_array()) {
    for (const auto& rv : *reviewers) {
      auto v = vote_of(rv);
      d.reviewers.push_back({user_of(rv, who), v > 0 ? "approved" : v < 0 ? "changesRequested" : "pending"});
    }
  }
  auto labels = pr.find("labels");
  if (labels != pr.end() && labels->is_array()) {
    for (const auto& label : *labels) {
      auto active = label.is_object() ? label.find("active") : label.end();
      // Only an explicit false hides a label; one without the member, or with a non-boolean there,
      // is kept if it has a name.
      if (label.is_object() && active != label.end() && active->is_boolean() && !active->get<bool>()) continue;
      if (auto name = text(label, "/name")) d.labels.push_back({*name, std::nullopt});
    }
  }
  auto merge_status = text_or_empty(pr, "/mergeStatus");
  // Every other status, or none, is "unknown" rather than a conflict.
  d.mergeable = merge_status == "succeeded" ? "clean" : merge_status == "conflicts" ? "conflicts" : "unknown";
  auto created_by = pr.find("createdBy");
  d.viewer.is_author = created_by != pr.end() && same_id(*created_by, who);
  d.viewer.can_comment = true;
  // Approval is offered to everyone but the author; the remaining rights are fixed here and not
  // read from the answer.
  d.viewer.can_approve = !d.viewer.is_author;
  d.viewer.can_merge = false;
  d.viewer.can_update = true;
  d.capabilities = model::Capabilities::for_kind(model::ForgeKind::Azure);
  auto set_by = pr.find("autoCompleteSetBy");
  // The presence of a non-null setter is what marks auto-merge as on. Its method stays unset when
  // no strategy is given, and an unlisted strategy becomes "merge".
  if (set_by != pr.end() && !set_by->is_null()) {
    model::AutoMergeInfo info;
    if (auto strategy = text(pr, "/completionOptions/mergeStrategy"))
      info.method = *strategy == "squash" || *strategy == "rebase" || *strategy == "rebaseMerge" ? *strategy : "merge";
    auto login = text(*set_by, "/uniqueName").or_else([&] { return text(*set_by, "/displayName"); });
    if (login) info.by = model::User{*login, std::nullopt};
    d.auto_merge = std::move(info);
  }
  auto fork = pr.find("forkSource");
  d.cross_repo = fork != pr.end() && !fork->is_null();
  return d;
}

// `since` holds the time marker and the head commit from an earlier read, in that order;
// `same_time` decides whether two markers are equal.
FResult<bool> Azure::changed(const model::PrKey& key, const std::optional<std::pair<std::string, std::string>>& since,
                             bool (*same_time)(std::string_view, std::string_view)) const {
  auto reads = TRY(pr_reads(key));
  auto [pr_fresh, pr_text] = std::move(reads.pr);
  auto [iters_fresh, iters_text] = std::move(reads.iterations);
  auto [threads_fresh, threads_text] = std::move(reads.threads);
  // Without a marker only whether any of the three answers is new counts; their texts are not read.
  if (!since) return pr_fresh || iters_fresh || threads_fresh;
  auto pr = TRY(parse(pr_text));
  auto iters = values_of(TRY(parse(iters_text)));
  auto threads = TRY(times_of(std::move(threads_text)));
  // The marker goes first and covers dates and votes alike, so a differing one settles the answer
  // without looking at the commits.
  if (!same_time(activity(pr, iters, threads), since->first)) return true;
  auto l = latest_iteration(iters);
  // The marker keeps only the newest date, so an iteration created before the latest thread update
  // can leave it as it was; comparing the head commit still reveals the push. With no iterations
  // the head compares as an empty string.
  return (l ? l->source_commit : std::string()) != since->second;
}

}  // namespace kivo::forge::azure
