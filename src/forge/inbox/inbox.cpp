#include "forge/inbox/inbox.hpp"
#include "forge/inbox/made.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "files/app_state.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/accounts/host.hpp"
#include "forge/dispatch/provider.hpp"
#include "forge/links.hpp"
#include "forge/pr/context.hpp"
#include "forge/providers/azure/azure.hpp"
#include "forge/providers/bitbucket/bitbucket.hpp"
#include "forge/providers/bitbucket/pulls.hpp"
#include "forge/providers/bitbucket_dc/pulls.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/providers/github/pulls.hpp"
#include "forge/providers/github/queries.hpp"
#include "forge/providers/gitlab/gitlab.hpp"
#include "forge/signin.hpp"
#include "platform/json/json.hpp"
#include "platform/shell/args.hpp"

namespace kivo::forge {

namespace {

// A section's record, its items written by `items`.
template <typename Items>
void write_section(json::Writer& w, const model::InboxSection& s, Items&& items) {
  w.begin_object();
  w.key("id"), w.string(s.id);
  w.key("items"), w.begin_array();
  items();
  w.end_array();
  w.key("total"), w.number(s.total);
  w.key("truncated"), w.boolean(s.truncated);
  if (!s.notes.empty()) {
    w.key("notes"), w.begin_array();
    for (const auto& n : s.notes) {
      w.begin_object();
      w.key("text"), w.string(n.text);
      if (n.at) w.key("at"), w.number(*n.at);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
}

}  // namespace

namespace model {

void write(json::Writer& w, const InboxSection& s) {
  write_section(w, s, [&] {
    for (const auto& item : s.items) write(w, item);
  });
}

OJson to_json(const InboxSection& s) {
  json::Writer w;
  write(w, s);
  return kivo::json::parse_text<nlohmann::ordered_json>(w.take());
}

}  // namespace model

namespace inbox {

namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using model::ForgeKind;
using model::InboxSection;
using Sections = std::vector<InboxSection>;

InboxSection* section(Sections& s, std::string_view id) {
  for (auto& x : s)
    if (x.id == id) return &x;
  return nullptr;
}

void place(Sections& s, std::string_view id, model::PrSummary summary) {
  auto* sec = section(s, id);
  sec->total += 1;
  sec->items.push_back(std::move(summary));
}

bool passes(const std::optional<std::vector<std::string>>& repos, const std::string& project) {
  if (!repos) return true;
  return std::find(repos->begin(), repos->end(), project) != repos->end();
}

// The sections of a provider that answers its own section record, as the shared record.
template <typename T>
Sections plain(std::vector<T> in) {
  Sections out;
  for (auto& s : in) out.push_back({std::move(s.id), std::move(s.items), s.total, s.truncated, {}});
  return out;
}

struct Search {
  std::string_view id;
  std::string_view text;
};
constexpr Search kSearches[] = {
    {"needsReview", "is:pr is:open archived:false review-requested:@me"},
    {"returned", "is:pr is:open archived:false author:@me review:changes_requested"},
    {"approved", "is:pr is:open archived:false author:@me review:approved"},
    {"waiting", "is:pr is:open archived:false author:@me review:required draft:false"},
    {"drafts", "is:pr is:open archived:false author:@me draft:true"},
};

constexpr std::size_t kChunkBytes = 189;

}  // namespace

Sections empty_sections() {
  Sections s;
  for (auto id : kSections) s.push_back({std::string(id), {}, 0, false, {}});
  return s;
}

namespace {

// Where one pull request picked for the merged inbox stands among the accounts' lists.
struct Picked {
  std::size_t list, section, index;
};

// The fold of every account's sections (any record with the section's fields whose items have
// a `key` and an `updated_at`): the five sections' totals, truncation and notes, and for each
// section the pull requests picked, once each (the first account's copy wins), newest update
// first and equal times in the order they came. The items themselves stay where they are.
template <typename Section>
std::pair<Sections, std::vector<std::vector<Picked>>> fold(const std::vector<const std::vector<Section>*>& lists) {
  auto heads = empty_sections();
  std::vector<std::vector<Picked>> picks(heads.size());
  std::vector<std::unordered_set<std::string_view>> keys(heads.size());
  std::vector<std::set<std::string>> notes(heads.size());
  std::size_t items = 0;
  for (const auto* list : lists)
    for (const auto& s : *list) items += s.items.size();
  for (auto& k : keys) k.reserve(items);
  for (std::size_t l = 0; l < lists.size(); ++l)
    for (std::size_t k = 0; k < lists[l]->size(); ++k) {
      const auto& s = (*lists[l])[k];
      std::size_t at = 0;
      while (at < heads.size() && heads[at].id != s.id) ++at;
      if (at == heads.size()) continue;
      auto& into = heads[at];
      into.total += s.total;
      into.truncated = into.truncated || s.truncated;
      for (const auto& n : s.notes)
        if (notes[at].insert(n.text).second) into.notes.push_back(n);
      for (std::size_t i = 0; i < s.items.size(); ++i)
        if (keys[at].insert(s.items[i].key).second) picks[at].push_back({l, k, i});
    }
  auto item = [&](const Picked& p) -> const auto& { return (*lists[p.list])[p.section].items[p.index]; };
  for (auto& order : picks)
    std::stable_sort(order.begin(), order.end(),
                     [&](const Picked& a, const Picked& b) { return item(a).updated_at > item(b).updated_at; });
  return {std::move(heads), std::move(picks)};
}

}  // namespace

Sections merge_sections(std::vector<Sections> lists) {
  std::vector<const Sections*> each;
  for (const auto& l : lists) each.push_back(&l);
  auto [out, picks] = fold(each);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i].items.reserve(picks[i].size());
    // `lists` stays put meanwhile, so each pull request is moved once, into its place.
    for (const auto& p : picks[i]) out[i].items.push_back(std::move(lists[p.list][p.section].items[p.index]));
  }
  return out;
}

std::vector<std::string> repo_chunks(const std::optional<std::vector<std::string>>& repos) {
  if (!repos) return {std::string()};
  std::vector<std::string> chunks;
  std::string current;
  for (const auto& r : *repos) {
    auto piece = fmt::format(" repo:{}", r);
    if (piece.size() > kChunkBytes) continue;
    if (current.size() + piece.size() > kChunkBytes) {
      chunks.push_back(std::move(current));
      current.clear();
    }
    current += piece;
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

std::string github_query(bool with_total_comments) {
  std::string q = "query(";
  for (std::size_t i = 0; i < std::size(kSearches); ++i) q += fmt::format("{}$q{}: String!", i ? ", " : "", i);
  q += ") {\n";
  for (std::size_t i = 0; i < std::size(kSearches); ++i)
    q += fmt::format("  {}: search(query: $q{}, type: ISSUE, first: 50) {{ issueCount nodes {{ ... on PullRequest {{ ...PR }} }} }}\n",
                     kSearches[i].id, i);
  q += "}";
  std::string fragment(github::queries::kPrFragment);
  if (!with_total_comments) {
    std::string_view word = " totalCommentsCount";
    for (auto at = fragment.find(word); at != std::string::npos; at = fragment.find(word)) fragment.erase(at, word.size());
  }
  return q + fragment;
}

FResult<Sections> github_inbox(const github::GitHub& gh, const std::optional<std::vector<std::string>>& repos) {
  // GraphQL has no conditional form: answers whose texts are the ones sorted last time (for
  // the same filter) give the same sections, unread. An answer whose text is the one read
  // last time in its place was read then without failing, so its reading waits until it is
  // needed: not at all when every answer is the same.
  static auto& made = *new MadeFrom<Sections>;  // never destroyed, as the readers may still run
  auto extra = words_key({gh.host, filter_key(repos)});
  std::vector<Source> from;
  std::vector<std::optional<github::Data>> read;
  for (const auto& chunk : repo_chunks(repos)) {
    Json vars = Json::object();
    for (std::size_t i = 0; i < std::size(kSearches); ++i)
      vars[fmt::format("q{}", i)] = fmt::format("{} sort:updated-desc{}", kSearches[i].text, chunk);
    using Asked = std::pair<std::string, std::optional<github::Data>>;
    auto ask = [&](bool with_total_comments) -> FResult<Asked> {
      auto text = TRY(gh.gql_text(github_query(with_total_comments), vars));
      auto then = from;
      then.emplace_back(text);
      if (made.begins(gh.account_id, then, extra)) return Asked{std::move(text), std::nullopt};
      auto data = TRY(github::gql_read(text));
      return Asked{std::move(text), std::move(data)};
    };
    auto got = ask(true);
    if (!got) {
      const auto& e = got.error();
      bool retry = (e.kind == ForgeError::Kind::Scope || e.kind == ForgeError::Kind::Network ||
                    e.kind == ForgeError::Kind::Bad) &&
                   e.text.find("totalCommentsCount") != std::string::npos;
      if (!retry) return fail_with(e);
      got = TRY(ask(false));
    }
    from.emplace_back(std::move(got->first));
    read.push_back(std::move(got->second));
  }
  if (auto kept = made.find(gh.account_id, from, extra)) return std::move(*kept);
  std::vector<github::Data> answers;
  for (std::size_t k = 0; k < read.size(); ++k)
    answers.push_back(read[k] ? std::move(*read[k]) : TRY(github::gql_read(std::get<std::string>(from[k]))));
  auto out = empty_sections();
  for (auto& data : answers) {
    for (auto& sec : out) {
      github::View v = data.value.is_object() ? data.value[sec.id] : github::View();
      auto count = v.exists() ? v["issueCount"].count() : std::nullopt;
      std::uint64_t total = count.value_or(0);
      sec.total += total;
      github::View nodes = v.exists() ? v["nodes"] : github::View();
      std::size_t n = nodes.is_array() ? nodes.size() : 0;
      if (total > n) sec.truncated = true;
      for (std::size_t i = 0; i < n; ++i) {
        auto s = github::map_summary(nodes.at(i), gh.host, gh.account_id);
        if (!s) continue;
        bool known = std::any_of(sec.items.begin(), sec.items.end(), [&](const auto& x) { return x.key == s->key; });
        if (!known) sec.items.push_back(std::move(*s));
      }
    }
  }
  made.keep(gh.account_id, from, std::move(extra), out);
  return out;
}

std::string form_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.' ||
        c == '_')
      out += char(c);
    else if (c == ' ')
      out += '+';
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

FResult<Sections> gitlab_inbox(const gitlab::GitLab& gl, const std::optional<std::vector<std::string>>& repos,
                               std::string_view login) {
  auto base = TRY(accounts::api_base(ForgeKind::GitLab, gl.host));
  auto review = TRY(gl.http->get_json_kept(
      fmt::format("{}/merge_requests?state=opened&scope=all&reviewer_username={}&per_page=50&order_by=updated_at", base,
                  form_encode(login)),
      *gl.auth));
  auto mine = TRY(gl.http->get_json_kept(
      fmt::format("{}/merge_requests?state=opened&scope=created_by_me&per_page=50&order_by=updated_at", base), *gl.auth));
  // Both lists unchanged since they were last sorted for this account: the same sections.
  // Never destroyed, as the reader threads may still run while the process ends.
  static auto& made = *new MadeFrom<Sections>;
  std::vector<Source> from{review, mine};
  auto extra = words_key({gl.host, login, filter_key(repos)});
  if (auto kept = made.find(gl.id, from, extra)) return std::move(*kept);
  auto out = empty_sections();
  if (review->is_array())
    for (const auto& mr : *review) {
      auto s = gitlab::map_summary(mr, gl.host, gl.id);
      if (s && passes(repos, s->project)) place(out, "needsReview", std::move(*s));
    }
  if (mine->is_array())
    for (const auto& mr : *mine) {
      auto s = gitlab::map_summary(mr, gl.host, gl.id);
      if (!s || !passes(repos, s->project)) continue;
      std::string status;
      if (auto it = mr.find("detailed_merge_status"); it != mr.end() && it->is_string()) status = it->get<std::string>();
      std::string_view id = s->draft                          ? "drafts"
                            : status == "requested_changes"   ? "returned"
                            : status == "not_approved" || status == "approvals_syncing" ? "waiting"
                                                              : "approved";
      place(out, id, std::move(*s));
    }
  made.keep(gl.id, from, std::move(extra), out);
  return out;
}

FResult<Sections> gitea_inbox(const gitea::Gitea& client, const std::optional<std::vector<std::string>>& repos) {
  return plain(TRY(client.inbox(repos)));
}

FResult<Sections> dc_inbox(const bitbucket_dc::BitbucketDc& dc, const std::optional<std::vector<std::string>>& repos,
                           std::string_view login) {
  return plain(TRY(bitbucket_dc::inbox(dc, repos, login)));
}

FResult<Sections> bitbucket_inbox(const bitbucket::Bitbucket& bb, const std::optional<std::vector<std::string>>& repos,
                                  bool force) {
  return plain(TRY(bitbucket::inbox(bb, repos, force)));
}

FResult<Sections> azure_inbox(const azure::Azure& az, const std::optional<std::vector<std::string>>& repos,
                              bool force) {
  auto sections = TRY(az.inbox(repos, force));
  Sections out;
  for (auto& s : sections) {
    InboxSection x{std::move(s.id), std::move(s.items), s.total, s.truncated, {}};
    for (auto& n : s.notes) x.notes.push_back({std::move(n.text), n.at});
    out.push_back(std::move(x));
  }
  return out;
}

namespace {

// The threads that read the accounts side by side, kept between refreshes: starting one per
// account on every refresh cost more than merging their answers. The calling thread reads the
// first job's account itself, as it would only wait otherwise: that chain starts at once, and
// when it is the last to end, nothing needs waking to hand the answers over. Every other job
// gets a thread at once (an idle one, or a new one when none is free), so a slow host never
// holds up another account or another call; threads beyond a few idle ones end. A job still
// queued when the caller is done with its own is taken back and run by the caller too.
// `ended(i)` runs on the calling thread as each job ends, in the order they end, between the
// caller's own jobs.
class Readers {
 public:
  void run_all(std::vector<std::function<void()>> jobs, const std::function<void(std::size_t)>& ended) {
    if (jobs.empty()) return;
    // Shared with the jobs, so the last one's signal never touches a waiter that has gone.
    struct Done {
      std::mutex mutex;
      std::condition_variable cv;
      std::vector<std::size_t> ended;
    };
    auto done = std::make_shared<Done>();
    auto wrap = [&done](std::size_t i, std::function<void()> job) {
      return [done, i, job = std::move(job)] {
        try {
          job();
        } catch (...) {
        }
        std::lock_guard lock(done->mutex);
        done->ended.push_back(i);
        done->cv.notify_all();
      };
    };
    std::function<void()> own = wrap(0, std::move(jobs[0]));
    std::size_t queued = 0;
    {
      std::lock_guard lock(mutex_);
      for (std::size_t i = 1; i < jobs.size(); ++i) {
        queue_.push_back({wrap(i, std::move(jobs[i])), done.get()});
        ++queued;
        if (queue_.size() > idle_ + starting_) {
          ++starting_;
          std::thread([this] { serve(); }).detach();
        }
      }
    }
    if (queued) cv_.notify_all();
    std::vector<std::size_t> now;
    std::size_t seen = 0;
    auto hand_over = [&] {
      for (auto i : now) {
        ++seen;
        try {
          ended(i);
        } catch (...) {
        }
      }
      now.clear();
    };
    for (;;) {
      own();
      {
        std::lock_guard lock(done->mutex);
        now.swap(done->ended);
      }
      hand_over();
      // One of this call's jobs that no thread has taken yet.
      std::lock_guard lock(mutex_);
      auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Queued& q) { return q.owner == done.get(); });
      if (it == queue_.end()) break;
      own = std::move(it->run);
      queue_.erase(it);
    }
    while (seen < jobs.size()) {
      {
        std::unique_lock lock(done->mutex);
        done->cv.wait(lock, [&] { return !done->ended.empty(); });
        now.swap(done->ended);
      }
      hand_over();
    }
  }

 private:
  static constexpr std::size_t kIdle = 8;

  struct Queued {
    std::function<void()> run;
    const void* owner = nullptr;  // the call it belongs to
  };

  void serve() {
    std::unique_lock lock(mutex_);
    --starting_;
    for (;;) {
      while (queue_.empty()) {
        if (idle_ >= kIdle) return;
        ++idle_;
        cv_.wait(lock);
        --idle_;
      }
      auto job = std::move(queue_.front().run);
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Queued> queue_;
  std::size_t idle_ = 0, starting_ = 0;
};

// Never destroyed: its threads may still wait on it while the process ends.
Readers& readers() {
  static auto* r = new Readers;
  return *r;
}

// One account's share through its client.
FResult<Sections> forge_inbox(const dispatch::Forge& f, const std::optional<std::vector<std::string>>& repos,
                              std::string_view login, bool force) {
  return dispatch::op::inbox(f, repos, login, force);
}

// One account's sections as the merged answer reads them: each pull request's key and time,
// and its JSON text, kept in one piece of text of the account's.
struct Ready {
  struct Item {
    std::string key, updated_at;
    std::size_t at = 0, size = 0;  // its text in `text`
  };
  struct Section {
    std::string id;
    std::vector<Item> items;
    std::uint64_t total = 0;
    bool truncated = false;
    std::vector<model::InboxNote> notes;
  };
  std::vector<Section> sections;
  std::string text;
};

Ready ready(const Sections& in) {
  Ready out;
  // One writer for all of them: the items follow one another, each after a comma but the first.
  json::Writer w;
  bool first = true;
  for (const auto& s : in) {
    Ready::Section r{s.id, {}, s.total, s.truncated, s.notes};
    r.items.reserve(s.items.size());
    for (const auto& item : s.items) {
      std::size_t at = w.size() + (first ? 0 : 1);
      model::write(w, item);
      first = false;
      r.items.push_back({item.key, item.updated_at, at, w.size() - at});
    }
    out.sections.push_back(std::move(r));
  }
  out.text = w.take();
  return out;
}

// Each account's sections of its last refresh and the text written of them.
struct Kept {
  Sections sections;
  std::shared_ptr<const Ready> ready;
};
std::mutex& kept_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<std::string, Kept>& kept() {
  static auto* k = new std::map<std::string, Kept>;
  return *k;
}

// How long each account's share took last time, in microseconds.
std::map<std::string, std::uint64_t>& durations() {
  static auto* d = new std::map<std::string, std::uint64_t>;
  return *d;
}

// The last answer up to its time, and what it was written from.
struct Answer {
  std::vector<std::shared_ptr<const Ready>> from;
  std::string statuses;
  std::string head;
};
Answer& last_answer() {
  static auto* a = new Answer;
  return *a;
}

struct Fetched {
  std::string account_id;
  FResult<Sections> sections = Sections{};
};

Fetched account_inbox(const std::filesystem::path& config, ForgeState& state, const model::ForgeAccount& account,
                      const std::optional<std::vector<std::string>>& repos, bool force) {
  Fetched out{account.id};
  auto ctx = account_ctx(config, state, account);
  if (!ctx) {
    out.sections = fail_with(ctx.error());
    return out;
  }
  auto forge = ctx->forge(state);
  out.sections = forge_inbox(forge, repos, account.login, force);
  note(*ctx, out.sections ? nullptr : &out.sections.error());
  return out;
}

// The account → project paths that a project folder's links name, in link order.
Result<std::map<std::string, std::vector<std::string>>> project_filter(const shell::Invocation& call,
                                                                       const std::string& root,
                                                                       const std::vector<model::ForgeAccount>& accounts) {
  auto state = call.app->try_state<AppState>();
  if (!state) return fail("application state is not ready");
  auto cache = state->repo_cache(root);
  if (!cache) return fail("bad:" + cache.error());
  std::filesystem::path folder = cache->first;
  std::vector<std::string> repos;
  for (auto& found : cache->second->get_or_discover(folder, false)) repos.push_back(found.path);
  auto links = links_for_project(folder, root, repos, accounts, &remote_url::ssh_g);
  if (!links) return fail("bad:" + links.error());
  std::map<std::string, std::vector<std::string>> filter;
  for (const auto& l : *links) {
    if (!l.account_id) continue;
    // Resolved here as the links command resolves them, with the same memories fed: the
    // Azure DevOps inbox reads the linked projects first, Bitbucket Cloud the linked repositories.
    if (l.kind == model::ForgeKind::Bitbucket) bitbucket::remember_repo(*l.account_id, l.project);
    if (l.kind == model::ForgeKind::Azure) azure::remember_linked(*l.account_id, l.project);
    auto& list = filter[*l.account_id];
    if (std::find(list.begin(), list.end(), l.project) == list.end()) list.push_back(l.project);
  }
  return filter;
}

}  // namespace

Result<std::string> pr_inbox(const shell::Invocation& call) {
  auto scope = TRY(args::need<Json>(call, "scope"));
  // A scope is an object naming its kind; anything else is the wrong type, not an unknown kind.
  if (!scope.is_object()) return fail(args::invalid(call.name, "scope", args::invalid_type(scope, "a scope object")));
  std::string kind = scope.is_object() && scope.contains("kind") && scope["kind"].is_string() ? scope["kind"].get<std::string>() : "";
  if (kind != "all" && kind != "everywhere" && kind != "project")
    return fail(args::invalid(call.name, "scope",
                              fmt::format("unknown variant `{}`, expected one of `all`, `everywhere`, `project`", kind)));
  std::optional<std::string> root;
  if (kind == "project") {
    if (!scope.contains("root") || !scope["root"].is_string()) return fail(args::invalid(call.name, "scope", "missing field `root`"));
    root = scope["root"].get<std::string>();
  }
  // Read after the scope is judged whole: the first argument in order that is wrong answers.
  auto force = TRY(args::maybe<bool>(call, "force")).value_or(false);
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto config = config_dir(*call.app);
  if (!config) return fail("bad:" + config.error());
  auto state = call.app->try_state<ForgeState>();
  if (!state) return fail("code hosts are not ready");
  // Read again only when the file changed since the last command read it.
  auto accounts = state->account_list.list(*config);

  std::vector<std::pair<model::ForgeAccount, std::optional<std::vector<std::string>>>> chosen;
  if (root) {
    auto filter = TRY(project_filter(call, *root, accounts));
    for (const auto& a : accounts)
      if (auto it = filter.find(a.id); it != filter.end()) chosen.emplace_back(a, it->second);
  } else {
    for (const auto& a : accounts) chosen.emplace_back(a, std::nullopt);
  }

  std::vector<Fetched> results(chosen.size());
  // The accounts that took longest last time start first: the longest is read on this thread
  // at once, the others' threads are woken in turn, and one that answers from memory is better
  // woken last than ahead of a chain of requests.
  std::vector<std::size_t> order(chosen.size());
  std::vector<std::uint64_t> took(chosen.size(), std::numeric_limits<std::uint64_t>::max());
  {
    std::lock_guard lock(kept_mutex());
    for (std::size_t i = 0; i < chosen.size(); ++i)
      if (auto it = durations().find(chosen[i].first.id); it != durations().end()) took[i] = it->second;
  }
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return took[a] > took[b]; });
  // Each account's pull requests are written as JSON text on the thread that read them, as
  // soon as they are in, while the slower accounts still wait for their hosts; after the last
  // one only the fold and the copying of the texts into the answer are left. The answer's room
  // is taken meanwhile on this thread, from the sizes so far (and the last answer's): taken at
  // the end by doubling, on fresh memory, it cost some forty page faults on every refresh of
  // two hundred pull requests. An account whose sections came out as they did last time (its
  // hosts' answers unchanged) gives the text written then.
  std::vector<std::shared_ptr<const Ready>> done(chosen.size());
  auto written = [&](std::size_t i) {
    auto& sections = *results[i].sections;
    {
      std::lock_guard lock(kept_mutex());
      auto it = kept().find(results[i].account_id);
      if (it != kept().end() && it->second.sections == sections) done[i] = it->second.ready;
    }
    if (done[i]) {
      // Let go of the copy now, while the slower accounts still wait, not with the answer.
      sections = {};
      return;
    }
    done[i] = std::make_shared<const Ready>(ready(sections));
    std::lock_guard lock(kept_mutex());
    kept().insert_or_assign(results[i].account_id, Kept{std::move(sections), done[i]});
  };
  std::vector<std::function<void()>> jobs;
  for (auto i : order)
    jobs.push_back([&, i] {
      auto t0 = std::chrono::steady_clock::now();
      struct Timed {
        std::uint64_t& into;
        std::chrono::steady_clock::time_point t0;
        ~Timed() {
          into = static_cast<std::uint64_t>(
              std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
        }
      } timed{took[i], t0};
      try {
        results[i] = account_inbox(*config, *state, chosen[i].first, chosen[i].second, force);
      } catch (const std::exception& e) {
        results[i] = {chosen[i].first.id, fail_with(ForgeError::bad(e.what()))};
      }
      // A text that could not be written here is written after the wait.
      try {
        if (results[i].sections) written(i);
      } catch (...) {
      }
    });
  {
    std::lock_guard lock(kept_mutex());
    auto gone = [&](const auto& e) {
      return std::none_of(accounts.begin(), accounts.end(), [&](const auto& a) { return a.id == e.first; });
    };
    std::erase_if(kept(), gone);
    std::erase_if(durations(), gone);
  }
  json::Writer w;
  std::size_t ended = 0, bytes = 0, last_size = 0;
  {
    std::lock_guard lock(kept_mutex());
    last_size = last_answer().head.size();
  }
  readers().run_all(std::move(jobs), [&](std::size_t k) {
    ++ended;
    auto i = order[k];
    if (!done[i]) return;
    bytes += done[i]->text.size() + 1024;
    w.reserve(std::max(bytes * chosen.size() / ended * 5 / 4, last_size + 64));
  });

  {
    std::lock_guard lock(kept_mutex());
    for (std::size_t i = 0; i < chosen.size(); ++i) durations()[chosen[i].first.id] = took[i];
  }
  std::vector<const std::vector<Ready::Section>*> lists;
  std::vector<const std::string*> texts;
  OJson statuses = OJson::array();
  for (std::size_t i = 0; i < results.size(); ++i) {
    OJson s = OJson::object();
    s["accountId"] = results[i].account_id;
    if (!done[i] && results[i].sections) written(i);
    if (done[i]) {
      lists.push_back(&done[i]->sections);
      texts.push_back(&done[i]->text);
    } else {
      s["error"] = results[i].sections.error().to_string();
    }
    statuses.push_back(std::move(s));
  }
  // Every account's text the very one of the last answer, and the same statuses: the same
  // answer, but for its time.
  auto status_text = statuses.dump();
  auto timed = [&] {
    w.key("fetchedAt"), w.number(http::now_millis());
    w.end_object();
    return w.take();
  };
  {
    std::lock_guard lock(kept_mutex());
    auto& last = last_answer();
    if (last.from == done && last.statuses == status_text) {
      w.raw(last.head);
      return timed();
    }
  }
  // Written straight as text: two hundred pull requests built as a JSON value first cost
  // more than the slowest account's requests.
  auto [heads, picks] = fold(lists);
  w.begin_object();
  w.key("sections"), w.begin_array();
  for (std::size_t i = 0; i < heads.size(); ++i)
    write_section(w, heads[i], [&] {
      for (const auto& p : picks[i]) {
        const auto& item = (*lists[p.list])[p.section].items[p.index];
        w.raw(std::string_view(*texts[p.list]).substr(item.at, item.size));
      }
    });
  w.end_array();
  w.key("accounts"), w.raw(status_text);
  {
    std::lock_guard lock(kept_mutex());
    last_answer() = {done, std::move(status_text), std::string(w.text())};
  }
  return timed();
}

}  // namespace inbox
}  // namespace kivo::forge
