// Credential-store rules and refusals, on a fake home in a scratch folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../support/env_guard.hpp"
#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "files/secret_paths.hpp"

namespace kivo::secret_paths {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::spit;

const std::string kSsh = "an SSH private key";
// Made a std::string so the expected messages can be put together with +.
const std::string kTail = std::string(kRefusalTail);

// None of these paths is created: secret_store judges the text of the path alone.
TEST(SecretPaths, RuleTable) {
  struct Case {
    const char* path;
    const char* description;  // nullptr: none
  };
  // Most rows come in pairs, a match beside a near miss. Under .ssh a file counts as a key unless
  // its name is a known harmless one, such as a .pub file. In config.d a direct child like "work"
  // passes, but "work.pem", "deploy-key" and anything a level deeper do not. Upper and lower case
  // are treated alike. The folder itself may pass while its contents do not, as with .ssh and
  // .aws, whereas .gnupg is refused as a whole.
  const Case cases[] = {
      {"/home/u/.ssh", nullptr},
      {"/home/u/.ssh/id_ed25519", "an SSH private key"},
      {"/home/u/.ssh/id_ed25519.pub", nullptr},
      {"/home/u/.ssh/known_hosts", nullptr},
      {"/home/u/.ssh/known_hosts.old", nullptr},
      {"/home/u/.ssh/authorized_keys2", nullptr},
      {"/home/u/.ssh/config", nullptr},
      {"/home/u/.ssh/id", "an SSH private key"},
      {"/home/u/.ssh/config.d", nullptr},
      {"/home/u/.ssh/config.d/work", nullptr},
      {"/home/u/.ssh/config.d/work.pem", "an SSH private key"},
      {"/home/u/.ssh/config.d/deploy-key", "an SSH private key"},
      {"/home/u/.ssh/config.d/a/b", "an SSH private key"},
      {"/home/u/.ssh/keys/x", "an SSH private key"},
      {"/home/u/.SSH/ID_RSA", "an SSH private key"},
      {"/home/u/.aws", nullptr},
      {"/home/u/.aws/config", nullptr},
      {"/home/u/.aws/credentials", "the AWS credentials"},
      {"/home/u/.kube/config.bak", "a Kubernetes config with cluster credentials"},
      {"/home/u/.kube/cache", nullptr},
      {"/home/u/.gnupg", "the GnuPG keyring"},
      {"/home/u/.netrc", "a .netrc password file"},
      {"/home/u/.azure/msal_token_cache.json", "the Azure CLI tokens"},
      {"/home/u/.azure/config", nullptr},
      {"/home/u/.config/gcloud", nullptr},
      {"/home/u/.config/gcloud/legacy_credentials/a/adc.json", "the Google Cloud credentials"},
      {"/home/u/.config/git/credentials", "git's stored credentials"},
      {"/home/u/.git-credentials", "git's stored credentials"},
      {"/home/u/.config/gh/hosts.yml", "the GitHub CLI token"},
      {"/home/u/.config/gh/config.yml", nullptr},
      {"/home/u/.pgpass", "a PostgreSQL password file (.pgpass)"},
      {"/home/u/AppData/postgresql/pgpass.conf", "a PostgreSQL password file (.pgpass)"},
      {"/home/u/.docker/config.json", "the Docker credentials (.docker/config.json)"},
      {"/Users/u/Library/Keychains/login.keychain-db", "the keychains"},
      {"/home/u/.config/com.tarnwick.kivo/secrets.json", "kivo's secret store"},
      {"/home/u/.config/com.tarnwick.kivo/settings.json", nullptr},
      {"/home/u/.config/com.kivo.desktop/secrets.json.bak", "kivo's secret store"},
      {"/home/u/.local/share/com.tarnwick.kivo/browser/install-secret", "kivo's browser install secret"},
      {"/home/u/.local/share/com.tarnwick.kivo/browser/.install-secret", "kivo's browser install secret"},
      {"/home/u/.local/share/com.tarnwick.kivo/control/endpoint.json", "kivo's agent control token"},
      {"/home/u/.local/share/com.tarnwick.kivo.dev/control/kivo.sock", "kivo's control socket"},
      {"/home/u/.local/share/com.tarnwick.kivoX/secrets.json", nullptr},
      {"/tmp/kivo-1000/kivo-4242.sock", "kivo's control socket"},
      {"/tmp/kivo-.sock", nullptr},
      {"/tmp/kivo-12a.sock", nullptr},
      {"/Users/u/Library/Cookies/com.tarnwick.kivo.binarycookies", "kivo's web sign-ins (cookies and site data)"},
      {"/Users/u/Library/WebKit/com.tarnwick.kivo", "kivo's web sign-ins (cookies and site data)"},
      // Here the browser keeps each session's cookies and site data under its data folder.
      {"/home/u/.local/share/com.tarnwick.kivo/browser/containers", "kivo's web sign-ins (cookies and site data)"},
      {"/home/u/.local/share/com.tarnwick.kivo/browser/containers/profile-1a2b/cookies.sqlite",
       "kivo's web sign-ins (cookies and site data)"},
      {"/home/u/.local/share/COM.TARNWICK.KIVO/Browser/Containers/app-9f/data/localstorage/x",
       "kivo's web sign-ins (cookies and site data)"},
      {"/home/u/.config/com.kivo.desktop.dev/browser/containers/clean-1", "kivo's web sign-ins (cookies and site data)"},
      {"/home/u/.local/share/com.tarnwick.kivo/browser", nullptr},
      {"/home/u/.local/share/com.tarnwick.kivo/browser/history.json", nullptr},
      {"/home/u/.local/share/com.tarnwick.kivo/browser/tabstate/containers", nullptr},
      {"/home/u/.local/share/other/browser/containers/profile-1/cookies.sqlite", nullptr},
      {"/home/u/project/browser/containers/cookies.sqlite", nullptr},
      {"/home/u/project/src/main.cpp", nullptr},
      {"relative/.ssh/id_rsa", "an SSH private key"},
  };
  for (const auto& c : cases) {
    auto got = secret_store(c.path);
    if (c.description) {
      // Stops before the next line reads an empty optional.
      ASSERT_TRUE(got) << c.path;
      EXPECT_EQ(*got, c.description) << c.path;
    } else {
      // When a rule matches by mistake, its description is printed, which tells which rule it was.
      EXPECT_FALSE(got) << c.path << " gave " << got.value_or("");
    }
  }
}

// own_secret sees a bare file name and cannot tell which folder it lies in, so it is meant for
// names already known to sit in one of kivo's own folders.
TEST(SecretPaths, OwnNamesAndDirs) {
  EXPECT_EQ(own_secret("secrets.json"), "kivo's secret store");
  // Leading dots and a trailing suffix still match, which covers variants lying beside the real
  // file.
  EXPECT_EQ(own_secret("..install-secret-2"), "kivo's browser install secret");
  EXPECT_EQ(own_secret("endpoint.json"), "kivo's agent control token");
  // Here any .sock name matches, while the /tmp rule in the table above wants digits between
  // "kivo-" and ".sock".
  EXPECT_EQ(own_secret("x.sock"), "kivo's control socket");
  EXPECT_FALSE(own_secret("settings.json"));
  // The name must be equal to a known one or continue with a dot, so ".dev" belongs and a trailing
  // "x" does not.
  for (const char* yes : {"com.tarnwick.kivo", "com.tarnwick.kivo.dev", "com.kivo.desktop", "com.kivo.desktop.x"})
    EXPECT_TRUE(is_kivo_dir_name(yes)) << yes;
  for (const char* no : {"com.tarnwick.kivox", "com.tarnwick", "com.kivo.desktopx", ""})
    EXPECT_FALSE(is_kivo_dir_name(no)) << no;
}

TEST(SecretPaths, NpmrcContent) {
  TempDir home;
  struct Case {
    const char* name;
    const char* content;
    bool secret;
  };
  // The name picks the file and its lines decide. A line counts when it sets _authToken, _auth or
  // _password, in any case, with or without a registry in front and with spaces around the equals
  // sign. Comment lines beginning with # or ; do not count, nor does a key without an equals sign.
  const Case cases[] = {
      {".npmrc", "//registry.npmjs.org/:_authToken=abc\n", true},
      {".npmrc", "  //r.example/:_AUTHTOKEN = abc  \n", true},
      {".npmrc", "_auth=abc", true},
      {".npmrc", "_password = x\r\n", true},
      {".npmrc", "# //registry.npmjs.org/:_authToken=abc\n", false},
      {".npmrc", "; _authToken=abc\n", false},
      {".npmrc", "//registry.npmjs.org/:_authToken\n", false},
      {".npmrc", "registry=https://r.example/\n", false},
      {"NPMRC", "_authToken=abc\n", true},
      {"npmrc.txt", "_authToken=abc\n", false},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Several rows share a file name, so each gets a numbered folder of its own.
    auto p = home / std::to_string(i++) / c.name;
    spit(p, c.content);
    EXPECT_EQ(secret_content(p).has_value(), c.secret) << c.name << ": " << c.content;
  }
  fs::create_directories(home / "dir/.npmrc");
  EXPECT_FALSE(secret_content(home / "dir/.npmrc")) << "a folder named .npmrc";
  // Fails because the "fifo" folder does not exist yet; the call is repeated once it does.
  ASSERT_EQ(::mkfifo((home / "fifo/.npmrc").c_str(), 0600), -1);  // parent missing
  fs::create_directories(home / "fifo");
  ASSERT_EQ(::mkfifo((home / "fifo/.npmrc").c_str(), 0600), 0);
  // Opening a FIFO for reading waits until a writer appears, so the file type has to be checked
  // before the open. Otherwise this test would hang instead of failing.
  EXPECT_FALSE(secret_content(home / "fifo/.npmrc")) << "a FIFO is no file and must not block";
}

// Builds a small home with one SSH key, an empty .aws folder and a project whose only secret lies
// two levels down.
class Refusal : public ::testing::Test {
 protected:
  void SetUp() override {
    // One level below the scratch folder, which leaves room beside the home for folders that
    // belong to no user.
    u = home.path() / "u";
    spit(u / ".ssh/id_rsa", "key");
    fs::create_directories(u / ".aws");
    spit(u / "project/sub/.npmrc", "//registry.npmjs.org/:_authToken=abc\n");
    spit(u / "project/readme.md", "hi");
  }
  // The defaults are a shallow check with no own folders, so each test spells out just what it
  // adds.
  std::optional<std::string> refuse(const fs::path& p, bool deep = false, std::vector<fs::path> own = {}) {
    return refusal(p, deep, own);
  }
  TempDir home;
  fs::path u;
};

TEST_F(Refusal, Texts) {
  // The message is the path, a colon, the rule's description and the shared tail.
  EXPECT_EQ(refuse(u / ".ssh/id_rsa"), (u / ".ssh/id_rsa").string() + ": " + kSsh + kTail);
  // A link elsewhere is judged where it points, and named as given.
  fs::create_symlink(u / ".ssh/id_rsa", u / "notes");
  EXPECT_EQ(refuse(u / "notes"), (u / "notes").string() + ": " + kSsh + kTail);
  // A file about to be created is refused by its name alone.
  EXPECT_EQ(refuse(u / ".aws/credentials"), (u / ".aws/credentials").string() + ": the AWS credentials" + kTail);
  // A shallow check judges the folder itself and does not look for the .npmrc inside.
  EXPECT_FALSE(refuse(u / "project"));
  // Missing parents are no error; with no rule matching, the answer is simply empty.
  EXPECT_FALSE(refuse(u / "missing/deeper/file.txt"));
}

TEST_F(Refusal, DeepWalk) {
  // A deep refusal names the folder that was asked about first, then the file found in it.
  EXPECT_EQ(refuse(u / "project", true), (u / "project").string() + " holds " + (u / "project/sub/.npmrc").string() +
                                             " (an .npmrc with a registry token)" + kTail);
  fs::remove(u / "project/sub/.npmrc");
  EXPECT_FALSE(refuse(u / "project", true));

  // Links are not followed, unless their own name matches a rule.
  fs::create_directories(u / "linked");
  fs::create_directory_symlink(u / ".ssh", u / "linked/keys");
  // "keys" leads to a folder holding id_rsa, yet the walk does not enter it. This differs from a
  // link passed as the path itself, which is judged by its target, as "notes" is above.
  EXPECT_FALSE(refuse(u / "linked", true));
  // The link leads to .ssh but is reported as the GnuPG keyring, which shows that its own name was
  // judged and not its target.
  fs::create_directory_symlink(u / ".ssh", u / "linked/.gnupg");
  EXPECT_EQ(refuse(u / "linked", true), (u / "linked").string() + " holds " + (u / "linked/.gnupg").string() +
                                            " (the GnuPG keyring)" + kTail);
}

TEST_F(Refusal, WalkGivesUpPastItsCap) {
  fs::path big = u / "big";
  fs::create_directories(big / "a");
  // Ten more files than the cap, so the count runs out inside this one folder.
  for (std::size_t i = 0; i < kWalkCap + 10; ++i) spit(big / "a" / ("f" + std::to_string(i)), "");
  // The store sits one level below the crowded folder, so it is reached only after every
  // entry of that folder was counted.
  spit(big / "a/sub/.npmrc", "_authToken=x\n");
  // Running into the cap ends the walk with the same empty answer as finding nothing.
  EXPECT_FALSE(refuse(big, true));
  // Leaves 90 files fewer than the cap, which makes room for counting the folders and the .npmrc
  // as well.
  for (std::size_t i = 0; i < 100; ++i) fs::remove(big / "a" / ("f" + std::to_string(i)));
  EXPECT_TRUE(refuse(big, true)) << "below the cap the same store is found";
}

TEST_F(Refusal, OwnDirectories) {
  fs::path ctl = home.path() / "srv/ctl";
  spit(ctl / "endpoint.json", "{}");
  // The file name alone is not enough: endpoint.json is refused here because its folder was passed
  // as an own one.
  EXPECT_EQ(refuse(ctl / "endpoint.json", false, {ctl}),
            (ctl / "endpoint.json").string() + ": kivo's agent control token" + kTail);
  EXPECT_FALSE(refuse(ctl / "endpoint.json")) << "callers without own folders";
  // Being in an own folder does not make a file secret; its name must match too.
  EXPECT_FALSE(refuse(ctl / "notes.txt", false, {ctl}));

  testing::EnvGuard env;
  // fs_secret_stores takes no own folders as an argument; the control folder reaches it through
  // this variable.
  env.set("KIVO_CONTROL_DIR", ctl.string());
  // The first list is checked shallowly and the second deeply, with the answers in that order. The
  // project therefore passes as answer 1 and is refused as answer 2.
  auto answers = fs_secret_stores({(ctl / "endpoint.json").string(), (u / "project").string()},
                                  {(u / "project").string()});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_TRUE(answers[0]);
  EXPECT_FALSE(answers[1]);
  EXPECT_TRUE(answers[2]);
  EXPECT_TRUE(fs_secret_stores({}, {}).empty());
}

TEST_F(Refusal, ManyPathsAnswerAsEachAlone) {
  // A project's listing, checked in one call with each folder resolved once: links (a file,
  // a folder) are still judged where they lead.
  fs::path p = u / "project";
  fs::create_symlink(u / ".ssh/id_rsa", p / "notes.txt");
  // A link to .ssh itself: the folder passes, while id_rsa reached through it is refused.
  fs::create_directory_symlink(u / ".ssh", p / "keys");
  fs::create_directories(p / "src");
  std::vector<std::string> paths;
  for (int i = 0; i < 1500; ++i) {
    spit(p / "src" / ("f" + std::to_string(i) + ".ts"), "x");
    paths.push_back((p / "src" / ("f" + std::to_string(i) + ".ts")).string());
    // True for i = 7, 307, 607, 907 and 1207, so five groups of nine extra paths are mixed in
    // among the 1500 plain files. Mixing them puts different folders next to one another in the
    // list.
    if (i % 300 == 7) {
      for (const char* rel : {"notes.txt", "keys/id_rsa", "keys", "src/../notes.txt", "missing/file.md", "readme.md",
                              ".ssh/config", "src/"})
        paths.push_back((p / rel).string());
      paths.push_back((u / ".ssh/id_rsa").string());
    }
  }
  auto answers = fs_secret_stores(paths, {});
  ASSERT_EQ(answers.size(), paths.size());
  // Counted separately because the comparison below would also hold if both sides refused nothing.
  std::size_t refused = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Compares the whole message, so the batch must also name each path as it was given.
    EXPECT_EQ(answers[i], refuse(paths[i])) << paths[i];
    if (answers[i]) ++refused;
  }
  // Per group: the linked file, the file through the linked folder, the linked file named
  // with "..", and the key itself.
  EXPECT_EQ(refused, 5u * 4u);
}

}  // namespace
}  // namespace kivo::secret_paths
