#pragma once
// The secret store: small named text secrets (code-host tokens, speech-service keys,
// provider credentials). Values live in the desktop keychain with a list of the names held
// there ("secrets-index.json"), or, when the keychain is switched off or out of reach, in
// a sealed file ("secrets.json", ChaCha20-Poly1305 under the key in "secrets.key").
//
// Every operation blocks; run it on the blocking pool. Reads, changes and the listing each
// hold LOCK for their whole run, so none of them sees another half done; one waiting on a
// keychain unlock prompt (at most kKeychainWait) holds up the others that long. Only the
// status never waits for it. No value ever goes into an error text or a diagnostic line.
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"
#include "secrets/keychain.hpp"

namespace kivo::secrets {

inline constexpr std::string_view kFileName = "secrets.json";
inline constexpr std::string_view kKeyName = "secrets.key";
inline constexpr std::string_view kIndexName = "secrets-index.json";

// Longest secret name, in bytes.
inline constexpr std::size_t kMaxNameBytes = 128;

// Serialises every read, change and listing of the store in the process.
extern std::mutex LOCK;
// Store directories whose migration into the keychain succeeded in this run, with its lock
// (taken only inside LOCK).
extern std::set<std::filesystem::path> MIGRATED;
extern std::mutex MIGRATED_LOCK;

// The backend chosen by KIVO_SECRETS_BACKEND for the next operation: nothing (file mode)
// for exactly "file", else the keychain.
KeyBackend* default_backend();

using FileMap = std::map<std::string, std::string>;
using Index = std::set<std::string>;

// The store files of one directory, with the backend in use (none in file mode).
class Store {
 public:
  Store(std::filesystem::path dir, KeyBackend* backend) : dir_(std::move(dir)), backend_(backend) {}
  Result<Index> index() const;
  Status save_index(const Index& names) const;
  Result<FileMap> file() const;
  Status save_file(const FileMap& map) const;
  // Moves file-held values into the backend; answers how many moved.
  Result<std::size_t> migrate() const;

  const std::filesystem::path& dir() const { return dir_; }
  KeyBackend* backend() const { return backend_; }

 private:
  std::filesystem::path dir_;
  KeyBackend* backend_;
};

namespace sealed {
// The 32-byte sealing key from "secrets.key"; drawn and written when missing and `create`.
Result<std::vector<unsigned char>> key(const std::filesystem::path& dir, bool create);
}  // namespace sealed

// The value stored under `name`, or nothing.
Result<std::optional<std::string>> get(const std::filesystem::path& dir, std::string_view name);
// Stores the trimmed value; no value, an empty or a blank one removes the name.
Status set(const std::filesystem::path& dir, std::string_view name, std::optional<std::string> value);

// The same in the application's configuration directory.
Result<std::optional<std::string>> get(std::string_view name);
Status set(std::string_view name, std::optional<std::string> value);

// Every stored name (the index's in keychain mode, and the sealed file's), sorted.
Result<std::vector<std::string>> names(const std::filesystem::path& dir);

// Whether `name` is acceptable to set(): 1..128 bytes of ASCII letters, digits, "-", "." and "_".
bool valid_name(std::string_view name);

}  // namespace kivo::secrets
