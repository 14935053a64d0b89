// Process entry: the command-line client claims its verbs first; everything else is the
// desktop application (or its spreadsheet worker), assembled by run().
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/oscompat.hpp"
#include "app/run.hpp"
#include "base/config/config.hpp"
#include "control/cli.hpp"
#include "platform/shell/shell.hpp"

namespace {

constexpr std::string_view kAutomationFlag = "--automation";

}  // namespace

int main(int argc, char** argv) {
  // A write to a closed pipe or socket fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  // A command-line call gets its arguments as they were given: an "--automation" among them
  // is its own to read (and to refuse).
  std::vector<std::string> given(argv, argv + argc);
  if (kivo::control::cli::is_cli_call(given)) {
    if (auto code = kivo::control::cli::dispatch(given)) {
      std::fflush(stdout);
      std::fflush(stderr);
      kivo::oscompat::exit_now(*code);
    }
  }

  // The WebDriver launcher adds the automation flag; it is not an argument of the
  // application and must not reach the start-up checks.
  std::vector<char*> kept;
  kept.reserve(static_cast<std::size_t>(argc) + 1);
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string_view(argv[i]) == kAutomationFlag) {
      kivo::shell::set_automation(true);
      continue;
    }
    kept.push_back(argv[i]);
  }
  kept.push_back(nullptr);
  int kept_argc = static_cast<int>(kept.size()) - 1;

#ifdef KIVO_DEV_SERVER
  // A development build shows the interface the development server ("npm run dev") serves,
  // so that a change to it shows without building the executable again.
  kivo::shell::use_dev_server(std::string(kivo::config::kDevServerUrl));
#endif
  kivo::run(kept_argc, kept.data());
}
