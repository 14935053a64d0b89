/*
 * Keeps the list of forge accounts in one JSON file and each account's secret in the secret store
 * under a name built from its id. Lookups go through read(), which sorts the file's condition into
 * four states; list() turns all of them into a list, while load() refuses an unreadable file. The
 * writers take LOCK, load, change and save, so that two of them cannot overwrite each other's
 * result. When a damaged list has been moved aside, recovered_id() can reconnect an account with
 * the secret that outlived its record.
 */
#include "forge/accounts/accounts.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "files/fsops.hpp"
#include "platform/crypto/random.hpp"
#include "platform/diag.hpp"
#include "forge/refresh/refresh.hpp"
#include "secrets/secrets.hpp"

namespace kivo::forge::accounts {

// Held by update(), upsert() and set_secret_if_present() from load to the last write. It is not
// recursive, so code already holding it must not call those three; save() and the lookups don't
// take it.
std::mutex LOCK;

namespace {

using model::ForgeKind;

// Indexed by the numeric value of ForgeKind, so the order must follow that enum. Each entry must
// stay two lower-case letters, or valid_id() would reject the ids made from it.
constexpr std::array<std::string_view, 6> kPrefixes = {"gh", "gl", "gt", "bb", "az", "bd"};

// The largest kept copy of a damaged list searched for a lost account's id.
constexpr std::size_t kMaxKeptBytes = 16u * 1024 * 1024;

std::string os_text(int code) { return fsops::FsError::os(code).text; }

// Only Unreadable stops load(). Missing and Damaged both go on with an empty list, Damaged because
// the old file has by then been moved out of the way.
enum class Read { Ok, Missing, Unreadable, Damaged };

struct Loaded {
  Read state = Read::Ok;
  std::vector<ForgeAccount> list;
  std::string reason;
};

// Old Azure DevOps records kept their organisation without the server path it stands for.
void repair(std::vector<ForgeAccount>& list) {
  // The change is made in memory and reaches the file with the next save. An org of "acme" with an
  // empty base path gets "/acme"; a base path already set is kept.
  for (auto& a : list)
    if (a.kind == ForgeKind::Azure && a.base_path.empty() && a.org) a.base_path = "/" + *a.org;
}

// The accounts whose secrets remain in the store after their records were lost.
std::string orphans(const std::filesystem::path& dir) {
  auto names = secrets::names(dir);
  if (!names) return {};
  std::string out;
  // Six characters are the length of "forge.", so "forge.gh-0a1b2c3d" is reported as
  // "gh-0a1b2c3d".
  for (const auto& n : *names)
    if (n.starts_with("forge.")) out += fmt::format("{}{}", out.empty() ? "" : ", ", n.substr(6));
  return out;
}

// Reading can have a side effect: a file that doesn't parse is renamed, even when the caller only
// wanted a lookup. The next read then finds no file and reports Missing.
Loaded read(const std::filesystem::path& dir) {
  Loaded out;
  auto path = dir / kFileName;
  auto whole = fsops::read_whole(path);
  if (whole.missing) {
    out.state = Read::Missing;
    return out;
  }
  if (whole.error != 0) {
    out.state = Read::Unreadable;
    out.reason = os_text(whole.error);
    return out;
  }
  auto parsed = model::read_accounts_text(whole.bytes);
  if (!parsed) {
    out.state = Read::Damaged;
    auto moved = fsops::move_aside(path, "forge-accounts");
    if (!moved) {
      // Left where it is, it keeps refusing writers rather than being written over.
      out.state = Read::Unreadable;
      out.reason = fmt::format("it is damaged and could not be moved aside: {}", os_text(moved.error()));
      return out;
    }
    auto left = orphans(dir);
    diag::warn("{} could not be read ({}); kept as {} and starting an empty list{}", kFileName, parsed.error(), *moved,
               left.empty() ? "" : fmt::format("; secrets stay stored for the accounts {}", left));
    return out;
  }
  out.list = std::move(*parsed);
  repair(out.list);
  return out;
}

FResult<void> store_secret(const std::filesystem::path& dir, std::string_view id, std::optional<std::string> value) {
  auto name = secret_name(id);
  if (!secrets::valid_name(name)) return fail_with(ForgeError::bad("invalid account id"));
  auto done = secrets::set(dir, name, std::move(value));
  if (!done) return fail_with(ForgeError::bad(done.error()));
  return {};
}

// The login is not compared, so connecting a second login on the same kind, host and org replaces
// the first.
bool same_identity(const ForgeAccount& a, const ForgeAccount& b) {
  return a.kind == b.kind && a.host == b.host && a.org == b.org;
}

}  // namespace

std::string new_id(ForgeKind kind) {
  auto bytes = crypto::random_bytes(4);
  std::uint32_t n = 0;
  // The first byte ends up highest: 01 02 03 04 becomes 0x01020304, printed as "01020304". The
  // zero padding keeps ids at the fixed length valid_id() expects.
  for (auto b : bytes) n = (n << 8) | b;
  return fmt::format("{}-{:08x}", kPrefixes[static_cast<std::size_t>(kind)], n);
}

std::string secret_name(std::string_view id) { return fmt::format("forge.{}", id); }

bool valid_id(std::string_view id) {
  // Two letters, a dash and eight hex digits make 11. The length test comes first so that id[2]
  // exists.
  if (id.size() != 11 || id[2] != '-') return false;
  for (std::size_t i = 0; i < 2; ++i)
    if (id[i] < 'a' || id[i] > 'z') return false;
  for (std::size_t i = 3; i < id.size(); ++i)
    if (!((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f'))) return false;
  return true;
}

// An unreadable file looks like an empty list here, so code that means to save must start from
// load() instead, or it would write over accounts it never saw.
std::vector<ForgeAccount> Accounts::list() const { return read(dir_).list; }

FResult<std::vector<ForgeAccount>> Accounts::load() const {
  auto loaded = read(dir_);
  if (loaded.state == Read::Unreadable)
    return fail_with(ForgeError::bad(fmt::format("cannot read {}: {}", kFileName, loaded.reason)));
  return std::move(loaded.list);
}

std::optional<ForgeAccount> Accounts::get(std::string_view id) const {
  for (auto& a : list())
    if (a.id == id) return a;
  return std::nullopt;
}

// The first match in file order wins, and upsert() appends, so a newly connected account ranks
// behind older ones that also serve the project.
std::optional<ForgeAccount> Accounts::for_key(std::string_view host, std::string_view project) const {
  for (auto& a : list())
    if (a.serves(host, project)) return a;
  return std::nullopt;
}

std::string list_json(const std::vector<ForgeAccount>& list) {
  auto arr = model::OJson::array();
  for (const auto& a : list) arr.push_back(model::to_json(a));
  return arr.dump(2);
}

FResult<void> Accounts::save(const std::vector<ForgeAccount>& list) const {
  auto text = list_json(list);
  // A file that already holds these very bytes was written and flushed before: writing it
  // again would cost two flushes and change nothing (a re-connection with the same answers).
  std::error_code ec;
  auto perms = std::filesystem::status(file(), ec).permissions();
  // The write is skipped only if the mode is exactly 0600 as well; a file with the right bytes but
  // wider permissions is written again to narrow them.
  bool owner_only = !ec && (perms & std::filesystem::perms::all) == (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (auto now = fsops::read_whole(file()); owner_only && !now.missing && now.error == 0 && now.bytes == text) return {};
  auto written = fsops::atomic_write(file(), text, 0600);
  if (!written) return fail_with(ForgeError::bad(fmt::format("cannot save accounts: {}", written.error().text)));
  return {};
}

// An empty optional is not a failure: it means the account signs in through GhCli or has no stored
// secret. Otherwise the stored value passes through access_of(), so callers don't get it raw.
FResult<std::optional<std::string>> Accounts::token(const ForgeAccount& account) const {
  if (account.auth_method == model::AuthMethod::GhCli) return std::optional<std::string>();
  auto name = secret_name(account.id);
  if (!secrets::valid_name(name)) return fail_with(ForgeError::bad("invalid account id"));
  auto value = secrets::get(dir_, name);
  if (!value) return fail_with(ForgeError::bad(value.error()));
  if (!*value) return std::optional<std::string>();
  return std::optional<std::string>(refresh::access_of(**value));
}

// An id that is no longer listed counts as success and writes nothing, so a late update cannot
// bring back a removed account.
FResult<void> Accounts::update(const ForgeAccount& account) const {
  std::lock_guard lock(LOCK);
  auto list = TRY(load());
  for (auto& a : list)
    if (a.id == account.id) {
      a = account;
      return save(list);
    }
  return {};
}

FResult<ForgeAccount> Accounts::upsert(ForgeAccount account, std::optional<std::string> secret) const {
  if (!valid_id(account.id)) return fail_with(ForgeError::bad("invalid account id"));
  std::lock_guard lock(LOCK);
  auto list = TRY(load());
  for (const auto& a : list)
    if (same_identity(a, account) && a.id != account.id && valid_id(a.id)) TRY(store_secret(dir_, a.id, std::nullopt));
  // Matching by id as well as identity keeps ids unique when an account returns with the same id
  // but a different host or org.
  std::erase_if(list, [&](const ForgeAccount& a) { return same_identity(a, account) || a.id == account.id; });
  TRY(store_secret(dir_, account.id, std::move(secret)));
  list.push_back(account);
  TRY(save(list));
  return account;
}

// Tries the surest evidence first: an unlisted secret of the same kind whose access token equals
// the given one. Failing that, it looks in the kept copies for a record with the same host and
// login.
std::optional<std::string> Accounts::recovered_id(const ForgeAccount& account, std::string_view token) const {
  auto names = secrets::names(dir_);
  if (!names) return std::nullopt;
  auto listed = list();
  const std::string prefix = fmt::format("{}-", kPrefixes[static_cast<std::size_t>(account.kind)]);
  std::vector<std::string> orphans;
  for (const auto& n : *names) {
    if (!n.starts_with("forge.")) continue;
    std::string id = n.substr(6);
    if (!valid_id(id) || !id.starts_with(prefix)) continue;
    // An id still in the list belongs to a live account and must not be handed out again.
    if (std::any_of(listed.begin(), listed.end(), [&](const ForgeAccount& a) { return a.id == id; })) continue;
    orphans.push_back(std::move(id));
  }
  if (orphans.empty()) return std::nullopt;
  for (const auto& id : orphans)
    if (auto kept = secrets::get(dir_, secret_name(id)); kept && *kept && refresh::access_of(**kept) == token) return id;
  // The kept copies, newest first: a record there is the text between the braces around its id.
  std::vector<std::filesystem::path> copies;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (name.starts_with("forge-accounts.corrupt-") && name.ends_with(".json")) copies.push_back(it->path());
  }
  std::sort(copies.rbegin(), copies.rend());
  // Dumping as JSON adds the quotes and escapes used in the file, so the login "ann" does not
  // match inside "joanna".
  const std::string host = nlohmann::json(account.host).dump(), login = nlohmann::json(account.login).dump();
  for (const auto& copy : copies) {
    auto whole = fsops::read_whole(copy);
    if (whole.error != 0 || whole.bytes.size() > kMaxKeptBytes) continue;
    const std::string& text = whole.bytes;
    for (const auto& id : orphans) {
      const std::string quoted = nlohmann::json(id).dump();
      for (auto at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 1)) {
        auto open = text.rfind('{', at);
        auto close = text.find('}', at);
        auto record = std::string_view(text).substr(open == std::string::npos ? 0 : open,
                                                    close == std::string::npos ? std::string::npos : close - open);
        if (record.find(host) != std::string_view::npos && record.find(login) != std::string_view::npos) return id;
      }
    }
  }
  return std::nullopt;
}

FResult<bool> Accounts::set_secret_if_present(std::string_view id, const std::string& secret) const {
  std::lock_guard lock(LOCK);
  auto list = TRY(load());
  bool present = false;
  for (const auto& a : list) present = present || a.id == id;
  // Checked under the lock, so a renewal that finishes after upsert() replaced the account returns
  // false rather than leaving a secret without a record.
  if (!present) return false;
  auto stored = store_secret(dir_, id, secret);
  if (!stored) return fail_with(ForgeError::bad(fmt::format("cannot save the renewed sign-in: {}", stored.error().text)));
  return true;
}

}  // namespace kivo::forge::accounts
