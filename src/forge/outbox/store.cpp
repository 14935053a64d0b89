#include "forge/outbox/store.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "files/fsops.hpp"
#include "forge/model/read.hpp"
#include "forge/review/review.hpp"
#include "platform/crypto/hash.hpp"
#include "platform/json/strict.hpp"

namespace kivo::forge::outbox {

std::mutex LOCK;

namespace {

using model::OutboxEntry;
using OJson = nlohmann::ordered_json;

bool valid_account(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

ForgeError bad(std::string text) { return ForgeError::bad(std::move(text)); }

std::string sys(int code) { return std::strerror(code); }

// The document of one file, or the reason it is unreadable.
Result<Doc> parse_doc(std::string_view text) {
  auto parsed = TRY(kivo::json::parse_strict(text));
  const auto& v = parsed.value;
  model::Where w{&parsed.duplicates};
  TRY_VOID(model::need_object(v, "Doc"));
  static constexpr std::array<std::string_view, 2> keys = {"key", "entries"};
  TRY_VOID(model::no_repeats(w, keys));
  Doc doc;
  doc.key = TRY(model::as_string(*TRY(model::required(v, "key"))));
  doc.entries = TRY(model::read_outbox_entries(*TRY(model::required(v, "entries")), w / "entries"));
  return doc;
}

// Creates `dir` and every missing parent, each the owner's alone (0700, whatever the umask).
// Answers 0 or the system's error number.
int make_private_dirs(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  for (auto p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      break;
    }
    if (errno != ENOENT) return errno;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      // Made by someone else meanwhile: it is theirs to keep as it is.
      if (errno == EEXIST) continue;
      return errno;
    }
    if (::chmod(it->c_str(), 0700) != 0) return errno;
  }
  return 0;
}

std::string encode(const Doc& doc) {
  OJson o;
  o["key"] = doc.key;
  o["entries"] = model::to_json(doc.entries);
  return o.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

}  // namespace

std::uint64_t wall_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool valid_client_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

FResult<void> check_id(std::string_view id) {
  if (!review::valid_node_id(id)) return fail_with(bad("invalid id"));
  return {};
}

FResult<std::filesystem::path> Outbox::file(std::string_view account, std::string_view key) const {
  if (!valid_account(account)) return fail_with(bad("invalid account id"));
  // The name is a digest of the key, so no text of the key ever becomes part of a path.
  auto digest = crypto::sha256_hex(key).substr(0, 16);
  return root_ / std::string(account) / (digest + ".json");
}

FResult<Doc> Outbox::load(std::string_view account, std::string_view key) const {
  auto path = TRY(file(account, key));
  auto whole = fsops::read_whole(path);
  // An empty file (what a crash can leave of a first write) does not parse and is moved aside
  // like any other damaged file: it held no entry, and the next load starts empty.
  if (whole.missing) return Doc{std::string(key), {}};
  if (whole.error != 0) return fail_with(bad(fmt::format("cannot read the saved review drafts: {}", sys(whole.error))));
  auto doc = parse_doc(whole.bytes);
  if (doc && doc->key == key) return std::move(*doc);
  // A damaged file, or one of another pull request, is moved aside and never read again.
  auto aside = path;
  aside.replace_extension(fmt::format("json.corrupt-{}", wall_ms()));
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (ec) return fail_with(bad(fmt::format("the saved review drafts are unreadable: {}", ec.message())));
  auto name = aside.filename().string();
  // The name is the digest and the time: plain ASCII, shown as it is.
  return fail_with(bad(fmt::format("the saved review drafts were unreadable and were moved aside to {}", name)));
}

FResult<void> Outbox::save(std::string_view account, const Doc& doc) const { return write(account, doc, true); }

FResult<void> Outbox::save_unflushed(std::string_view account, const Doc& doc) const {
  return write(account, doc, false);
}

FResult<void> Outbox::write(std::string_view account, const Doc& doc, bool flush_name) const {
  auto path = TRY(file(account, doc.key));
  if (doc.entries.empty()) {
    // Gone for every reader at once; the disk's freeing of the file is not waited for.
    (void)fsops::remove_soon(path);
    return {};
  }
  auto text = encode(doc);
  std::error_code ec;
  const auto folder = path.parent_path();
  if (auto made = make_private_dirs(folder); made != 0) return fail_with(bad(fmt::format("cannot save review drafts: {}", sys(made))));
  // The folder is the owner's alone. Set only when it is not: a change of mode is a change
  // of the folder's own record on disk, which the flush after the rename would carry too.
  if (auto st = std::filesystem::status(folder, ec); ec || (st.permissions() & std::filesystem::perms::mask) != std::filesystem::perms::owner_all)
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  // A pull request without a file yet (its first draft, or a comment sent straight away)
  // has no old content that a crash could lose: its file is linked in whole and then flushed,
  // one commit of the disk's journal where replacing a file takes two. The name is checked
  // under the outbox lock, and the link never replaces a file that appeared meanwhile.
  if (struct stat st; ::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    auto created = fsops::create_flushed(path, text, 0600);
    if (created) return {};
    if (created.error().code != EEXIST && created.error().code != ENOTSUP)
      return fail_with(bad(fmt::format("cannot save review drafts: {}", created.error().text)));
  }
  auto written = flush_name ? fsops::atomic_write_name_flushed(path, text, 0600) : fsops::atomic_write_rename_unflushed(path, text, 0600);
  if (!written) return fail_with(bad(fmt::format("cannot save review drafts: {}", written.error().text)));
  return {};
}

FResult<std::optional<OutboxEntry>> Outbox::get(std::string_view account, std::string_view key,
                                                std::string_view id) const {
  auto doc = TRY(load(account, key));
  for (auto& e : doc.entries)
    if (e.client_id == id) return std::optional<OutboxEntry>(std::move(e));
  return std::optional<OutboxEntry>{};
}

FResult<void> Outbox::upsert_locked(std::string_view account, std::string_view key, OutboxEntry entry) const {
  auto doc = TRY(load(account, key));
  auto it = std::find_if(doc.entries.begin(), doc.entries.end(),
                         [&](const OutboxEntry& e) { return e.client_id == entry.client_id; });
  if (it != doc.entries.end()) {
    *it = std::move(entry);
  } else {
    if (doc.entries.size() >= kMaxEntries)
      return fail_with(bad(fmt::format(
          "too many unsent comments on this pull request ({}); send or discard some first", kMaxEntries)));
    doc.entries.push_back(std::move(entry));
  }
  return save(account, doc);
}

FResult<void> Outbox::upsert(std::string_view account, std::string_view key, OutboxEntry entry) const {
  std::lock_guard lock(LOCK);
  return upsert_locked(account, key, std::move(entry));
}

FResult<bool> Outbox::upsert_if(std::string_view account, std::string_view key, OutboxEntry entry,
                                const std::function<bool()>& condition) const {
  std::lock_guard lock(LOCK);
  if (!condition()) return false;
  TRY(upsert_locked(account, key, std::move(entry)));
  return true;
}

FResult<void> Outbox::remove(std::string_view account, std::string_view key, std::string_view id) const {
  std::lock_guard lock(LOCK);
  auto doc = TRY(load(account, key));
  std::erase_if(doc.entries, [&](const OutboxEntry& e) { return e.client_id == id; });
  return save(account, doc);
}

FResult<void> Outbox::remove_posted(std::string_view account, std::string_view key, std::string_view id) const {
  std::lock_guard lock(LOCK);
  auto doc = TRY(load(account, key));
  std::erase_if(doc.entries, [&](const OutboxEntry& e) { return e.client_id == id; });
  return save_unflushed(account, doc);
}

FResult<std::uint64_t> Outbox::count_account(std::string_view account) const {
  if (!valid_account(account)) return fail_with(bad("invalid account id"));
  auto dir = root_ / std::string(account);
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) {
    if (errno == ENOENT) return std::uint64_t{0};
    return fail_with(bad(fmt::format("cannot read the saved review drafts: {}", sys(errno))));
  }
  // An item the listing fails on is skipped and the listing goes on; one that keeps failing
  // at the same place ends the count there rather than asking forever.
  constexpr int kFailuresInARow = 8;
  int failures = 0;
  std::uint64_t total = 0;
  for (;;) {
    errno = 0;
    const struct dirent* item = ::readdir(listing.get());
    if (!item) {
      if (errno == 0 || ++failures >= kFailuresInARow) break;
      continue;
    }
    failures = 0;
    const std::string name = item->d_name;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    auto whole = fsops::read_whole(dir / name);
    if (whole.missing) continue;
    if (whole.error != 0) {
      total += 1;
      continue;
    }
    auto doc = parse_doc(whole.bytes);
    total += doc ? doc->entries.size() : 1;
  }
  return total;
}

std::vector<OutboxEntry> for_page(std::vector<OutboxEntry> entries,
                                  const std::function<bool(const std::string&)>& in_flight) {
  for (auto& e : entries)
    if (e.state == model::OutboxState::Sending && !in_flight(e.client_id)) {
      e.state = model::OutboxState::Failed;
      e.error = "network:interrupted";
      e.uncertain = true;
    }
  return entries;
}

}  // namespace kivo::forge::outbox
