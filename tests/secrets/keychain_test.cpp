// The secret store against a real Secret Service (gnome-keyring-daemon on the test's
// session bus), read back with secret-tool; and the visible fallback to the sealed file
// when no Secret Service can be reached.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <libsecret/secret.h>

#include "../support/dbus.hpp"
#include "../support/env_guard.hpp"
#include "../support/files.hpp"
#include "../support/process.hpp"
#include "../support/temp_dir.hpp"
#include "keyring.hpp"
#include "secrets/secrets.hpp"
#include "settings/settings.hpp"

namespace kivo::secrets {
namespace {

namespace fs = std::filesystem;

// Runs before main: this program's own session bus.
const testing::PrivateBusStarter kPrivateBus;
using testing::Keyring;
using testing::TempDir;
using testing::slurp;
using testing::spit;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::KeyringEnvironment());

// The value secret-tool finds for an account of our service, or nothing.
std::optional<std::string> lookup(const std::string& account) {
  auto r = testing::run({"secret-tool", "lookup", "service", std::string(kKeychainService), "account", account});
  if (r.timed_out || r.exit_code != 0) return std::nullopt;
  return r.out;
}

class Keychain : public ::testing::Test {
 protected:
  void SetUp() override {
    auto error = Keyring::get().start();
    ASSERT_EQ(error, "") << "a real Secret Service is needed for these tests";
    env.unset("KIVO_SECRETS_BACKEND");
  }
  testing::EnvGuard env;
  TempDir dir;
};

TEST_F(Keychain, StoreListLookupAndRemoveAgree) {
  ASSERT_TRUE(settings::set_secret(dir.path(), "voice.kc1", std::string("  sk-live 42 \n")));
  EXPECT_EQ(lookup("voice.kc1"), "sk-live 42");
  EXPECT_EQ(slurp(dir / "secrets-index.json"), "[\n  \"voice.kc1\"\n]");
  EXPECT_FALSE(fs::exists(dir / "secrets.json")) << "a keychain-held value never reaches the file";
  EXPECT_EQ(*settings::list_secrets(dir.path()), (std::vector<std::string>{"voice.kc1"}));
  EXPECT_EQ(get(dir.path(), "voice.kc1")->value_or("?"), "sk-live 42");

  ASSERT_TRUE(settings::set_secret(dir.path(), "voice.kc1", std::nullopt));
  EXPECT_FALSE(lookup("voice.kc1"));
  EXPECT_FALSE(fs::exists(dir / "secrets-index.json"));
  EXPECT_TRUE(settings::list_secrets(dir.path())->empty());
  ASSERT_TRUE(set(dir.path(), "voice.kc1", std::nullopt)) << "removing what is gone succeeds";
}

TEST_F(Keychain, VanishedEntryFallsBackToTheFile) {
  ASSERT_TRUE(set(dir.path(), "kc.vanish", std::string("v1")));
  auto cleared = testing::run({"secret-tool", "clear", "service", std::string(kKeychainService), "account", "kc.vanish"});
  ASSERT_EQ(cleared.exit_code, 0) << cleared.err;
  EXPECT_FALSE(*get(dir.path(), "kc.vanish")) << "listed in the index, gone from the keychain";

  Store(dir.path(), nullptr).save_file({{"kc.vanish", "from-file"}});
  EXPECT_EQ(get(dir.path(), "kc.vanish")->value_or("?"), "from-file");
  // A successful store of a name the file also holds rewrites the file without it.
  ASSERT_TRUE(set(dir.path(), "kc.vanish", std::string("v2")));
  EXPECT_FALSE(fs::exists(dir / "secrets.json"));
  EXPECT_EQ(lookup("kc.vanish"), "v2");
  ASSERT_TRUE(set(dir.path(), "kc.vanish", std::nullopt));
}

// The first listing of a directory moves what an older run left in the sealed file into
// the keychain, as every other operation does.
TEST_F(Keychain, TheListingMovesOlderFileValuesIntoTheKeychain) {
  spit(dir / "secrets.json", R"({"voice.old": "legacy", "voice.also": "second"})");
  EXPECT_EQ(*settings::list_secrets(dir.path()), (std::vector<std::string>{"voice.also", "voice.old"}));
  EXPECT_FALSE(fs::exists(dir / "secrets.json")) << "the listing left the older file in place";
  EXPECT_EQ(lookup("voice.old"), "legacy");
  EXPECT_EQ(lookup("voice.also"), "second");
  EXPECT_EQ(slurp(dir / "secrets-index.json"), "[\n  \"voice.also\",\n  \"voice.old\"\n]");
  ASSERT_TRUE(set(dir.path(), "voice.old", std::nullopt));
  ASSERT_TRUE(set(dir.path(), "voice.also", std::nullopt));
}

TEST_F(Keychain, OlderFileValuesMoveIntoTheKeychainOnce) {
  spit(dir / "secrets.json", R"({"kc.old": "legacy"})");
  EXPECT_EQ(get(dir.path(), "kc.old")->value_or("?"), "legacy");
  EXPECT_FALSE(fs::exists(dir / "secrets.json"));
  EXPECT_EQ(lookup("kc.old"), "legacy");
  EXPECT_EQ(slurp(dir / "secrets-index.json"), "[\n  \"kc.old\"\n]");
  ASSERT_TRUE(set(dir.path(), "kc.old", std::nullopt));
}

TEST_F(Keychain, ChunksOverTheRealService) {
  Chunked chunks(keychain_client(), 3);
  ASSERT_TRUE(chunks.set("kc.chunk", "abcdefg"));
  EXPECT_EQ(lookup("kc.chunk"), "kivochunks:3");
  EXPECT_EQ(lookup("kc.chunk#1"), "abc");
  EXPECT_EQ(lookup("kc.chunk#3"), "g");
  // The store's own keychain honours the marker on reading.
  EXPECT_EQ(KEYCHAIN().get("kc.chunk")->value_or("?"), "abcdefg");
  ASSERT_TRUE(KEYCHAIN().remove("kc.chunk"));
  EXPECT_FALSE(lookup("kc.chunk#1"));
  EXPECT_FALSE(lookup("kc.chunk"));

  std::string big(100000, 'x');
  ASSERT_TRUE(KEYCHAIN().set("kc.big", big));
  EXPECT_EQ(lookup("kc.big"), big);
  EXPECT_FALSE(lookup("kc.big#1"));
  ASSERT_TRUE(KEYCHAIN().remove("kc.big"));
}

// A value another client split into parts under a name this process last wrote whole: the
// next store still looks for the parts and removes them.
TEST_F(Keychain, AStoreRemovesThePartsAnotherClientLeft) {
  ASSERT_TRUE(KEYCHAIN().set("kc.stale", "v1"));
  EXPECT_EQ(KEYCHAIN().get("kc.stale")->value_or("?"), "v1");
  ASSERT_TRUE(keychain_client().set("kc.stale#1", "aaa"));
  ASSERT_TRUE(keychain_client().set("kc.stale#2", "bbb"));
  ASSERT_TRUE(keychain_client().set("kc.stale", "kivochunks:2"));

  ASSERT_TRUE(KEYCHAIN().set("kc.stale", "v2"));
  EXPECT_EQ(lookup("kc.stale"), "v2");
  EXPECT_FALSE(lookup("kc.stale#1")) << "a part of the older value stayed in the keychain";
  EXPECT_FALSE(lookup("kc.stale#2")) << "a part of the older value stayed in the keychain";
  ASSERT_TRUE(KEYCHAIN().remove("kc.stale"));
}

std::pair<int, int> items_of(const std::string& account);

// Makes an entry of (our service, `account`) the way another client would; an error text,
// empty on success.
std::string foreign_entry(const std::string& maker, const std::string& account, const std::string& value) {
  if (maker == "secret-tool") {
    auto r = testing::run({"secret-tool", "store", "--label=left by another client", "service",
                           std::string(kKeychainService), "account", account},
                          {}, value);
    return r.exit_code == 0 ? "" : "secret-tool store failed: " + r.err;
  }
  // Another schema with the same two attributes, as an earlier build's would be.
  static const SecretSchema kOther = {"org.example.Older",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* error = nullptr;
  std::string service(kKeychainService);
  secret_password_store_sync(&kOther, SECRET_COLLECTION_DEFAULT, "older", value.c_str(), nullptr, &error, "service",
                             service.c_str(), "account", account.c_str(), nullptr);
  if (!error) return "";
  std::string text = error->message;
  g_error_free(error);
  return text;
}

// An entry for the same service and account made by another client (secret-tool, another
// schema) is replaced by a store, so a read finds the value just written, never the stale one.
TEST_F(Keychain, AStoreReplacesAnotherClientsEntry) {
  for (std::string maker : {"secret-tool", "another schema"}) {
    SCOPED_TRACE(maker);
    std::string account = "kc.foreign." + maker;
    ASSERT_EQ(foreign_entry(maker, account, "stale"), "");
    ASSERT_EQ(items_of(account), std::make_pair(1, 0));

    ASSERT_TRUE(KEYCHAIN().set(account, "fresh"));
    EXPECT_EQ(items_of(account), std::make_pair(1, 0)) << "the other client's entry stayed beside the new one";
    EXPECT_EQ(KEYCHAIN().get(account)->value_or("?"), "fresh");
    EXPECT_EQ(lookup(account), "fresh");
    // A second store replaces the store's own entry in place.
    ASSERT_TRUE(KEYCHAIN().set(account, "fresher"));
    EXPECT_EQ(items_of(account), std::make_pair(1, 0));
    EXPECT_EQ(KEYCHAIN().get(account)->value_or("?"), "fresher");
    ASSERT_TRUE(KEYCHAIN().remove(account));
    EXPECT_EQ(items_of(account), std::make_pair(0, 0));
  }

  // Through the secret store, as the product sets a key.
  ASSERT_EQ(foreign_entry("secret-tool", "voice.foreign", "stale"), "");
  ASSERT_TRUE(settings::set_secret(dir.path(), "voice.foreign", std::string("sk-new")));
  EXPECT_EQ(get(dir.path(), "voice.foreign")->value_or("?"), "sk-new");
  EXPECT_EQ(items_of("voice.foreign"), std::make_pair(1, 0));
  ASSERT_TRUE(settings::set_secret(dir.path(), "voice.foreign", std::nullopt));
}

// Runs `fn` on a thread of its own. Dropping the future does not wait for the thread, so a
// call that never returns fails the test instead of hanging it.
template <typename F>
auto on_own_thread(F fn) {
  using R = decltype(fn());
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  std::thread([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); }).detach();
  return future;
}

// Locks the keychain's default collection, so that the next store needs the user to unlock
// it through a prompt; an error text, empty on success.
std::string lock_default_collection() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return "no session bus";
  auto call = [&](const char* method, GVariant* args, const char* type) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                       "org.freedesktop.Secret.Service", method, args, G_VARIANT_TYPE(type),
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  };
  GVariant* alias = call("ReadAlias", g_variant_new("(s)", "default"), "(o)");
  if (!alias) return "no default collection";
  const gchar* path = nullptr;
  g_variant_get(alias, "(&o)", &path);
  GVariantBuilder paths;
  g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&paths, "o", path);
  GVariant* locked = call("Lock", g_variant_new("(ao)", &paths), "(aoo)");
  g_variant_unref(alias);
  g_object_unref(bus);
  if (!locked) return "the collection could not be locked";
  g_variant_unref(locked);
  return "";
}

