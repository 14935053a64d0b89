// The sealed secret file store: "secrets.json", "secrets.key" and "secrets-index.json".
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "files/fsops.hpp"
#include "platform/json/json.hpp"
#include "secrets/secrets.hpp"
#include "platform/base64.hpp"

namespace kivo::secrets {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Bytes of the ChaCha20-Poly1305 key, nonce and tag (RFC 8439).
constexpr std::size_t kKeyBytes = crypto_aead_chacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
// file() checks the stored nonce against this size and sealed::key() checks the key file's length,
// so another size would make existing files unreadable.
static_assert(kKeyBytes == 32 && kNonceBytes == 12);
// Associated data bound into every seal, so a ciphertext made for another purpose with the
// same key never opens as a secret file.
constexpr std::string_view kAssociatedData = "kivo-secrets";
// The size leaves out the terminating NUL. These 12 bytes go into both sealing and opening, so
// changing the text makes every file sealed before fail to open.
static_assert(kAssociatedData.size() == 12);
// Secret files are private to their owner.
constexpr mode_t kFileMode = 0600;

// A whole file, or nothing when it does not exist, or the errno of the failure.
std::string os_text(int code) { return fsops::FsError::os(code).text; }


// Names a JSON value for an error message. Numbers and booleans are quoted, while strings, arrays
// and objects give only their type, so a string's text stays out of the message.
std::string type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// For example, the number 7 where a string belongs gives "invalid type: integer `7`, expected a
// string".
std::string wrong_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", type_name(found), expected);
}

// The files are private to their owner; the folder they live in is the configuration
// folder, shared with settings and the store, and keeps the mode it has.
Status write_private(const fs::path& path, std::string_view bytes) {
  auto written = fsops::atomic_write(path, bytes, kFileMode);
  if (!written) return fail(written.error().text);
  return {};
}

Status remove_file(const fs::path& path) {
  // A file that is already gone counts as removed, so saving an empty map or index twice in a row
  // succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail(fmt::format("cannot remove {}: {}", path.string(), os_text(errno)));
  return {};
}

// sodium_init() returns 0 the first time, 1 when already initialised and -1 on failure, so calling
// this before every use is fine.
bool random_ready() { return sodium_init() >= 0; }

// Parses an object whose members must all be strings.
Result<FileMap> strings_of(const Json& object) {
  FileMap map;
  // One member that is not a string fails the whole read; a partial map is never returned.
  for (auto& [name, value] : object.items()) {
    if (!value.is_string())
      return fail(fmt::format("{} is corrupt: {}", kFileName, wrong_type(value, "a string")));
    map.emplace(name, value.get<std::string>());
  }
  return map;
}

}  // namespace

Result<Index> Store::index() const {
  fs::path path = dir_ / kIndexName;
  auto read = fsops::read_whole(path);
  // A missing index is an empty one, matching save_index(), which removes the file when there are
  // no names.
  if (read.missing) return Index{};
  if (read.error) return fail(fmt::format("cannot read {}: {}", path.string(), os_text(read.error)));
  Json parsed;
  try {
    parsed = kivo::json::parse_text(read.bytes);
  } catch (const std::exception& e) {
    return fail(fmt::format("{} is corrupt: {}", kIndexName, json::error_text_without_excerpt(e)));
  }
  if (!parsed.is_array()) return fail(fmt::format("{} is corrupt: {}", kIndexName, wrong_type(parsed, "a sequence")));
  Index names;
  for (auto& v : parsed) {
    if (!v.is_string()) return fail(fmt::format("{} is corrupt: {}", kIndexName, wrong_type(v, "a string")));
    names.insert(v.get<std::string>());
  }
  return names;
}

Status Store::save_index(const Index& names) const {
  fs::path path = dir_ / kIndexName;
  if (names.empty()) return remove_file(path);
  Json array = Json::array();
  for (auto& n : names) array.push_back(n);
  auto written = write_private(path, array.dump(2));
  if (!written) return fail(fmt::format("cannot save secrets: {}", written.error()));
  return {};
}

