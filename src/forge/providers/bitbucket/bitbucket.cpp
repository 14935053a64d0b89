/*
 * Turns Bitbucket JSON and project names into users, addresses and workspace lists for the rest of
 * the provider. Requests start from the API base of the configured host, and a pull request
 * address extends the repository address, so a malformed project fails before anything is sent.
 * Workspace lists, recent repositories and inbox entries are kept per account in shared caches,
 * which are reached through with_caches. Dropping an account means clearing its entries from all
 * three.
 */
#include "forge/providers/bitbucket/bitbucket.hpp"

#include "forge/lists.hpp"

#include <chrono>

#include <fmt/format.h>

#include "forge/accounts/host.hpp"

namespace kivo::forge::bitbucket {

SharedCaches CACHES;

namespace {

constexpr std::string_view kBadProject = "Bitbucket projects are workspace/repository";

}  // namespace

std::uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge value when cast
  // to unsigned.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}


// Missing and empty text look the same here; use opt_str where the difference matters.
std::string str(const Json& v, std::string_view pointer) { return opt_str(v, pointer).value_or(""); }

std::optional<std::string> opt_str(const Json& v, std::string_view pointer) { return common::text_at(v, pointer); }

std::optional<std::uint64_t> opt_num(const Json& v, std::string_view pointer) { return common::count_at(v, pointer); }


model::User user_of(const Json& v, const Me* me) {
  model::User u;
  auto uuid = opt_str(v, "/uuid");
  // me() leaves the uuid empty when the answer lacks one, so empty ids are kept from matching. A
  // match takes the login from `me`, so the account's own name reads the same everywhere.
  if (me && uuid && !uuid->empty() && *uuid == me->uuid) {
    u.login = me->login;
  } else if (auto nick = opt_str(v, "/nickname")) {
    u.login = *nick;
  } else if (auto name = opt_str(v, "/display_name")) {
    u.login = *name;
  } else {
    u.login = "ghost";
  }
  if (auto avatar = opt_str(v, "/links/avatar/href"); avatar && avatar->starts_with("https://")) u.avatar_url = avatar;
  return u;
}

FResult<Json> Bitbucket::write(std::string_view method, std::string_view url, const std::optional<Json>& body) const {
  return client->request_json(method, url, *auth, body);
}

FResult<std::string> Bitbucket::repo_url_of(std::string_view project) const {
  auto slash = project.find('/');
  // Exactly one slash is accepted: "team/app" passes, "app" and "team/app/x" do not.
  if (slash == std::string_view::npos || project.find('/', slash + 1) != std::string_view::npos)
    return fail_with(ForgeError::bad(std::string(kBadProject)));
  auto base = TRY(accounts::api_base(model::ForgeKind::Bitbucket, host));
  // The halves are encoded separately so that the slash between them stays a path separator.
  return fmt::format("{}/repositories/{}/{}", base, enc(project.substr(0, slash)), enc(project.substr(slash + 1)));
}

FResult<std::string> Bitbucket::pr_url(const model::PrKey& key) const {
  auto repo = TRY(repo_url_of(key.project));
  return fmt::format("{}/pullrequests/{}", repo, key.number);
}

FResult<Me> Bitbucket::me() const {
  auto base = TRY(accounts::api_base(model::ForgeKind::Bitbucket, host));
  auto body = TRY(client->get_json_cached(base + "/user", *auth));
  Me m;
  m.uuid = str(body, "/uuid");
  if (auto nick = opt_str(body, "/nickname")) m.login = *nick;
  else m.login = str(body, "/display_name");
  return m;
}

FResult<dispatch::UserInfo> Bitbucket::user() const {
  auto base = TRY(accounts::api_base(model::ForgeKind::Bitbucket, host));
  auto body = TRY(client->get_json(base + "/user", *auth));
  // No Me is passed, so the login is the nickname, then the display name, then "ghost".
  auto u = user_of(body);
  dispatch::UserInfo info;
  info.login = u.login;
  info.avatar_url = u.avatar_url;
  info.name = opt_str(body, "/display_name");
  return info;
}

FResult<std::vector<std::string>> Bitbucket::workspaces() const { return workspaces_at(now_ms()); }

FResult<std::vector<std::string>> Bitbucket::workspaces_at(std::uint64_t now) const {
  std::string id(account_id);
  auto hit = with_caches([&](Caches& c) -> std::optional<std::vector<std::string>> {
    auto it = c.workspaces.find(id);
    if (it == c.workspaces.end()) return std::nullopt;
    // If the clock was set back, the entry counts as new: now 500 against a stored 800 gives age
    // 0, where plain unsigned subtraction would wrap to a huge age.
    auto age = now > it->second.first ? now - it->second.first : 0;
    if (age > kWorkspacesAgeMs) return std::nullopt;
    return it->second.second;
  });
  // An account with no workspaces is a hit too, because the optional then holds an empty list.
  if (hit) return *hit;
  auto base = TRY(accounts::api_base(model::ForgeKind::Bitbucket, host));
  auto body = TRY(client->get_json(base + "/user/workspaces?pagelen=10", *auth));
  std::vector<std::string> list;
  if (auto values = at(body, "/values"); values && values->is_array())
    for (const auto& v : *values)
      if (auto slug = opt_str(v, "/workspace/slug")) list.push_back(*slug);
  // Reached only after a successful request, so a failure is not cached and the next call tries
  // again.
  with_caches([&](Caches& c) { c.workspaces[id] = {now, list}; });
  return list;
}

FResult<std::uint32_t> page_of(const std::optional<std::string>& cursor) { return lists::page_of(cursor); }

// Escapes backslashes and quotes so the text cannot end the query literal early: say "hi" becomes
// "say \"hi\"".
std::string bbql_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

void remember_repo(const std::string& account_id, std::string_view project) {
  if (!model::valid_project(project)) return;
  auto slash = project.find('/');
  if (slash == std::string_view::npos || project.find('/', slash + 1) != std::string_view::npos) return;
  with_caches([&](Caches& c) {
    auto& list = c.recent[account_id];
    // Erasing before inserting moves a known project to the front instead of listing it twice: a,
    // b, c with c remembered becomes c, a, b. The resize then drops the least recent.
    std::erase(list, std::string(project));
    list.insert(list.begin(), std::string(project));
    if (list.size() > kRecentMax) list.resize(kRecentMax);
  });
}

void forget_account(const std::string& account_id) {
  with_caches([&](Caches& c) {
    // Inbox keys are pairs that begin with the account id, so one account can own several entries
    // and the whole map is searched.
    std::erase_if(c.inbox, [&](const auto& e) { return e.first.first == account_id; });
    c.recent.erase(account_id);
    c.workspaces.erase(account_id);
  });
}

}  // namespace kivo::forge::bitbucket