// Unlocks the default collection again without a prompt, with the password the test's
// keyring was started with (through the keyring daemon's own unlock call, in a plain
// session of this connection); an error text, empty on success.
std::string unlock_default_collection() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return "no session bus";
  auto call = [&](const char* iface, const char* method, GVariant* args, const char* type) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", iface, method, args,
                                       type ? G_VARIANT_TYPE(type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                       nullptr);
  };
  const char* service = "org.freedesktop.Secret.Service";
  std::string error;
  GVariant* alias = call(service, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  GVariant* session = call(service, "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
  if (!alias || !session) {
    error = "no default collection or no session";
  } else {
    const gchar* collection = nullptr;
    const gchar* path = nullptr;
    g_variant_get(alias, "(&o)", &collection);
    g_variant_get_child(session, 1, "&o", &path);
    const char password[] = "kivo-test-password";
    GVariant* master = g_variant_new(
        "(o@ay@ays)", path, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, sizeof password - 1, 1), "text/plain");
    GVariant* done = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                          g_variant_new("(o@(oayays))", collection, master), nullptr);
    if (!done) error = "the collection could not be unlocked";
    else g_variant_unref(done);
  }
  if (alias) g_variant_unref(alias);
  if (session) g_variant_unref(session);
  g_object_unref(bus);
  return error;
}

