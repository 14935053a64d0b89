// The sealed file store, the chunking wrapper and the migration into a keychain, on real
// files. The keychain is played by a small in-memory backend here only where a test needs
// it to fail at a chosen moment; the real Secret Service is exercised in keychain_test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "../support/env_guard.hpp"
#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "secrets/secrets.hpp"
#include "settings/settings.hpp"

namespace kivo::secrets {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::TempDir;
using testing::slurp;
using testing::spit;

// A backend over a map that can be told to fail from the n-th set on.
class MapBackend final : public KeyBackend {
 public:
  // Tests assign this map directly to play another client that wrote to the same keychain, and
  // compare it whole, so a leftover part entry fails the comparison.
  std::map<std::string, std::string> entries;
  // Counts refused calls too, because the increment comes before the failure check.
  int sets = 0;
  // With 2, the first set succeeds and the second and later ones are refused until the field is
  // put back to -1. Zero also disables the failure, since the check asks for a positive value.
  int fail_from_set = -1;  // 1-based; -1: never
  // The kind decides how a migration ends: Unavailable stops it with a success result, Failed
  // turns it into an error.
  KeyError::Kind failure = KeyError::Kind::Unavailable;
  std::vector<std::string> log;

  int gets = 0;
  KeyResult<std::optional<std::string>> get(std::string_view key) override {
    ++gets;
    auto it = entries.find(std::string(key));
    // An absent key is a successful result around an empty optional, which keeps "not stored"
    // apart from "the keychain failed".
    if (it == entries.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  KeyResult<void> set(std::string_view key, std::string_view value) override {
    ++sets;
    // Returns before the map is touched, so entries holds just what was accepted.
    if (fail_from_set > 0 && sets >= fail_from_set) return std::unexpected(KeyError{failure, "keychain: refused"});
    log.push_back("set " + std::string(key));
    entries[std::string(key)] = std::string(value);
    return {};
  }
  KeyResult<void> remove(std::string_view key) override {
    log.push_back("remove " + std::string(key));
    // Erasing a key that is not in the map does nothing, so removing an unknown name succeeds.
    entries.erase(std::string(key));
    return {};
  }
};

// Chooses file mode before each test, so the free get and set functions work on secrets.json in
// the scratch folder instead of a keychain.
class FileMode : public ::testing::Test {
 protected:
  void SetUp() override { env.set("KIVO_SECRETS_BACKEND", "file"); }
  testing::EnvGuard env;
  TempDir dir;
};

// The store directory is the configuration directory: saving a secret leaves the mode of an
// existing one as it was (settings.json and the store live there too), and a missing one is
// made as the atomic writer makes any folder; the secret files themselves are 0600 either way.
TEST_F(FileMode, LeavesTheFoldersModeToTheFolder) {
  // The mask can only be read by setting it, so it is set to 0 and put back at once. It belongs to
  // the whole process, so no other thread should be creating files in between.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct Case {
    const char* name;
    // Empty means the folder is not made beforehand, so the save has to create it.
    std::optional<mode_t> existing;
    mode_t want;
  };
  // With a mask of 022 the missing folder is expected as 0777 & ~022 = 0755. The cast keeps the
  // brace initialisation valid on platforms where mode_t is narrower than int.
  for (const Case& c : {Case{"open folder", 0755, 0755}, Case{"group folder", 0750, 0750},
                        Case{"missing folder", std::nullopt, static_cast<mode_t>(0777 & ~mask)}}) {
    SCOPED_TRACE(c.name);
    TempDir root;
    fs::path store = root / "config" / "kivo";
    if (c.existing) {
      fs::create_directories(store);
      // create_directories is subject to the mask, so the mode is set explicitly; under a mask of
      // 077 the folder would otherwise start as 0700 instead of 0755.
      ASSERT_EQ(::chmod(store.c_str(), *c.existing), 0);
    }
    // The first save makes the key file as well as the store, so both can be checked below.
    ASSERT_TRUE(set(store, "voice.openai", std::string("sk-1")));
    struct stat st {};
    ASSERT_EQ(::stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.want);
    for (const char* f : {"secrets.json", "secrets.key"}) {
      ASSERT_EQ(::stat((store / f).c_str(), &st), 0) << f;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
    EXPECT_EQ(get(store, "voice.openai")->value_or("?"), "sk-1");
  }
}

TEST_F(FileMode, RoundTripSealed) {
  // Surrounding whitespace is trimmed before storing, while the space inside the value survives.
  ASSERT_TRUE(set(dir.path(), "voice.openai", std::string("  sk-one two \n")));
  EXPECT_EQ(get(dir.path(), "voice.openai")->value_or("?"), "sk-one two");
  // The outer result is a success and the optional inside it is empty: an unknown name is no
  // error.
  EXPECT_FALSE(*get(dir.path(), "absent"));

  std::string text = slurp(dir / "secrets.json");
  EXPECT_EQ(text.find("sk-one"), std::string::npos) << "the value must not be readable in the file";
  // regex_match must consume the whole text, so this also fixes the two-space indentation, the
  // sorted keys and the absence of a final newline. Sixteen base64 characters carry a 12-byte
  // nonce.
  EXPECT_TRUE(std::regex_match(text, std::regex("\\{\n  \"data\": \"[A-Za-z0-9+/=]+\",\n  \"kivoenc\": 1,\n"
                                                "  \"nonce\": \"[A-Za-z0-9+/=]{16}\"\n\\}")))
      << text;
  // The key is stored as 32 raw bytes, not as text.
  EXPECT_EQ(fs::file_size(dir / "secrets.key"), 32u);
  for (const char* f : {"secrets.json", "secrets.key"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  // The index belongs to keychain mode; a save in file mode leaves none behind.
  EXPECT_FALSE(fs::exists(dir / "secrets-index.json"));

  // Removal: blank and absent values remove; the last removal deletes the file, not the key.
  ASSERT_TRUE(set(dir.path(), "b", std::string("2")));
  // Spaces alone trim to nothing, which counts as a removal. "b" was stored first, so this removal
  // is not the last one and the file stays.
  ASSERT_TRUE(set(dir.path(), "voice.openai", std::string("   ")));
  EXPECT_FALSE(*get(dir.path(), "voice.openai"));
  // Now the last name goes, and the file with it.
  ASSERT_TRUE(set(dir.path(), "b", std::nullopt));
  EXPECT_FALSE(fs::exists(dir / "secrets.json"));
  EXPECT_TRUE(fs::exists(dir / "secrets.key"));
  // Removing a name that was never stored succeeds and must not create an empty store.
  ASSERT_TRUE(set(dir.path(), "never", std::nullopt));
  EXPECT_FALSE(fs::exists(dir / "secrets.json"));
}

TEST_F(FileMode, DamageGivesExactTexts) {
  ASSERT_TRUE(set(dir.path(), "a", std::string("value")));
  std::string good = slurp(dir / "secrets.json");
  // Kept to be put back later, because no other key opens the saved document.
  std::string key = slurp(dir / "secrets.key");
  Json doc = Json::parse(good);

  // An ASSERT inside a lambda leaves only the lambda, so after a failed check the test goes on
  // with the next kind of damage.
  auto expect_error = [&](const std::string& want) {
    auto got = get(dir.path(), "a");
    ASSERT_FALSE(got) << want;
    EXPECT_EQ(got.error(), want);
    // A store operation reads the file first and fails the same way, changing nothing.
    std::string before = slurp(dir / "secrets.json");
    auto stored = set(dir.path(), "other", std::string("x"));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), want);
    EXPECT_EQ(slurp(dir / "secrets.json"), before);
  };

  // One flipped byte of the ciphertext.
  std::string data = doc["data"];
  // Swaps one base64 letter for another valid one, so decoding still works and it is the
  // decryption that notices. Letters 0 to 3 encode bytes 0 to 2, so letter 4 changes the upper
  // bits of byte 3.
  data[4] = data[4] == 'A' ? 'B' : 'A';
  Json flipped = doc;
  flipped["data"] = data;
  spit(dir / "secrets.json", flipped.dump(2));
  expect_error("secrets.json cannot be decrypted with secrets.key");

  // Another key of the right length.
  spit(dir / "secrets.json", good);
  // The length is right, so the failure can come only from decrypting.
  spit(dir / "secrets.key", std::string(32, 'k'));
  expect_error("secrets.json cannot be decrypted with secrets.key");
  // One byte short of 32 is caught by the length and gets a text of its own.
  spit(dir / "secrets.key", key.substr(0, 31));
  expect_error("secrets.key is corrupt");
  // With a sealed store present, a missing key is an error. The store attempt inside expect_error
  // must fail too and not make a new key, which could not open the existing data.
  fs::remove(dir / "secrets.key");
  expect_error("cannot read secrets.key: No such file or directory (os error 2)");
  spit(dir / "secrets.key", key);
  // The value is back once both files are, so the failed attempts above changed nothing.
  EXPECT_EQ(get(dir.path(), "a")->value_or("?"), "value");

  struct Bad {
    Json doc;
    std::string error;
  };
  // The key is valid again, so the document's own fields decide. The first two nonces decode to 11
  // and 13 bytes, one on either side of 12. In the last row "kivoenc" is false, yet the file still
  // gets as far as decryption: the presence of that field, not its value, marks a sealed file.
  const std::vector<Bad> bad = {
      {Json{{"kivoenc", 1}, {"nonce", "AAAAAAAAAAAAAAA="}, {"data", doc["data"]}}, "secrets.json is corrupt (nonce)"},
      {Json{{"kivoenc", 1}, {"nonce", "AAAAAAAAAAAAAAAAAA=="}, {"data", doc["data"]}}, "secrets.json is corrupt (nonce)"},
      {Json{{"kivoenc", 1}, {"nonce", 12}, {"data", doc["data"]}}, "secrets.json is corrupt (nonce)"},
      {Json{{"kivoenc", 1}, {"data", doc["data"]}}, "secrets.json is corrupt (nonce)"},
      {Json{{"kivoenc", 1}, {"nonce", doc["nonce"]}, {"data", "!!"}}, "secrets.json is corrupt (data)"},
      {Json{{"kivoenc", 1}, {"nonce", doc["nonce"]}}, "secrets.json is corrupt (data)"},
      {Json{{"kivoenc", false}, {"nonce", doc["nonce"]}, {"data", data}},
       "secrets.json cannot be decrypted with secrets.key"},
  };
  for (const auto& b : bad) {
    spit(dir / "secrets.json", b.doc.dump(2));
    expect_error(b.error);
  }
}

TEST_F(FileMode, PlainAndOddFiles) {
  spit(dir / "secrets.json", "null");
  // A document holding JSON null reads as an empty store.
  EXPECT_FALSE(*get(dir.path(), "a"));
  spit(dir / "secrets.json", "[]");
  auto arr = get(dir.path(), "a");
  ASSERT_FALSE(arr);
  // Only the start is compared, since the text goes on after the type.
  EXPECT_TRUE(arr.error().starts_with("secrets.json is corrupt: invalid type: sequence")) << arr.error();
  spit(dir / "secrets.json", R"({"a": 5})");
  auto num = get(dir.path(), "a");
  ASSERT_FALSE(num);
  EXPECT_TRUE(num.error().starts_with("secrets.json is corrupt: invalid type: integer `5`")) << num.error();
  spit(dir / "secrets.json", "{");
  EXPECT_TRUE(get(dir.path(), "a").error().starts_with("secrets.json is corrupt: ")) << get(dir.path(), "a").error();
  // A damaged plain file must not quote its secret in the error.
  spit(dir / "secrets.json", R"({"a": "sk-secret-value)");
  auto cut = get(dir.path(), "a");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("secrets.json is corrupt: ")) << cut.error();
  // The position is still given, so the damage can be found without showing the text around it.
  EXPECT_NE(cut.error().find("line 1"), std::string::npos) << cut.error();
  EXPECT_EQ(cut.error().find("sk-secret"), std::string::npos) << cut.error();

  // A plain file is read, and the next store seals both names under a new key.
  spit(dir / "secrets.json", R"({"old": "legacy"})");
  EXPECT_EQ(get(dir.path(), "old")->value_or("?"), "legacy");
  // The store operation reads the plain names first and writes them back together with the new
  // one, so "old" is sealed too.
  ASSERT_TRUE(set(dir.path(), "new", std::string("fresh")));
  EXPECT_TRUE(kivo::testing::read_json(dir / "secrets.json").contains("kivoenc"));
  EXPECT_EQ(get(dir.path(), "old")->value_or("?"), "legacy");
  EXPECT_EQ(get(dir.path(), "new")->value_or("?"), "fresh");
}

TEST_F(FileMode, SavesUseFreshNonces) {
  // A null backend means file mode, whatever the environment says.
  Store store(dir.path(), nullptr);
  ASSERT_TRUE(store.save_file({{"a", "1"}}));
  Json one = kivo::testing::read_json(dir / "secrets.json");
  // Names, values and key are the same as before, so only a new nonce can make the data differ.
  ASSERT_TRUE(store.save_file({{"a", "1"}}));
  Json two = kivo::testing::read_json(dir / "secrets.json");
  EXPECT_NE(one["nonce"], two["nonce"]);
  EXPECT_NE(one["data"], two["data"]);
  // Saving an empty map deletes the file instead of writing an empty document.
  ASSERT_TRUE(store.save_file({}));
  ASSERT_TRUE(store.save_file({})) << "removing an already removed file succeeds";
}

TEST_F(FileMode, NameRules) {
  // 128 characters is the longest accepted name; 129 is refused below.
  const std::string n128(128, 'n');
  for (const std::string& good : {n128, std::string("forge.a-b_c.1")}) EXPECT_TRUE(set(dir.path(), good, std::string("v")));
  for (const std::string& bad : {std::string(129, 'n'), std::string(), std::string("a/b"), std::string("a b")}) {
    auto r = set(dir.path(), bad, std::string("v"));
    ASSERT_FALSE(r) << bad;
    // The refused name follows the colon as given, so for an empty name the text ends with the
    // space.
    EXPECT_EQ(r.error(), "invalid secret key: " + bad);
  }
}

TEST_F(FileMode, ConcurrentStoresKeepEveryName) {
  std::vector<std::thread> threads;
  // Each store reads the whole file, adds its name and rewrites it. Without a lock around those
  // steps, one thread would overwrite names another had just added. The threads also start with no
  // key file, so they must agree on one key.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { EXPECT_TRUE(set(dir.path(), "n" + std::to_string(i), std::string("v"))); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(names(dir.path())->size(), 8u);
}

TEST(Backend, ChoiceFollowsTheVariableExactly) {
  testing::EnvGuard env;
  struct Case {
    const char* value;  // nullptr: unset
    bool file;
  };
  // The comparison is exact: another case, a trailing space or an empty value all leave the
  // keychain chosen.
  for (const Case& c : {Case{"file", true}, Case{"File", false}, Case{"file ", false}, Case{"", false},
                        Case{"keychain", false}, Case{nullptr, false}}) {
    if (c.value) env.set("KIVO_SECRETS_BACKEND", c.value);
    else env.unset("KIVO_SECRETS_BACKEND");
    // default_backend returns null for file mode.
    EXPECT_EQ(default_backend() == nullptr, c.file) << (c.value ? c.value : "(unset)");
  }
}

TEST(ProviderCredentials, IdsAndListing) {
  testing::EnvGuard env;
  env.set("KIVO_SECRETS_BACKEND", "file");
  TempDir dir;
  // Ids are held to a tighter rule than secret names: the prefixes "oauth." and "forge." are
  // refused, and so are 65 characters, although a secret name may have 128.
  for (const std::string& bad : {std::string("oauth.github"), std::string("forge.x"), std::string(65, 'p'),
                                 std::string(), std::string("a b"), std::string("caf\xc3\xa9")}) {
    auto r = settings::set_secret(dir.path(), bad, std::string("v"));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "invalid provider id: " + bad);
  }
  EXPECT_FALSE(fs::exists(dir / "secrets.json")) << "a refused id touches nothing";
  // Without the dot, "forge" and "oauth" are ordinary ids.
  for (const char* ok : {"voice.openai", "forge", "oauth", ".dot"}) EXPECT_TRUE(settings::set_secret(dir.path(), ok, "v")) << ok;
  // Stored one level lower, because settings::set_secret would refuse this name. The listing below
  // must leave it out.
  ASSERT_TRUE(set(dir.path(), "forge.acct1", std::string("token")));
  EXPECT_EQ(*settings::list_secrets(dir.path()), (std::vector<std::string>{".dot", "forge", "oauth", "voice.openai"}));
  ASSERT_TRUE(settings::set_secret(dir.path(), "voice.openai", std::string("  ")));
  EXPECT_EQ(*settings::list_secrets(dir.path()), (std::vector<std::string>{".dot", "forge", "oauth"}));