// Reads either of two layouts: a plain object of strings, or an envelope whose "data" is such an
// object, encrypted and base64-encoded. Both end in strings_of(), so callers cannot tell which was
// on disk.
Result<FileMap> Store::file() const {
  fs::path path = dir_ / kFileName;
  auto read = fsops::read_whole(path);
  if (read.missing) return FileMap{};
  if (read.error) return fail(fmt::format("cannot read {}: {}", path.string(), os_text(read.error)));
  Json parsed;
  try {
    parsed = kivo::json::parse_text(read.bytes);
  } catch (const std::exception& e) {
    return fail(fmt::format("{} is corrupt: {}", kFileName, json::error_text_without_excerpt(e)));
  }
  if (parsed.is_null()) return FileMap{};
  if (!parsed.is_object()) return fail(fmt::format("{} is corrupt: {}", kFileName, wrong_type(parsed, "a map")));
  // Only the presence of this member selects the envelope; its value is not looked at. A plain
  // file is returned as it stands and becomes sealed at the next save_file() with a non-empty map.
  if (!parsed.contains("kivoenc")) return strings_of(parsed);

  // A member that is absent, not a string or not valid base64 gives nothing in each case, so the
  // caller reports them alike.
  auto field = [&](const char* name) -> std::optional<std::vector<unsigned char>> {
    auto it = parsed.find(name);
    if (it == parsed.end() || !it->is_string()) return std::nullopt;
    auto bytes = base64::decode_strict(it->get_ref<const std::string&>());
    if (!bytes) return std::nullopt;
    return std::vector<unsigned char>(bytes->begin(), bytes->end());
  };
  auto nonce = field("nonce");
  // The decrypt call takes the nonce as a bare pointer and reads 12 bytes from it, so the length
  // has to be checked first.
  if (!nonce || nonce->size() != kNonceBytes) return fail(fmt::format("{} is corrupt (nonce)", kFileName));
  auto data = field("data");
  if (!data) return fail(fmt::format("{} is corrupt ({})", kFileName, "data"));
  // No key is created here: a new random key could not open data that was sealed with another one.
  auto key = TRY(sealed::key(dir_, false));

  std::string plain(data->size(), '\0');
  unsigned long long plain_len = 0;
  // Data shorter than the 16-byte tag is refused before the call. Decryption also fails if the
  // key, nonce, associated data or any byte of the ciphertext differs from what was sealed.
  if (data->size() < crypto_aead_chacha20poly1305_ietf_ABYTES ||
      crypto_aead_chacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &plain_len, nullptr, data->data(), data->size(),
          reinterpret_cast<const unsigned char*>(kAssociatedData.data()), kAssociatedData.size(), nonce->data(),
          key.data()) != 0) {
    sodium_memzero(key.data(), key.size());
    return fail(fmt::format("{} cannot be decrypted with {}", kFileName, kKeyName));
  }
  sodium_memzero(key.data(), key.size());
  // The buffer was sized for the ciphertext, so the 16 bytes beyond the text are cut off: 50 bytes
  // of data leave 34 of JSON.
  plain.resize(plain_len);
  Json inner;
  try {
    inner = kivo::json::parse_text(plain);
  } catch (const std::exception& e) {
    sodium_memzero(plain.data(), plain.size());
    return fail(fmt::format("{} is corrupt: {}", kFileName, json::error_text_without_excerpt(e)));
  }
  // The parsed object has its own copies of the strings, so the decrypted text can be wiped before
  // they are used.
  sodium_memzero(plain.data(), plain.size());
  if (!inner.is_object()) return fail(fmt::format("{} is corrupt: {}", kFileName, wrong_type(inner, "a map")));
  return strings_of(inner);
}