// The Secret Service's own items of (service, account): how many are unlocked and how many
// locked, looked at without unlocking anything; {-1, -1} when the service did not answer.
std::pair<int, int> items_of(const std::string& account) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return {-1, -1};
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", std::string(kKeychainService).c_str());
  g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
  GVariant* found = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
      g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (!found) return {-1, -1};
  GVariant* unlocked = g_variant_get_child_value(found, 0);
  GVariant* locked = g_variant_get_child_value(found, 1);
  std::pair<int, int> counts{static_cast<int>(g_variant_n_children(unlocked)),
                             static_cast<int>(g_variant_n_children(locked))};
  g_variant_unref(unlocked);
  g_variant_unref(locked);
  g_variant_unref(found);
  return counts;
}

// Unlock prompts the Secret Service opens from now on fail at once, as a prompt the user
// dismisses does: the prompter the bus starts for them finds no display. With `fail` false
// they get the test's display back.
std::string prompts_fail(bool fail = true) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return "no session bus";
  const char* display = std::getenv("DISPLAY");
  GVariantBuilder env;
  g_variant_builder_init(&env, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&env, "{ss}", "DISPLAY", fail || !display ? "" : display);
  g_variant_builder_add(&env, "{ss}", "WAYLAND_DISPLAY", "");
  GVariant* done = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "UpdateActivationEnvironment",
                                               g_variant_new("(a{ss})", &env), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                               nullptr, nullptr);
  g_object_unref(bus);
  if (!done) return "the bus refused the activation environment";
  g_variant_unref(done);
  return "";
}