  // File mode ignores the index, keychain mode lists it as well.
  spit(dir / "secrets-index.json", "[\n  \"indexed\"\n]");
  EXPECT_EQ(settings::list_secrets(dir.path())->size(), 3u);
}

TEST(Chunked, PartsAndMarkers) {
  MapBackend inner;
  Chunked c(inner, 3);
  // Seven characters with a limit of 3 give parts of 3, 3 and 1, numbered from 1. The entry under
  // the plain key holds just the marker with the count.
  ASSERT_TRUE(c.set("k", "abcdefg"));
  EXPECT_EQ(inner.entries, (std::map<std::string, std::string>{
                               {"k", "kivochunks:3"}, {"k#1", "abc"}, {"k#2", "def"}, {"k#3", "g"}}));
  EXPECT_EQ(c.get("k")->value_or("?"), "abcdefg");
  // The shorter value fits whole, and the three old parts must go with the marker.
  ASSERT_TRUE(c.set("k", "xy"));
  EXPECT_EQ(inner.entries, (std::map<std::string, std::string>{{"k", "xy"}}));

  // The limit counts characters, not bytes: the 8 bytes split into 6 and 2. A cut after 3 bytes
  // would fall inside the second character.
  ASSERT_TRUE(c.set("u", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"));  // four two-byte characters
  EXPECT_EQ(inner.entries["u#1"], "\xc3\xa9\xc3\xa9\xc3\xa9");
  EXPECT_EQ(inner.entries["u#2"], "\xc3\xa9");
  ASSERT_TRUE(c.remove("u"));
  EXPECT_FALSE(inner.entries.contains("u#1") || inner.entries.contains("u#2") || inner.entries.contains("u"));
  EXPECT_TRUE(c.remove("nothing"));

  struct Marker {
    const char* stored;
    const char* reads;  // nullptr: reads back unchanged
    std::uint64_t parts;
  };
  const std::string nines = "kivochunks:" + std::string(20, '9');
  // Both parts exist throughout, so a marker accepted as 2 reads "AB" and a refused one reads as
  // its own text.
  inner.entries = {{"p#1", "A"}, {"p#2", "B"}};
  // A count is digits with an optional plus sign, and zero parts read as an empty value. No
  // digits, a minus sign, a trailing letter or a number beyond 64 bits, such as twenty nines, make
  // it an ordinary value with no parts.
  for (const Marker& m : {Marker{"kivochunks:0", "", 0}, Marker{"kivochunks:", nullptr, 0},
                          Marker{"kivochunks:-1", nullptr, 0}, Marker{"kivochunks:+2", "AB", 2},
                          Marker{nines.c_str(), nullptr, 0}, Marker{"kivochunks:2x", nullptr, 0}}) {
    inner.entries["p"] = m.stored;
    EXPECT_EQ(c.get("p")->value_or("?"), m.reads ? m.reads : m.stored) << m.stored;
    EXPECT_EQ(*c.parts_of("p"), m.parts) << m.stored;
  }
  // Part 2 is absent. The read must fail rather than return the shortened "A".
  inner.entries = {{"s", "kivochunks:2"}, {"s#1", "A"}};
  auto missing = c.get("s");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "secret s: part 2 of 2 is missing");
  // The kind matters because a migration treats an unavailable keychain as a quiet stop.
  EXPECT_FALSE(missing.error().is_unavailable());

  MapBackend whole;
  // Nothing reaches this limit, so this store never splits a value itself, yet it must still
  // follow markers left by others.
  Chunked big(whole, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(big.set("big", std::string(100000, 'x')));
  EXPECT_EQ(whole.entries.size(), 1u);

  // Every write first looks for the parts of what is stored, under a key this store wrote
  // whole itself too: another client may have split it since, read or not.
  whole.gets = 0;
  ASSERT_TRUE(big.set("big", "again"));
  // One read of the stored entry is enough when it is no marker.
  EXPECT_EQ(whole.gets, 1);
  whole.entries = {{"big", "kivochunks:2"}, {"big#1", "A"}, {"big#2", "B"}};
  ASSERT_TRUE(big.set("big", "unread"));
  EXPECT_EQ(whole.entries, (std::map<std::string, std::string>{{"big", "unread"}}));
  whole.entries = {{"big", "kivochunks:2"}, {"big#1", "A"}, {"big#2", "B"}};
  EXPECT_EQ(big.get("big")->value_or("?"), "AB");
  ASSERT_TRUE(big.set("big", "whole"));
  EXPECT_EQ(whole.entries, (std::map<std::string, std::string>{{"big", "whole"}}));
  ASSERT_TRUE(big.remove("big"));
  whole.entries = {{"big", "kivochunks:1"}, {"big#1", "A"}};
  ASSERT_TRUE(big.set("big", "after a removal the parts are looked for"));
  // A forgotten "big#1" would make this 2.
  EXPECT_EQ(whole.entries.size(), 1u);
}

TEST(Migration, StopsQuietlyWhenTheKeychainGoesAway) {
  TempDir dir;
  Store file_only(dir.path(), nullptr);
  ASSERT_TRUE(file_only.save_file({{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  MapBackend keychain;
  // "a" is accepted, then "b" is refused with the default kind, Unavailable.
  keychain.fail_from_set = 2;
  Store store(dir.path(), &keychain);
  auto moved = store.migrate();
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, 1u);
  EXPECT_EQ(*store.index(), (Index{"a"}));
  // What was not moved stays in the file, so each name is found in one place: "a" in the keychain
  // and the index, "b" and "c" here.
  EXPECT_EQ(*store.file(), (FileMap{{"b", "2"}, {"c", "3"}}));
  EXPECT_EQ(keychain.entries, (std::map<std::string, std::string>{{"a", "1"}}));
}

TEST(Migration, OtherFailureChangesNoFile) {
  TempDir dir;
  Store file_only(dir.path(), nullptr);
  ASSERT_TRUE(file_only.save_file({{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  std::string before = slurp(dir / "secrets.json");
  MapBackend keychain;
  keychain.fail_from_set = 2;
  keychain.failure = KeyError::Kind::Failed;
  Store store(dir.path(), &keychain);
  auto moved = store.migrate();
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "keychain: refused");
  // "a" had already reached the keychain when "b" failed, but the file still holds all three
  // names, so a later attempt loses nothing.
  EXPECT_EQ(slurp(dir / "secrets.json"), before);
  EXPECT_FALSE(fs::exists(dir / "secrets-index.json"));

  keychain.fail_from_set = -1;
  EXPECT_EQ(*store.migrate(), 3u) << "the next attempt starts again from the first name";
  // With its last name moved, the file is deleted.
  EXPECT_FALSE(fs::exists(dir / "secrets.json"));
  // The index lists sorted names and never values.
  EXPECT_EQ(testing::slurp(dir / "secrets-index.json"), "[\n  \"a\",\n  \"b\",\n  \"c\"\n]");
  EXPECT_EQ(*Store(dir.path(), nullptr).migrate(), 0u) << "file mode never migrates";
}

TEST(Index, DamageIsReportedNotRepaired) {
  TempDir dir;
  // One element of the wrong type spoils the whole index; "a" is not salvaged from it.
  spit(dir / "secrets-index.json", R"(["a", 1])");
  Store store(dir.path(), nullptr);
  auto idx = store.index();
  ASSERT_FALSE(idx);
  EXPECT_TRUE(idx.error().starts_with("secrets-index.json is corrupt: ")) << idx.error();
  // Saving does not need a readable index, and an empty one is kept as no file at all.
  ASSERT_TRUE(store.save_index({}));
  EXPECT_FALSE(fs::exists(dir / "secrets-index.json"));
}

}  // namespace
}  // namespace kivo::secrets
