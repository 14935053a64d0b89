/*
 * Stores and looks up the commit each account last reviewed on a pull request, in one small JSON
 * file. get, record and forget_account each take LOCK, load the whole file afresh and work on that
 * copy, and the last two write it back. Nothing is cached between calls, so the lock must span
 * load, change and save, or one writer would lose another's entry.
 */
#include "forge/outbox/reviewed.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "files/fsops.hpp"
#include "forge/outbox/store.hpp"
#include "platform/diag.hpp"
#include "platform/json/json.hpp"

namespace kivo::forge::reviewed {

// Not recursive, and load and save do not take it themselves. Code that already holds it may call
// those two, but not get, record or forget_account.
std::mutex LOCK;

namespace {

using OJson = nlohmann::ordered_json;
using Json = nlohmann::json;

bool hex_sha(std::string_view s) {
  if (s.size() < 7 || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// An entry stamped in the future, as after the clock was set back, counts as new. With at 1000 and
// now 400, the unsigned subtraction would wrap to a huge age and expire it.
std::uint64_t age(std::uint64_t now, std::uint64_t at) { return at > now ? 0 : now - at; }

// All or nothing: a single malformed entry, such as a negative "at", rejects the whole document,
// which load then moves aside.
std::optional<Ledger> parse(const std::string& text) {
  auto v = kivo::json::parse_or_discarded(text);
  if (!v.is_object()) return std::nullopt;
  auto vv = v.find("v");
  auto heads = v.find("heads");
  if (vv == v.end() || !vv->is_number_unsigned() || heads == v.end() || !heads->is_object()) return std::nullopt;
  Ledger out;
  out.v = vv->get<std::uint32_t>();
  for (auto& [k, e] : heads->items()) {
    if (!e.is_object()) return std::nullopt;
    auto sha = e.find("sha");
    auto at = e.find("at");
    if (sha == e.end() || !sha->is_string() || at == e.end() || !at->is_number_unsigned()) return std::nullopt;
    Entry entry{sha->get<std::string>(), at->get<std::uint64_t>(), {}};
    // A missing account is allowed and stays empty. get does not answer such an entry for a named
    // account, but forget_account still finds it by its key.
    if (auto a = e.find("account"); a != e.end()) {
      if (!a->is_string()) return std::nullopt;
      entry.account = a->get<std::string>();
    }
    out.heads.emplace(k, std::move(entry));
  }
  return out;
}

}  // namespace

// The zero byte keeps the pairs apart: "ab" with "c" and "a" with "bc" give different keys. With
// an empty key the result is the prefix of all the account's entries.
std::string ledger_key(std::string_view account, std::string_view key) {
  std::string k(account);
  k.push_back('\0');
  k.append(key);
  return k;
}

Ledger load(const std::filesystem::path& data) {
  auto path = data / kFileName;
  auto whole = fsops::read_whole(path);
  if (whole.missing) return {};
  if (whole.error != 0) return {};
  if (auto ledger = parse(whole.bytes)) return std::move(*ledger);
  // Never written over: the damaged document is kept beside, under a name of its own.
  auto aside = path;
  // Only ".json" is replaced, which gives a name like "pr-reviewed.json.corrupt-1234".
  aside.replace_extension(fmt::format("json.corrupt-{}", outbox::wall_ms()));
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (ec) diag::warn("cannot move the unreadable {} aside: {}", kFileName, ec.message());
  return {};
}

void save(const std::filesystem::path& data, const Ledger& ledger) {
  OJson heads = OJson::object();
  for (const auto& [k, e] : ledger.heads) {
    OJson entry;
    entry["sha"] = e.sha;
    entry["at"] = e.at;
    entry["account"] = e.account;
    heads[k] = std::move(entry);
  }
  OJson doc;
  doc["v"] = ledger.v;
  doc["heads"] = std::move(heads);
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  // Invalid UTF-8 is replaced, because the strict handler would throw.
  auto written = fsops::atomic_write(data / kFileName, doc.dump(-1, ' ', false, OJson::error_handler_t::replace), 0600);
  if (!written) diag::warn("cannot save {}: {}", kFileName, written.error().text);
}

std::optional<Entry> get(const std::filesystem::path& data, std::string_view account, std::string_view key,
                         std::uint64_t now_ms) {
  std::lock_guard lock(LOCK);
  auto ledger = load(data);
  auto it = ledger.heads.find(ledger_key(account, key));
  if (it == ledger.heads.end()) return std::nullopt;
  // An expired entry is only hidden here; the next record removes it from the file.
  if (it->second.account != account || age(now_ms, it->second.at) > kMaxAgeMs) return std::nullopt;
  return it->second;
}

void record(const std::filesystem::path& data, std::string_view account, std::string_view key, std::string_view sha,
            std::uint64_t now_ms) {
  if (!hex_sha(sha)) return;
  std::lock_guard lock(LOCK);
  auto ledger = load(data);
  ledger.v = 1;
  ledger.heads.insert_or_assign(ledger_key(account, key), Entry{std::string(sha), now_ms, std::string(account)});
  // Runs after the insert, and the new entry has age 0, so it stays. Expired entries go before the
  // size bound is applied, so they do not push out live ones.
  std::erase_if(ledger.heads, [&](const auto& kv) { return age(now_ms, kv.second.at) > kMaxAgeMs; });
  while (ledger.heads.size() > kMaxEntries) {
    auto oldest = ledger.heads.begin();
    for (auto it = ledger.heads.begin(); it != ledger.heads.end(); ++it)
      if (it->second.at < oldest->second.at) oldest = it;
    ledger.heads.erase(oldest);
  }
  save(data, ledger);
}

void forget_account(const std::filesystem::path& data, std::string_view account) {
  std::lock_guard lock(LOCK);
  auto ledger = load(data);
  auto before = ledger.heads.size();
  std::erase_if(ledger.heads, [&](const auto& kv) { return kv.second.account == account ||
                                                         kv.first.starts_with(ledger_key(account, "")); });
  // Saves only when something was removed, so an account without entries causes no write.
  if (ledger.heads.size() != before) save(data, ledger);
}

}  // namespace kivo::forge::reviewed
