// The Azure DevOps inbox. An organisation may hold hundreds of projects and pull requests can
// only be searched project by project, so each call scans a few projects chosen by a rotation
// (the ones the user touched first, then the least recently scanned), searches the user's
// teams on every second call, and shows what the last hour of calls found, with a note on how
// much of the organisation that covers.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "forge/inbox/made.hpp"
#include "forge/model/key.hpp"
#include "forge/providers/azure/azure.hpp"
#include "forge/review/review.hpp"
#include "platform/c_locale.hpp"
#include "platform/text.hpp"

namespace kivo::forge::azure {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kHour = 3'600'000;
constexpr std::uint64_t kHalfHour = 1'800'000;
constexpr std::uint64_t kMinQuiet = 60'000;
constexpr std::size_t kRecent = 20;
constexpr std::size_t kListed = 500;
constexpr std::size_t kPage = 50;

// Compares against kMax - b because a + b would already have wrapped. It lets a quiet period of
// kMax mean "without end" instead of a time in the past.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// A time in the future counts as age 0. Plain subtraction would wrap to a huge age and expire an
// entry just stored when the clock steps back.
std::uint64_t age(std::uint64_t now, std::uint64_t at) { return at > now ? 0 : now - at; }

// Seconds as milliseconds, truncated, saturating at 0 and at the largest value.
std::uint64_t seconds_ms(double s) {
  double ms = s * 1000.0;
  // Written as a negation so that NaN, for which each comparison is false, also gives 0.
  if (!(ms > 0)) return 0;
  // The literal rounds to 2^64 as a double, and converting a value that large to 64 bits is
  // undefined, so the test has to come before the cast.
  if (ms >= 18446744073709551615.0) return kMax;
  return static_cast<std::uint64_t>(ms);
}

// A header value that is visible ASCII and tabs only, trimmed.
std::optional<std::string> usable(const http::Headers& headers, std::string_view name) {
  auto v = http::first_header(headers, name);
  if (!v) return std::nullopt;
  for (unsigned char c : *v)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return std::nullopt;
  return std::string(kivo::text::trim(*v));
}

// Accepts text that is a finite number from end to end: "12.5" gives 12.5, while "12s" stops at
// position 2 of 3 and is refused. std::stod follows the locale's decimal point and throws on bad
// or out-of-range text, hence the scope and the catch.
std::optional<double> decimal(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::size_t used = 0;
  double v = 0;
  platform::CLocaleScope c_locale;
  try {
    v = std::stod(*text, &used);
  } catch (...) {
    return std::nullopt;
  }
  if (used != text->size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" (or with a numeric zone) as epoch milliseconds.
std::optional<std::uint64_t> http_date(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::tm tm{};
  // strptime matches day and month names by locale, and the header's names are English.
  platform::CLocaleScope c_locale;
  const char* rest = strptime(text->c_str(), "%a, %d %b %Y %H:%M:%S", &tm);
  if (!rest) rest = strptime(text->c_str(), "%d %b %Y %H:%M:%S", &tm);
  if (!rest) return std::nullopt;
  std::string_view zone = kivo::text::trim(std::string_view(rest));
  long offset = 0;
  if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
    for (std::size_t i = 1; i < 5; ++i)
      if (!std::isdigit(static_cast<unsigned char>(zone[i]))) return std::nullopt;
    long hh = (zone[1] - '0') * 10 + (zone[2] - '0'), mm = (zone[3] - '0') * 10 + (zone[4] - '0');
    // The offset is what the written time is ahead of GMT, so it is subtracted below: "+0200"
    // gives 7200 seconds, and 08:49:37 becomes 06:49:37 GMT.
    offset = (zone[0] == '-' ? -1 : 1) * (hh * 3600 + mm * 60);
  } else if (!(zone.empty() || zone == "GMT" || zone == "UT" || zone == "UTC" || zone == "Z")) {
    return std::nullopt;
  }
  auto t = timegm(&tm);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  long long secs = static_cast<long long>(t) - offset;
  // A time before 1970 becomes 0, as the unsigned result cannot hold a negative one.
  if (secs < 0) return 0;
  return static_cast<std::uint64_t>(secs) * 1000;
}

// Keeps the newest name first, without duplicates and at most kRecent long. Erasing first means
// that using a known name again moves it to the front without pushing another out.
void push_front_unique(std::vector<std::string>& list, const std::string& name) {
  std::erase(list, name);
  list.insert(list.begin(), name);
  if (list.size() > kRecent) list.resize(kRecent);
}

std::vector<Json> values_of(const Json& body) {
  if (!body.is_object()) return {};
  auto it = body.find("value");
  if (it == body.end() || !it->is_array()) return {};
  return it->get<std::vector<Json>>();
}

// The same, taken out of an answer no longer needed instead of copied.
std::vector<Json> values_of(Json&& body) {
  if (!body.is_object()) return {};
  auto it = body.find("value");
  if (it == body.end() || !it->is_array()) return {};
  return std::move(it->get_ref<Json::array_t&>());
}

std::optional<std::string> text_at(const Json& j, const char* pointer) {
  if (!j.is_object()) return std::nullopt;
  // A plain member ("/id") is looked up as it stands: the sections ask it of every reviewer of
  // every pull request, and a pointer built for each asking costs more than the look-up.
  std::string_view plain(pointer);
  if (plain.size() > 1 && plain[0] == '/' && plain.find_first_of("/~", 1) == std::string_view::npos) {
    auto it = j.find(plain.substr(1));
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  // Nested pointers go through contains before at, because at throws when the path is absent.
  auto p = Json::json_pointer(pointer);
  if (!j.contains(p)) return std::nullopt;
  const auto& v = j.at(p);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

bool iequal(std::string_view a, std::string_view b) { return kivo::text::ascii_lower(a) == kivo::text::ascii_lower(b); }

// Fits a 128-bit id of 32 hex digits, or 36 characters with its four hyphens. Entries with another
// shape are not used as reviewer ids in a search.
bool team_id(std::string_view id) {
  if (id.size() < 32 || id.size() > 36) return false;
  for (unsigned char c : id)
    if (!(std::isxdigit(c) || c == '-')) return false;
  return true;
}

// The vote when it is a whole number within the signed range; a missing or fractional one gives no
// value, which callers treat as not having voted.
std::optional<std::int64_t> integer_vote(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto v = entry.find("vote");
  if (v == entry.end()) return std::nullopt;
  // An unsigned number reads as an integer too: it is looked at first, so that one beyond the
  // signed range is no vote rather than a negative one.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

// Time is taken from `clock` when one is set, so each age and quiet period computed through this
// method can be driven by a supplied clock.
std::uint64_t Azure::now() const { return clock ? clock() : http::now_millis(); }

// -- project memory --------------------------------------------------------------------------

std::pair<std::vector<std::string>, std::vector<std::string>> with_caches(std::string_view account) {
  const std::string account_id(account);
  return with_caches([&](Caches& c) {
    std::pair<std::vector<std::string>, std::vector<std::string>> out;
    if (auto it = c.linked.find(account_id); it != c.linked.end()) out.first = it->second;
    if (auto it = c.remembered.find(account_id); it != c.remembered.end()) out.second = it->second;
    return out;
  });
}

// Runs `action` on the account's rotation state inside with_caches, creating the state on first
// use. Callers copy what they need and send their requests outside of it, so that the shared
// tables are not held during network traffic.
void with_inbox(std::string_view account, const std::function<void(InboxRot&)>& action) {
  const std::string account_id(account);
  with_caches([&](Caches& c) { action(c.inbox[account_id]); });
}

void remember_project(std::string_view account, const std::string& name) {
  const std::string account_id(account);
  with_caches([&](Caches& c) { push_front_unique(c.remembered[account_id], name); });
}

// Takes the project out of organization/project/repository: "org/Proj/repo" remembers "Proj".
// Paths without a slash or with an empty project are ignored.
void remember_linked(std::string_view account, std::string_view path) {
  const std::string account_id(account);
  auto first = path.find('/');
  if (first == std::string_view::npos) return;
  auto rest = path.substr(first + 1);
  auto project = std::string(rest.substr(0, rest.find('/')));
  if (project.empty()) return;
  with_caches([&](Caches& c) { push_front_unique(c.linked[account_id], project); });
}

// Removes a project that can no longer be read, but leaves an empty result stamped with the
// current time. Without that stamp pick_projects would see it as never scanned and choose it ahead
// of the others on the next call.
void forget_project(std::string_view account, const std::string& name, std::uint64_t now) {
  const std::string account_id(account);
  with_caches([&](Caches& c) {
    if (auto it = c.linked.find(account_id); it != c.linked.end()) std::erase(it->second, name);
    if (auto it = c.remembered.find(account_id); it != c.remembered.end()) std::erase(it->second, name);
    Hits empty;
    empty.fetched_at = now;
    c.inbox[account_id].hits[name] = std::move(empty);
  });
}

// -- rotation --------------------------------------------------------------------------------

void InboxRot::prune(std::uint64_t now) {
  std::erase_if(hits, [&](const auto& e) { return age(now, e.second.fetched_at) >= kHour; });
  std::erase_if(team_hits, [&](const auto& e) { return age(now, e.second.fetched_at) >= kHour; });
}

// Collects the known teams of the candidate projects and takes up to ten from the cursor on,
// wrapping around. With 12 teams and a cursor of 10 the batch is 10, 11, then 0 to 7; adding the
// ten started searches makes the next one begin at 20 % 12 = 8.
std::vector<TeamPick> InboxRot::next_team_batch(const std::vector<std::string>& candidates) const {
  if (candidates.empty() || team_lists.empty()) return {};
  std::vector<TeamPick> all;
  for (const auto& project : candidates) {
    auto it = team_lists.find(project);
    if (it == team_lists.end()) continue;
    for (const auto& t : it->second.second) {
      // A team listed under several projects is taken once, with the first candidate project that
      // lists it, and is searched in that project.
      bool known = std::any_of(all.begin(), all.end(), [&](const TeamPick& p) { return std::get<1>(p) == t.id; });
      if (!known) all.emplace_back(project, t.id, t.name);
    }
  }
  if (all.empty()) return {};
  std::size_t m = all.size(), start = static_cast<std::size_t>(cursor % m), k = std::min<std::size_t>(10, m);
  std::vector<TeamPick> batch;
  for (std::size_t i = 0; i < k; ++i) batch.push_back(all[(start + i) % m]);
  return batch;
}

// Chooses which projects to scan in this call. Up to three of the leading `priority` candidates
// are always taken, and the rest of the budget goes to those scanned longest ago. With 40
// candidates, priority 5 and budget 10, three are pinned and seven come from the other 37, where
// candidates four and five compete as equals.
std::vector<std::string> pick_projects(const std::vector<std::string>& candidates, std::size_t priority,
                                       std::size_t budget, const InboxRot& rotation) {
  std::size_t n = candidates.size();
  std::size_t pinned = std::min({std::size_t{3}, priority, budget, n});
  std::vector<std::string> out(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(pinned));
  std::vector<std::pair<std::uint64_t, std::size_t>> rest;
  for (std::size_t i = pinned; i < n; ++i) {
    auto it = rotation.hits.find(candidates[i]);
    // A project without a stored result gets time 0 and so sorts before those with one. Equal
    // times fall back to the index, which keeps the order of the candidates.
    rest.emplace_back(it == rotation.hits.end() ? 0 : it->second.fetched_at, i);
  }
  std::sort(rest.begin(), rest.end());
  std::size_t want = std::min(n, budget);
  for (const auto& [_, i] : rest) {
    if (out.size() >= want) break;
    out.push_back(candidates[i]);
  }
  return out;
}

// -- quiet periods ---------------------------------------------------------------------------

std::optional<std::uint64_t> quiet_length(const http::Headers& headers, std::uint64_t now) {
  auto retry = usable(headers, "retry-after");
  if (auto s = decimal(retry); s && *s >= 0) return std::max(seconds_ms(*s), kMinQuiet);
  // The arguments are swapped on purpose: this is the time from now until the date, and 0 once the
  // date has passed, which the minimum then raises to a minute.
  if (auto at = http_date(retry)) return std::max(age(*at, now), kMinQuiet);
  if (auto s = decimal(usable(headers, "x-ratelimit-delay")); s && *s > 0) return std::max(seconds_ms(*s), kMinQuiet);
  auto remaining = decimal(usable(headers, "x-ratelimit-remaining"));
  auto limit = decimal(usable(headers, "x-ratelimit-limit"));
  if (!remaining || *remaining < 0 || !limit || *limit <= 0) return std::nullopt;
  // Quiet begins when less than a tenth of the limit is left: of 200, 19 remaining gives 200 > 190
  // and a pause, while 20 gives 200 > 200 and none.
  if (!(*limit > 10 * *remaining)) return std::nullopt;
  // The reset is a point in time in seconds, not a length. It is used only when more than a minute
  // ahead; otherwise the minimum applies.
  if (auto reset = decimal(usable(headers, "x-ratelimit-reset")); reset && *reset >= 0) {
    auto at = seconds_ms(*reset);
    if (at > now && at - now > kMinQuiet) return at - now;
  }
  return kMinQuiet;
}

void Azure::note_rate(const http::Headers& headers) const {
  auto t = now();
  auto d = quiet_length(headers, t);
  if (!d) return;
  // Taking the maximum means a later answer with a milder header cannot shorten a quiet period
  // that is already running.
  with_inbox(std::string(account_id), [&](InboxRot& r) { r.quiet_until = std::max(r.quiet_until, sat_add(t, *d)); });
}

// -- sections --------------------------------------------------------------------------------

std::int64_t my_vote(const Json& pr, std::string_view user_id) {
  if (!pr.is_object()) return 0;
  auto reviewers = pr.find("reviewers");
  if (reviewers == pr.end() || !reviewers->is_array()) return 0;
  for (const auto& r : *reviewers) {
    auto id = text_at(r, "/id");
    if (!id || id->empty() || !iequal(*id, user_id)) continue;
    return integer_vote(r).value_or(0);
  }
  return 0;
}

namespace {

// The user voted for the team: the team's reviewer entry lists the user with a vote.
bool voted_for_team(const Json& pr, std::string_view team, std::string_view user) {
  auto reviewers = pr.find("reviewers");
  if (reviewers == pr.end() || !reviewers->is_array()) return false;
  for (const auto& r : *reviewers) {
    auto id = text_at(r, "/id");
    if (!id || !iequal(*id, team) || !r.is_object()) continue;
    auto voters = r.find("votedFor");
    if (voters == r.end() || !voters->is_array()) continue;
    for (const auto& v : *voters) {
      auto vid = text_at(v, "/id");
      auto vote = integer_vote(v);
      if (vid && iequal(*vid, user) && vote && *vote != 0) return true;
    }
  }
  return false;
}

}  // namespace

// Sorts the stored results into the five sections without any request. Direct review requests go
// first, then the user's own pull requests, project by project, and team requests last, so that a
// pull request found in several ways stays where it was first placed.
std::vector<InboxSection> build_sections(const SectionInput& in) {
  std::vector<InboxSection> s(5);
  const char* ids[] = {"needsReview", "returned", "approved", "waiting", "drafts"};
  for (std::size_t i = 0; i < 5; ++i) s[i].id = ids[i];
  // The values index `s`, so they must keep the order of the names in `ids`.
  enum { kReview, kReturned, kApproved, kWaiting, kDrafts };
  bool partial = in.partial;
  std::vector<std::string> seen;
  std::size_t fresh = 0;
  std::optional<Me> me = in.me;

  // Candidates are whole projects, but the filter may name single repositories, so each pull
  // request is checked against the full path again.
  auto passes = [&](const model::PrSummary& p) {
    if (!in.projects) return true;
    return std::find(in.projects->begin(), in.projects->end(), p.project) != in.projects->end();
  };
  // The only way into a section. `seen` spans all five, so a key is listed and counted once across
  // the whole inbox.
  auto place = [&](model::PrSummary p, int section) {
    if (std::find(seen.begin(), seen.end(), p.key) != seen.end()) return;
    seen.push_back(p.key);
    s[section].items.push_back(std::move(p));
    s[section].total += 1;
  };
  auto summary = [&](const Json& pr, const std::optional<Me>& who) {
    return map_summary(pr, in.host, in.root, in.account_id, who);
  };

  for (const auto& project : in.candidates) {
    auto it = in.hits.find(project);
    if (it == in.hits.end()) continue;
    const auto& h = it->second;
    // Results up to an hour old are still shown, but only those under half an hour count as read
    // when the progress note is written.
    if (age(in.t0, h.fetched_at) < kHalfHour) ++fresh;
    if (h.capped) partial = true;
    for (const auto& pr : h.reviewing) {
      if (my_vote(pr, in.me.id) != 0) continue;
      auto p = summary(pr, me);
      if (!p || !passes(*p)) continue;
      place(std::move(*p), kReview);
    }
    for (const auto& pr : h.created) {
      auto p = summary(pr, me);
      if (!p || !passes(*p)) continue;
      int section = kWaiting;
      // Draft is tested first, so a draft stays under drafts even when it has already been
      // approved or sent back.
      if (p->draft) section = kDrafts;
      else if (p->review_decision == "approved") section = kApproved;
      else if (p->review_decision == "changesRequested") section = kReturned;
      place(std::move(*p), section);
    }
  }

  // For each pull request the user has voted on, the latest time a project scan saw that vote.
  // Team results may be older than the vote and still list the request as open, so the team pass
  // below consults this.
  std::map<std::string, std::uint64_t> voted;
  for (const auto& project : in.candidates) {
    auto it = in.hits.find(project);
    if (it == in.hits.end()) continue;
    for (const auto* list : {&it->second.reviewing, &it->second.created}) {
      for (const auto& pr : *list) {
        if (my_vote(pr, in.me.id) == 0) continue;
        auto p = summary(pr, std::nullopt);
        if (!p) continue;
        auto& v = voted[p->key];
        v = std::max(v, it->second.fetched_at);
      }
    }
  }

  std::vector<std::pair<std::string, const TeamHits*>> teams;
  for (const auto& [id, th] : in.team_hits)
    if (std::find(in.candidates.begin(), in.candidates.end(), th.project) != in.candidates.end())
      teams.emplace_back(id, &th);
  // Sorting by team name and then id fixes which team is named when a pull request was asked of
  // two: the first places it and the second finds it in `seen`.
  std::sort(teams.begin(), teams.end(), [](const auto& a, const auto& b) {
    if (a.second->team != b.second->team) return a.second->team < b.second->team;
    return a.first < b.first;
  });
  for (const auto& [id, th] : teams) {
    if (th->capped) partial = true;
    for (const auto& pr : th->prs) {
      if (my_vote(pr, in.me.id) != 0) continue;
      if (voted_for_team(pr, id, in.me.id)) continue;
      if (pr.is_object() && pr.contains("createdBy") && same_id(pr["createdBy"], in.me)) continue;
      auto p = summary(pr, me);
      if (!p || !passes(*p)) continue;
      if (std::find(seen.begin(), seen.end(), p->key) != seen.end()) continue;
      // Skipped when the scan that saw the vote is as new as the team search or newer. If the team
      // search is the later one, its own data, which shows no vote, is believed.
      if (auto v = voted.find(p->key); v != voted.end() && v->second >= th->fetched_at) continue;
      p->via = th->team;
      place(std::move(*p), kReview);
    }
  }

  // With 40 candidates of which 12 are fresh, both sections say "12 of 40 projects read so far"
  // and are marked truncated. A capped or partial result marks them truncated without that note.
  bool behind = fresh < in.candidates.size();
  for (int section : {kReview, kWaiting}) {
    if (behind)
      s[section].notes.push_back(
          {fmt::format("{}: {} of {} projects read so far", in.org, fresh, in.candidates.size()), in.t0});
  }
  s[kReview].notes.push_back(
      {"Azure DevOps: team review requests only — requests through security groups are not listed", std::nullopt});
  if (behind || partial) {
    s[kReview].truncated = true;
    s[kWaiting].truncated = true;
  }
  return s;
}

namespace {

// The sections of `in` as they came out before for the very same stored answers (the kept
// values the entity-tag cache hands back while the host answers not-modified) and the same
// everything else they are read with; otherwise built and kept. Of the call's time and the
// results' fetch times only what the building asks of them is compared: which projects were
// read within the half hour, and for each project and team whose results are the later. A
// note that carries the call's time carries this call's.
std::vector<InboxSection> sections_of(const SectionInput& in) {
  // Never destroyed, as the inbox's reader threads may still run while the process ends.
  static auto& made = *new inbox::MadeFrom<std::vector<InboxSection>>;
  std::vector<inbox::Source> from;
  auto answer = [&](const PrList& list) {
    if (list.answer()) from.emplace_back(list.answer());
    else from.emplace_back(std::string());
  };
  // A name is prefixed with "+" so that an absent one, written "-", cannot be confused with a user
  // named "-".
  std::vector<std::string> words{in.host, in.root, in.org, in.me.id, in.me.login, in.me.name ? "+" + *in.me.name : "-",
                                 in.partial ? "partial" : "whole", inbox::filter_key(in.projects),
                                 std::to_string(in.candidates.size())};
  std::vector<const Hits*> read;
  for (const auto& project : in.candidates) {
    words.push_back(project);
    auto it = in.hits.find(project);
    if (it == in.hits.end()) {
      words.emplace_back("unread");
      read.push_back(nullptr);
      continue;
    }
    const auto& h = it->second;
    // Whether the result is fresh is recorded rather than its time. A new scan that brings the
    // same answers then still matches, while passing the half-hour line does not.
    words.push_back(fmt::format("{}{}", age(in.t0, h.fetched_at) < kHalfHour ? "fresh" : "old", h.capped ? "+" : "-"));
    answer(h.reviewing);
    answer(h.created);
    read.push_back(&h);
  }
  words.push_back(std::to_string(in.team_hits.size()));
  for (const auto& [id, th] : in.team_hits) {
    words.insert(words.end(), {id, th.project, th.team, th.capped ? "+" : "-"});
    std::string later;
    // One character per candidate: '1' if its result is at least as new as the team's, '0' if
    // older, '.' if unread. This mirrors the comparison build_sections makes between a vote and a
    // team search.
    for (const auto* h : read) later += !h ? '.' : h->fetched_at >= th.fetched_at ? '1' : '0';
    words.push_back(std::move(later));
    answer(th.prs);
  }
  std::vector<std::string_view> views(words.begin(), words.end());
  auto extra = inbox::words_key(views);
  auto out = made.find(in.account_id, from, extra);
  if (!out) {
    out = build_sections(in);
    made.keep(in.account_id, from, std::move(extra), *out);
  }
  // Reused sections carry the time of the call that built them, so the notes that have a time are
  // stamped again. Those without one are left alone.
  for (auto& s : *out)
    for (auto& n : s.notes)
      if (n.at) n.at = in.t0;
  return std::move(*out);
}

}  // namespace

// -- requests --------------------------------------------------------------------------------

FResult<std::pair<std::vector<std::string>, bool>> Azure::projects() const {
  auto b = TRY(base());
  std::vector<std::pair<std::uint64_t, std::string>> items;
  std::optional<std::string> token;
  bool truncated = false;
  while (true) {
    std::string address = fmt::format("{}/_apis/projects?$top={}", b, 100);
    if (token) address += "&continuationToken=" + enc(*token);
    address += std::string("&api-version=") + kVersionMark;
    auto [headers, body] = TRY(get_h(address));
    auto page = values_of(body);
    for (const auto& item : page) {
      auto name = text_at(item, "/name");
      if (!name) continue;
      std::uint64_t at = 0;
      if (auto t = text_at(item, "/lastUpdateTime"))
        if (auto ms = review::rfc3339_ms(*t)) at = *ms;
      // Names go through azure_segment here, and the search addresses in `inbox` insert them
      // without escaping them again. A project without a readable update time keeps 0 and sorts
      // last.
      items.emplace_back(at, model::azure_segment(*name));
    }
    token.reset();
    if (auto t = usable(headers, "x-ms-continuationtoken"); t && !t->empty() && t->size() <= 512) token = *t;
    if (!token || page.empty()) break;
    if (items.size() >= kListed) {
      truncated = true;
      break;
    }
  }
  // Most recently updated first, then by name, so the order does not depend on how the host paged
  // the list. The rotation uses it to break ties between projects not scanned yet.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  });
  std::vector<std::string> names;
  for (auto& [_, name] : items) {
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(std::move(name));
    if (names.size() == kListed) break;
  }
  return std::pair{std::move(names), truncated};
}

// Up to five of the user's own teams in a project, with the headers passed along so that the
// caller can note the rate limits. Entries without a well-formed id are skipped, as the id is what
// the search needs.
FResult<std::pair<http::Headers, std::vector<Team>>> Azure::teams(const std::string& project) const {
  auto b = TRY(base());
  auto [headers, body] =
      TRY(get_h(fmt::format("{}/_apis/projects/{}/teams?$mine=true&$top={}&api-version={}", b, project, 5, kVersionMark)));
  std::vector<Team> out;
  for (const auto& item : values_of(body)) {
    auto id = text_at(item, "/id");
    if (!id || !team_id(*id)) continue;
    out.push_back({*id, text_at(item, "/name").value_or("a team")});
    if (out.size() == 5) break;
  }
  return std::pair{std::move(headers), std::move(out)};
}

// Gathers candidate projects, scans a few of them, on some calls searches teams too, and then
// builds the sections from all stored results, not just from this call's. The stages run in this
// order because team lists are asked only for projects scanned just now.
FResult<std::vector<InboxSection>> Azure::inbox(const std::optional<std::vector<std::string>>& projects_in,
                                                bool force) const {
  auto user = TRY(me());
  auto o = TRY(org());
  auto r = TRY(root());
  auto b = TRY(base());
  // One time for the whole call: each result stored below is stamped with it, so project and team
  // results of the same call compare as equally old.
  const std::uint64_t t0 = now();
  bool partial = false;
  std::vector<std::string> candidates;
  std::size_t priority = 0;
  auto add = [&](const std::string& name) {
    if (std::find(candidates.begin(), candidates.end(), name) == candidates.end()) candidates.push_back(name);
  };

  if (projects_in) {
    for (const auto& path : *projects_in) {
      std::vector<std::string> pieces;
      std::size_t at = 0;
      // Only the first two segments matter: "Org/Proj/Repo" gives "Org" and "Proj". Paths of
      // another organization are passed over, and two repositories of one project yield a single
      // candidate.
      while (pieces.size() < 2) {
        auto slash = path.find('/', at);
        if (slash == std::string::npos) {
          pieces.push_back(path.substr(at));
          break;
        }
        pieces.push_back(path.substr(at, slash - at));
        at = slash + 1;
      }
      if (pieces.size() >= 2 && iequal(pieces[0], o) && !pieces[1].empty()) add(pieces[1]);
    }
    priority = candidates.size();
  } else {
    auto [linked, remembered] = with_caches(std::string(account_id));
    std::optional<ProjectList> list = with_caches([&](Caches& c) -> std::optional<ProjectList> {
      auto it = c.project_lists.find(std::string(account_id));
      // The list is reused while it is less than an hour old.
      if (it != c.project_lists.end() && age(now(), it->second.fetched_at) <= kHour - 1) return it->second;
      return std::nullopt;
    });
    if (!list) {
      // Taken before the request, so that the list's age counts from when the reading began and
      // not from when a slow listing ended.
      auto started = now();
      auto listed = projects();
      if (listed) {
        ProjectList fresh{std::move(listed->first), started, listed->second};
        with_caches([&](Caches& c) { c.project_lists[std::string(account_id)] = fresh; });
        // Being refused the list or not finding it is not fatal: the projects the user touched can
        // still be scanned, and the result is marked partial. Other errors end the call.
        list = std::move(fresh);
      } else if (listed.error().kind == ForgeError::Kind::Scope || listed.error().kind == ForgeError::Kind::NotFound) {
        partial = true;
      } else {
        return fail_with(listed.error());
      }
    }
    // A remembered project missing from a complete list is gone or out of reach and is dropped.
    // With no list or a cut one, absence proves nothing, so the name stays.
    auto allowed = [&](const std::string& name) {
      return !list || list->truncated || std::find(list->names.begin(), list->names.end(), name) != list->names.end();
    };
    for (const auto* recent : {&linked, &remembered})
      for (const auto& name : *recent)
        if (allowed(name)) add(name);
    // Counted between the two groups on purpose: the linked and remembered names added so far are
    // the ones pick_projects may pin.
    priority = candidates.size();
    if (list) {
      for (const auto& name : list->names) add(name);
      if (list->truncated) partial = true;
    }
  }

  // A forced refresh may scan 25 projects instead of 10. Each costs two searches, so that is up to
  // 50 requests against 20.
  const std::size_t budget = force ? 25 : 10;
  std::vector<std::string> picked;
  with_inbox(std::string(account_id), [&](InboxRot& rot) {
    // Pruning comes first so that expired results count as never scanned when the projects are
    // picked.
    rot.prune(t0);
    picked = pick_projects(candidates, priority, budget, rot);
  });

  // Reads the clock and the stored limit anew each time, since an answer received meanwhile may
  // have started a quiet period. It holds back the team requests below, not the project scan.
  auto quiet = [&] {
    std::uint64_t until = 0;
    with_inbox(std::string(account_id), [&](InboxRot& rot) { until = rot.quiet_until; });
    return now() < until;
  };
  auto hush = [&](const ForgeError& e) {
    // retry_at is in seconds, the rotation in milliseconds. Values that would overflow when
    // multiplied become kMax.
    auto until = e.retry_at > kMax / 1000 ? kMax : e.retry_at * 1000;
    with_inbox(std::string(account_id), [&](InboxRot& rot) { rot.quiet_until = std::max(rot.quiet_until, until); });
  };

  std::vector<std::string> scanned;
  for (const auto& project : picked) {
    PrList found[2];
    bool gone = false;
    const char* criteria[] = {"reviewerId", "creatorId"};
    for (int i = 0; i < 2 && !gone; ++i) {
      auto address = fmt::format("{}/{}/_apis/git/pullrequests?searchCriteria.{}={}&searchCriteria.status=active&$top={}&"
                                 "api-version={}",
                                 b, project, criteria[i], enc(user.id), kPage, kVersionMark);
      auto got = get_kept_h(address);
      if (!got) {
        auto kind = got.error().kind;
        // Losing access to one project should not empty the inbox, so it is forgotten and the scan
        // moves on. Other failures end the call; a rate limit is recorded first so that later
        // calls hold back too.
        if (kind == ForgeError::Kind::Scope || kind == ForgeError::Kind::NotFound) {
          partial = true;
          forget_project(std::string(account_id), project, t0);
          gone = true;
          break;
        }
        if (kind == ForgeError::Kind::Rate) hush(got.error());
        return fail_with(got.error());
      }
      note_rate(got->first);
      found[i] = PrList::values_of(std::move(got->second));
    }
    if (gone) continue;
    // A full page of 50 may mean there are more, so it counts as capped and marks the sections
    // truncated.
    bool capped = found[0].size() >= kPage || found[1].size() >= kPage;
    with_inbox(std::string(account_id), [&](InboxRot& rot) {
      // Stored only after both searches have succeeded. A failure on the second leaves the earlier
      // result in place instead of half of a new one.
      rot.hits[project] = Hits{std::move(found[0]), std::move(found[1]), t0, capped};
    });
    scanned.push_back(project);
  }

  std::uint64_t calls = 0;
  with_inbox(std::string(account_id), [&](InboxRot& rot) { calls = ++rot.calls; });
  // The counter starts at 0 and is raised first, so the first call is number 1 and searches teams,
  // the second does not, the third does again. A forced call always may, unless a quiet period is
  // running.
  if ((force || calls % 2 == 1) && !quiet()) {
    for (const auto& project : scanned) {
      if (quiet()) break;
      auto t = now();
      bool known = false;
      with_inbox(std::string(account_id), [&](InboxRot& rot) {
        auto it = rot.team_lists.find(project);
        // A project's team list is asked again only after half an hour. An empty list counts as
        // known too.
        known = it != rot.team_lists.end() && age(t, it->second.first) < kHalfHour;
      });
      if (known) continue;
      auto got = teams(project);
      if (got) {
        note_rate(got->first);
        with_inbox(std::string(account_id), [&](InboxRot& rot) { rot.team_lists[project] = {t, std::move(got->second)}; });
        continue;
      }
      auto kind = got.error().kind;
      // These answers would not change soon, so an empty list is kept and the project is not asked
      // for half an hour. A network error stores nothing and the next project is tried.
      if (kind == ForgeError::Kind::Scope || kind == ForgeError::Kind::NotFound || kind == ForgeError::Kind::Bad) {
        with_inbox(std::string(account_id), [&](InboxRot& rot) { rot.team_lists[project] = {t, {}}; });
      } else if (kind == ForgeError::Kind::Auth) {
        return fail_with(got.error());
      } else if (kind == ForgeError::Kind::Rate) {
        hush(got.error());
        break;
      }
    }
    std::vector<TeamPick> batch;
    with_inbox(std::string(account_id), [&](InboxRot& rot) {
      // The quiet limit is read in the same step as the batch, because the team requests just made
      // may have set it.
      if (now() >= rot.quiet_until) batch = rot.next_team_batch(candidates);
    });
    std::uint64_t started = 0;
    for (const auto& [project, id, name] : batch) {
      if (quiet()) break;
      // Counted before the request, so failed searches move the cursor as well and one team that
      // keeps failing cannot hold up the rotation.
      ++started;
      auto address = fmt::format("{}/{}/_apis/git/pullrequests?searchCriteria.reviewerId={}&searchCriteria.status=active&"
                                 "$top={}&api-version={}",
                                 b, project, enc(id), kPage, kVersionMark);
      auto got = get_kept_h(address);
      if (got) {
        note_rate(got->first);
        auto prs = PrList::values_of(std::move(got->second));
        bool capped = prs.size() >= kPage;
        // Stored under the team id alone, so a later search for the same team replaces this
        // result, whichever project it was made in.
        with_inbox(std::string(account_id), [&](InboxRot& rot) { rot.team_hits[id] = TeamHits{project, name, std::move(prs), t0, capped}; });
        continue;
      }
      auto kind = got.error().kind;
      if (kind == ForgeError::Kind::Auth) return fail_with(got.error());
      // A rate limit here ends only the team stage. The call goes on and shows what is stored,
      // unlike in the project scan, where it is returned as an error.
      if (kind == ForgeError::Kind::Rate) {
        hush(got.error());
        break;
      }
    }
    with_inbox(std::string(account_id), [&](InboxRot& rot) { rot.cursor += started; });
  }

  SectionInput in;
  in.candidates = std::move(candidates);
  // The filter is passed on as given, with its repository parts, because the candidates above kept
  // only the project names.
  in.projects = projects_in;
  in.me = std::move(user);
  in.org = std::move(o);
  in.root = std::move(r);
  in.host = host;
  in.account_id = account_id;
  in.t0 = t0;
  in.partial = partial;
  // The stored results are copied under the lock (their lists are shared, not duplicated) and
  // the sections are built from the copies without it, so no other account's read waits on them.
  with_inbox(std::string(account_id), [&](InboxRot& rot) {
    in.hits = rot.hits;
    in.team_hits = rot.team_hits;
  });
  return sections_of(in);
}

}  // namespace kivo::forge::azure