// Removing a name from a locked keychain leaves the entry there, so it must not answer
// success: the name stays listed and the entry stays put until the keychain is unlocked.
TEST_F(Keychain, ARemovalFromALockedKeychainIsRefused) {
  ASSERT_TRUE(set(dir.path(), "kc.lockrm", std::string("kept")));
  ASSERT_TRUE(keychain_client().set("kc.unlisted", "stray"));
  ASSERT_EQ(prompts_fail(), "");
  ASSERT_EQ(lock_default_collection(), "");
  ASSERT_EQ(items_of("kc.lockrm"), std::make_pair(0, 1));

  auto removed = set(dir.path(), "kc.lockrm", std::nullopt);
  ASSERT_FALSE(removed) << "a removal that removed nothing answered success";
  EXPECT_EQ(removed.error(),
            "the keychain is locked or unavailable, so the key was not removed — unlock it and try again");
  EXPECT_EQ(slurp(dir / "secrets-index.json"), "[\n  \"kc.lockrm\"\n]");
  EXPECT_EQ(items_of("kc.lockrm"), std::make_pair(0, 1)) << "the entry is still in the keychain";
  EXPECT_EQ(*settings::list_secrets(dir.path()), std::vector<std::string>{"kc.lockrm"});

  // A name the index does not list is not the store's to keep: its removal goes on.
  EXPECT_TRUE(set(dir.path(), "kc.unlisted", std::nullopt));
  // The backend itself tells a locked entry from an absent one.
  auto read = KEYCHAIN().get("kc.lockrm");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is_unavailable()) << read.error().message;
  auto cleared = keychain_client().remove("kc.lockrm");
  ASSERT_FALSE(cleared) << "a clear that left the entry answered success";
  EXPECT_TRUE(cleared.error().is_unavailable()) << cleared.error().message;
  EXPECT_TRUE(KEYCHAIN().remove("kc.never-stored"));

  // Unlocked again, the same removal goes through.
  ASSERT_EQ(prompts_fail(false), "");
  ASSERT_EQ(unlock_default_collection(), "");
  ASSERT_TRUE(set(dir.path(), "kc.lockrm", std::nullopt));
  EXPECT_EQ(items_of("kc.lockrm"), std::make_pair(0, 0));
  EXPECT_FALSE(fs::exists(dir / "secrets-index.json"));
}

