// Sign-in diagnostics: the explanations of failures, "gh" looked up on a given tool path, and
// an account whose credentials are gone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "../support/env_guard.hpp"
#include "../support/fake_host.hpp"
#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "base/dirs.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/project/diagnostics.hpp"
#include "forge/signin.hpp"
#include "secrets/secrets.hpp"

namespace kivo::forge::project {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Turns stored error strings into sentences for the user and reports, as JSON, where "gh" was
// found and whether each account's token can be read. The first test feeds explain() plain
// strings. The second builds a config directory in a temporary place, adds one account through a
// GitHub fake, and reads the report before and after its secret is removed. Both reports are also
// compared with kept files, after the id and host, which differ from run to run, are replaced by
// markers.
TEST(Diagnostics, FailuresAreExplained) {
  // The text splits at its first colon: "bad:odd: thing" keeps "odd: thing". The kind is matched
  // by exact case, so "Auth:x" gets no sign-in wording and shows just "x". Text without a colon
  // passes unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"auth:token expired", "Sign-in rejected: token expired. Reconnect in Settings \u203a Code hosting."},
      {"rate:123:slow", "Rate limit reached; it resumes shortly."},
      {"scope:needs repo", "Missing permission: needs repo"},
      {"network:down", "Network: down"},
      {"notfound:o/r", "Not found: o/r. The account may not have access to this repository."},
      // The host's message goes in as it came, its own full stop included.
      {"notfound:No user has the number of 41.", "Not found: No user has the number of 41.. The account may not have access to this repository."},
      {"auth:Bad credentials.", "Sign-in rejected: Bad credentials.. Reconnect in Settings \u203a Code hosting."},
      {"notfound:wait...", "Not found: wait.... The account may not have access to this repository."},
      {"bad:odd: thing", "odd: thing"},
      {"no colon", "no colon"},
      {"auth:", "Sign-in rejected: . Reconnect in Settings \u203a Code hosting."},
      {"Auth:x", "x"},
      {"stale:the head moved", "the head moved"},
      {"bad:GitHub projects are owner/name", "GitHub projects are owner/name"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(explain(in), want) << in;
}

TEST(Diagnostics, GhOnTheToolPathAndEachAccountsCredentials) {
  testing::TempDir dirs;
  testing::EnvGuard env;
  // The variables are set before config_dir() is asked below, so that the account and its secret
  // land in the temporary directories.
  env.set("KIVO_SECRETS_BACKEND", "file");
  env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
  env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
  testing::WindowlessApp app;
  app.manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(10))));
  auto& state = *app.try_state<ForgeState>();
  auto config = *config_dir(app);

  auto empty = dirs.path() / "bin-empty";
  auto with = dirs.path() / "bin-gh";
  fs::create_directories(empty);
  fs::create_directories(with);
  std::ofstream(with / "gh") << "#!/bin/sh\n";
  // The file gets its execute permission here, so the lookup can take it for a program.
  fs::permissions(with / "gh", fs::perms::owner_all);
  EXPECT_EQ(auth_diagnostics(config, state, empty.string()), R"({"ghPath":null,"accounts":[]})");
  // The tool path is a colon-separated list; the search passes over the empty first directory and
  // finds "gh" in the second.
  EXPECT_EQ(Json::parse(auth_diagnostics(config, state, empty.string() + ":" + with.string()))["ghPath"], (with / "gh").string());

  testing::FakeHost gh{"github"};
  gh.post("/github", {{"token", "ghp-diag-0123456789"}});
  auto a = add_account_at(config, state.http, model::ForgeKind::GitHub, "127.0.0.1:" + std::to_string(gh.port()), "",
                          "ghp-diag-0123456789", std::nullopt, std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(a) << a.error().to_string();
  auto ok = Json::parse(auth_diagnostics(config, state, empty.string()))["accounts"][0];
  EXPECT_EQ(ok["id"], a->id);
  EXPECT_EQ(ok["kind"], "github");
  EXPECT_EQ(ok["authMethod"], "pat");
  EXPECT_EQ(ok["tokenOk"], true);
  EXPECT_TRUE(ok["tokenError"].is_null());
  // The whole answer, byte for byte (the order of its keys included), against the kept copy.
  auto kept_text = [&](const std::string& name) {
    auto text = auth_diagnostics(config, state, empty.string());
    // The fake's port is part of the host, so neither value can stand in a kept file as it is.
    for (const auto& [from, to] : {std::pair{a->id, std::string("{account}")}, std::pair{a->host, std::string("{host}")}})
      for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    text += "\n";
    auto path = fs::path(KIVO_SOURCE_DIR) / "tests/fakes/fixtures/diagnostics" / name;
    // With this variable set the kept file is rewritten first, so the comparison below then reads
    // back the text just written.
    if (std::getenv("KIVO_WRITE_GOLDEN")) {
      fs::create_directories(path.parent_path());
      std::ofstream(path) << text;
    }
    EXPECT_EQ(text, testing::slurp(path)) << name;
  };
  kept_text("signed-in.json");

  // Storing nullopt removes the secret while the account record stays, which gives an account that
  // is listed but cannot sign in.
  ASSERT_TRUE(secrets::set(config, accounts::secret_name(a->id), std::nullopt));
  auto gone = Json::parse(auth_diagnostics(config, state, empty.string()))["accounts"][0];
  EXPECT_EQ(gone["tokenOk"], false);
  EXPECT_TRUE(gone["tokenError"].get<std::string>().starts_with("Sign-in rejected: ")) << gone["tokenError"];
  kept_text("token-gone.json");
}

}  // namespace
}  // namespace kivo::forge::project