Status Store::save_file(const FileMap& map) const {
  fs::path path = dir_ / kFileName;
  // An empty map is stored as no file at all, which file() reads back as empty. The key file stays
  // for later saves.
  if (map.empty()) return remove_file(path);
  // The key is on disk before anything sealed with it is written, so a failure in between leaves
  // no file without its key.
  auto key = TRY(sealed::key(dir_, true));
  if (!random_ready()) return fail("no randomness");
  unsigned char nonce[kNonceBytes];
  // Each save draws a new nonce, because reusing one with the same key breaks the cipher's secrecy
  // and its tag.
  randombytes_buf(nonce, sizeof nonce);

  Json object = Json::object();
  for (auto& [name, value] : map) object[name] = value;
  std::string plain = object.dump();
  // The tag is appended to the ciphertext: the 9 bytes of {"a":"b"} become 25.
  std::vector<unsigned char> sealed(plain.size() + crypto_aead_chacha20poly1305_ietf_ABYTES);
  unsigned long long sealed_len = 0;
  int rc = crypto_aead_chacha20poly1305_ietf_encrypt(
      sealed.data(), &sealed_len, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      reinterpret_cast<const unsigned char*>(kAssociatedData.data()), kAssociatedData.size(), nullptr, nonce,
      key.data());
  // Text and key are wiped before the result is checked, so the failure path is covered too.
  sodium_memzero(plain.data(), plain.size());
  sodium_memzero(key.data(), key.size());
  if (rc != 0) return fail("cannot encrypt secrets");

  Json doc = Json::object();
  doc["data"] = base64::encode(sealed.data(), static_cast<std::size_t>(sealed_len));
  doc["kivoenc"] = 1;
  doc["nonce"] = base64::encode(nonce, sizeof nonce);
  auto written = write_private(path, doc.dump(2));
  if (!written) return fail(fmt::format("cannot save secrets: {}", written.error()));
  return {};
}

// Moves secrets from the file into the backend and returns how many went. Each value is stored in
// the backend before it leaves the file, so an interruption leaves a secret in both places rather
// than in neither.
Result<std::size_t> Store::migrate() const {
  if (!backend_) return 0;
  struct stat st {};
  if (::stat((dir_ / kFileName).c_str(), &st) != 0) return 0;
  FileMap map = TRY(file());
  Index names = TRY(index());
  std::size_t moved = 0;
  // The loop walks a copy because it erases from the map that is saved afterwards.
  FileMap copy = map;
  for (auto& [name, value] : copy) {
    auto stored = backend_->set(name, value);
    if (!stored) {
      // An unavailable backend ends the loop but keeps the progress: if the second of three
      // entries is refused, one is moved and two stay in the file. Any other error, a timeout
      // included, returns before either file is written, and a later run stores the same entries
      // again.
      if (stored.error().is_unavailable()) break;
      return fail(stored.error().message);
    }
    map.erase(name);
    names.insert(name);
    ++moved;
  }
  // The index goes first: if saving the file then fails, the moved names are already listed and
  // their values are still in the file.
  TRY_VOID(save_index(names));
  TRY_VOID(save_file(map));
  return moved;
}

namespace sealed {

// Returns the key as a copy the caller owns and should wipe. A new key is made only when the file
// is missing and `create` is set; a file that is unreadable or of the wrong length is an error and
// is never replaced, since data may be sealed with it.
Result<std::vector<unsigned char>> key(const fs::path& dir, bool create) {
  fs::path path = dir / kKeyName;
  auto read = fsops::read_whole(path);
  if (!read.missing && !read.error) {
    if (read.bytes.size() != kKeyBytes) {
      sodium_memzero(read.bytes.data(), read.bytes.size());
      return fail(fmt::format("{} is corrupt", kKeyName));
    }
    std::vector<unsigned char> out(read.bytes.begin(), read.bytes.end());
    sodium_memzero(read.bytes.data(), read.bytes.size());
    return out;
  }
  if (read.missing && create) {
    if (!random_ready()) return fail("no randomness");
    std::vector<unsigned char> out(kKeyBytes);
    randombytes_buf(out.data(), out.size());
    auto written = write_private(path, std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
    if (!written) return fail(fmt::format("cannot save {}: {}", kKeyName, written.error()));
    return out;
  }
  // Reached when the key is missing and may not be created, or when reading failed; a missing file
  // is reported as ENOENT.
  return fail(fmt::format("cannot read {}: {}", kKeyName, os_text(read.missing ? ENOENT : read.error)));
}

}  // namespace sealed
}  // namespace kivo::secrets
