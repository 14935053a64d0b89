// File contents at a commit and the diffs made of them: Azure DevOps gives no patch text, so
// both versions of a file are read and compared here.
#include <fmt/format.h>

#include "forge/azure_version.hpp"
#include "forge/hosts.hpp"
#include "forge/linediff/linediff.hpp"
#include "forge/providers/azure/azure.hpp"
#include "platform/runtime/blocking.hpp"

namespace kivo::forge::azure {

namespace {

std::string too_large_note() {
  return fmt::format("Diff too large to compute here: open the pull request on {}\n", hosts::kAzure);
}

}  // namespace

// An absent path tells linediff that the side does not exist, which is different from an existing
// empty file. A side too large to read ends the work early with a header and a note, since there
// are no bytes to compare.
FResult<std::string> file_diff(const std::string& old_path, const std::string& new_path, const BlobRead& old_side,
                               const BlobRead& new_side) {
  std::optional<std::string> a, b, a_bytes, b_bytes;
  if (old_side.kind != BlobRead::Kind::Missing) a = old_path;
  if (new_side.kind != BlobRead::Kind::Missing) b = new_path;
  if (old_side.kind == BlobRead::Kind::TooLarge || new_side.kind == BlobRead::Kind::TooLarge)
    return linediff::header(a, b) + too_large_note();
  if (old_side.kind == BlobRead::Kind::Bytes) a_bytes = old_side.bytes;
  if (new_side.kind == BlobRead::Kind::Bytes) b_bytes = new_side.bytes;
  // Comparing two sides of up to a mebibyte each is long work: it goes to the blocking pool
  // with its own copies of the inputs, and a comparison that dies there (out of memory, a
  // dropped job) is reported rather than taking the command down.
  auto done = runtime::run_blocking([a = std::move(a), b = std::move(b), a_bytes = std::move(a_bytes),
                                     b_bytes = std::move(b_bytes)]() -> Result<linediff::FileDiff> {
    // The views point into the strings the lambda owns, which live as long as the lambda does, so
    // linediff can read them without another copy.
    auto view = [](const std::optional<std::string>& s) {
      return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    return linediff::unified(view(a), view(b), view(a_bytes), view(b_bytes));
  });
  if (!done) return fail_with(ForgeError::network(fmt::format("diff failed: {}", done.error())));
  // The comparison itself can give up even when both sides were small enough to read. Its text is
  // kept and the same note is added after it.
  if (done->kind == linediff::FileDiff::Kind::TooLarge) return done->text + too_large_note();
  return std::move(done->text);
}

// Resolves a path at a commit to a blob id. An empty optional means there is no file to read: the
// host answered not found, or the answer has no usable objectId. Any other failure is passed on,
// so an outage is not shown as a deleted file.
FResult<std::optional<std::string>> Azure::object_at(const model::PrKey& key, std::string_view commit,
                                                     std::string_view path) const {
  if (!is_commit(commit)) return fail_with(ForgeError::bad("invalid commit id"));
  auto repo = TRY(repo_url(key));
  // The path gets a leading '/' and is escaped as a whole, so "a b&c" cannot split the query. The
  // commit needs no escaping after the is_commit test.
  auto address = fmt::format("{}/items?path={}&versionDescriptor.version={}&versionDescriptor.versionType=commit&"
                             "api-version={}",
                             repo, enc("/" + std::string(path)), commit, kVersionMark);
  auto answer = call("GET", address, std::nullopt);
  if (!answer) {
    if (answer.error().kind == ForgeError::Kind::NotFound) return std::optional<std::string>();
    return fail_with(answer.error());
  }
  if (answer->is_object()) {
    auto it = answer->find("objectId");
    if (it != answer->end() && it->is_string() && is_commit(it->get<std::string>()))
      return std::optional<std::string>(it->get<std::string>());
  }
  return std::optional<std::string>();
}

// Two requests: the first reads the size, the second the content. The limit is tested on the size
// and handed to get_bytes as well, so a size of exactly `limit` is still fetched and limit + 1 is
// not.
FResult<BlobRead> Azure::blob_bytes(const model::PrKey& key, std::string_view object, std::size_t limit) const {
  if (!is_commit(object)) return fail_with(ForgeError::bad("invalid blob id"));
  auto repo = TRY(repo_url(key));
  auto described = TRY(call("GET", fmt::format("{}/blobs/{}?api-version={}", repo, object, kVersionMark), std::nullopt));
  const Json* size = nullptr;
  if (described.is_object())
    if (auto it = described.find("size"); it != described.end()) size = &*it;
  std::uint64_t n = 0;
  // The JSON library keeps signed and unsigned integers apart, so both are accepted as long as the
  // value is not negative. A missing or odd size is an error rather than 0, which would slip under
  // the limit.
  if (size && size->is_number_unsigned()) n = size->get<std::uint64_t>();
  else if (size && size->is_number_integer() && size->get<std::int64_t>() >= 0) n = static_cast<std::uint64_t>(size->get<std::int64_t>());
  else return fail_with(ForgeError::network("unexpected blob shape"));
  // Known too large from its description alone: the content is never asked for.
  if (n > limit) return BlobRead::too_large(n);
  auto address = url(fmt::format("{}/blobs/{}?$format=octetstream&api-version={}", repo, object, kVersionMark));
  auto r = TRY(http->get_bytes(address, *auth, {{"accept", "application/octet-stream"}}, limit));
  r = TRY(check(std::move(r), *auth));
  return BlobRead::of(r.bytes ? std::move(*r.bytes) : std::move(r.text));
}

// Joins the two steps above. A missing file is a normal result here, which lets callers diff added
// and deleted files without treating them as failures.
FResult<BlobRead> Azure::blob_at(const model::PrKey& key, std::string_view commit, std::string_view path,
                                 std::size_t limit) const {
  auto object = TRY(object_at(key, commit, path));
  if (!object) return BlobRead::missing();
  return blob_bytes(key, *object, limit);
}

// Builds the patch of one commit by reading both sides of each changed file and joining the file
// diffs. An error on one file fails the whole call, while missing and too large sides are ordinary
// results.
FResult<std::pair<std::string, bool>> Azure::commit_diff(const model::PrKey& key, std::string_view commit) const {
  if (!is_commit(commit)) return fail_with(ForgeError::bad("invalid commit id"));
  auto repo = TRY(repo_url(key));
  auto described = TRY(call("GET", fmt::format("{}/commits/{}?api-version={}", repo, commit, kVersionMark), std::nullopt));
  // Only the first parent is used, so a merge shows what it changed relative to that one. Without
  // a parent the old side of each file is missing, and the files read as new.
  std::optional<std::string> parent;
  if (described.is_object())
    if (auto it = described.find("parents"); it != described.end() && it->is_array() && !it->empty() && (*it)[0].is_string())
      parent = (*it)[0].get<std::string>();
  auto listed = TRY(call("GET", fmt::format("{}/commits/{}/changes?top=30&skip=0&api-version={}", repo, commit, kVersionMark),
                         std::nullopt));
  std::vector<Json> entries;
  if (listed.is_object())
    if (auto it = listed.find("changes"); it != listed.end() && it->is_array()) entries.assign(it->begin(), it->end());
  // The request asks for at most 30 entries, so a full page is taken as a sign of more: 29 entries
  // are complete, 30 are marked truncated. The count comes before map_changes drops folders, as
  // the page limit covers those too.
  bool truncated = entries.size() > 29;
  std::string text;
  for (const auto& c : map_changes(entries)) {
    BlobRead new_side = c.status == "deleted" ? BlobRead::missing() : TRY(blob_at(key, commit, c.path, kDiffSideLimit));
    // A renamed file is looked up in the parent under its former path. Under the new one it would
    // be missing there and the diff would show the whole file as added.
    std::string old_path = c.old_path.value_or(c.path);
    BlobRead old_side = !parent || c.status == "added" ? BlobRead::missing()
                                                        : TRY(blob_at(key, *parent, old_path, kDiffSideLimit));
    text += TRY(file_diff(old_path, c.path, old_side, new_side));
  }
  return std::pair{std::move(text), truncated};
}

}  // namespace kivo::forge::azure