// A store into a locked keychain opens an unlock prompt (the real system prompter, on the
// test's display) that nobody answers. Reads and listings wait for it, as every operation
// of the store runs alone.
TEST_F(Keychain, AnIgnoredUnlockPromptHoldsTheStoreAloneAndStoresNothing) {
  using namespace std::chrono_literals;
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the unlock prompt needs a display";
  ASSERT_TRUE(set(dir.path(), "kc.held", std::string("v1")));
  ASSERT_EQ(lock_default_collection(), "");
  keychain_client().set_wait(3s);

  fs::path d = dir.path();
  auto started = std::chrono::steady_clock::now();
  auto store = on_own_thread([d] { return set(d, "kc.prompted", std::string("never-stored")); });
  ASSERT_EQ(store.wait_for(1s), std::future_status::timeout) << "the store did not wait on a prompt";

  auto listed = on_own_thread([d] { return settings::list_secrets(d); });
  auto read = on_own_thread([d] { return get(d, "kc.absent"); });
  EXPECT_EQ(listed.wait_for(500ms), std::future_status::timeout) << "the listing ran beside a store";
  EXPECT_EQ(read.wait_for(0s), std::future_status::timeout) << "a read ran beside a store";

  ASSERT_EQ(store.wait_for(15s), std::future_status::ready) << "the store never gave up";
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
  auto stored = store.get();
  ASSERT_FALSE(stored);
  // The keychain's own words, as every failure of the backend is returned.
  EXPECT_EQ(stored.error(), "keychain: no answer within 3 s; an unlock prompt may be waiting");
  ASSERT_EQ(listed.wait_for(5s), std::future_status::ready) << "the listing never ran after the store";
  auto names = listed.get();
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, std::vector<std::string>{"kc.held"});
  // A name the index does not list is never looked up in the keychain.
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready) << "the read never ran after the store";
  auto value = read.get();
  ASSERT_TRUE(value) << value.error();
  EXPECT_FALSE(*value);
  EXPECT_EQ(*settings::list_secrets(d), std::vector<std::string>{"kc.held"});
  EXPECT_EQ(slurp(dir / "secrets-index.json"), "[\n  \"kc.held\"\n]");
  EXPECT_FALSE(fs::exists(dir / "secrets.json")) << "a store that gave up falls back to nothing";
  keychain_client().set_wait(kKeychainWait);
}

// Runs in a child process whose session bus cannot be reached (see the test below).
TEST(KeychainFallbackChild, StoresIntoTheSealedFile) {
  const char* dir = std::getenv("KIVO_TEST_FALLBACK_DIR");
  if (!dir) GTEST_SKIP() << "only run as a child of KeychainFallback";
  ASSERT_TRUE(set(dir, "voice.fb", std::string("fallback-value")));
  ASSERT_TRUE(set(dir, "voice.fb2", std::string("second")));
  EXPECT_EQ(get(dir, "voice.fb")->value_or("?"), "fallback-value");
  auto removal = set(dir, "voice.fb", std::nullopt);
  EXPECT_TRUE(removal) << "a name the index does not list is removed from the file";
}

// Out of the keychain's reach the store keeps values in the sealed file, silently: the
// fall-back is no failure, so it prints nothing.
TEST(KeychainFallback, KeepsValuesInTheSealedFileWithoutALine) {
  TempDir dir;
  auto self = fs::read_symlink("/proc/self/exe").string();
  auto r = testing::run({self, "--gtest_filter=KeychainFallbackChild.*"},
                        {"KIVO_TEST_FALLBACK_DIR=" + dir.path().string(),
                         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string(), "KIVO_SECRETS_BACKEND="});
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  std::vector<std::string> lines;
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("kivo: ")) lines.push_back(line);
  EXPECT_TRUE(lines.empty()) << r.err;
  for (const char* value : {"fallback-value", "second"}) {
    EXPECT_EQ(r.err.find(value), std::string::npos) << "no secret in a diagnostic";
    EXPECT_EQ(slurp(dir / "secrets.json").find(value), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(dir / "secrets.json"));
  EXPECT_FALSE(fs::exists(dir / "secrets-index.json"));
}

}  // namespace
}  // namespace kivo::secrets
