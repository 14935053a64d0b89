#pragma once
// The executable's command-line verbs and the tool-protocol server's entry. Started under
// the name `kivo` (the link on the terminals' search path) every argument list is a
// command-line call; under any other name only the verbs and the action ids are.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "control/client/client.hpp"
#include "control/discovery/discovery.hpp"
#include "control/protocol/protocol.hpp"
#include "platform/expected.hpp"

namespace kivo::control::cli {

using nlohmann::json;

// Exit codes of a command-line call.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitUnreachable = 3;
inline constexpr int kExitRefused = 4;

// The client name the command line says hello with.
inline constexpr std::string_view kClientName = "kivo-cli";

using Resolver = std::function<Result<discovery::Target>()>;

// Offered the whole argument list (program path first) before anything else runs.
// Answers the exit code when it ran a verb, nothing when start-up should go on.
std::optional<int> dispatch(const std::vector<std::string>& args);
// Whether `dispatch` takes the argument list as a command-line call. Looks at the file
// system only to tell an action id from a file of the same name.
bool is_cli_call(const std::vector<std::string>& args);

// One command-line call on the given streams; answers its exit code.
int run_with(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::istream& in,
             const Resolver& resolve);

// The whole input of a stream; standard input itself is read through its descriptor, so that a
// failure carries the system's words.
Result<std::string> read_input(std::istream& in);
// Everything a descriptor gives until its end, or the system's error text.
Result<std::string> read_descriptor(int fd);
// An action's arguments from the --args text (or "-" for standard input) and key=value pairs.
Result<json> build_args(const std::optional<std::string>& args_text, const std::vector<std::string>& pairs,
                        std::istream& in);
// The exit code of a control-channel error code.
int exit_code(std::int64_t code);
// Prints the error and its next step; answers its exit code.
int report(std::ostream& err, const protocol::RpcError& error);
void usage(std::ostream& err);

// ---- output helpers ----

// Pretty JSON (two blanks per level, keys in order) and a line break.
void print_json(std::ostream& out, const json& value);
// Saves the image, PDF, network log or page text a result carries to `path`, and rewrites
// the result to say so.
Status save_image(json& result, const std::string& path);
// Replaces the notes `take_images` left by {"saved": path}.
void replace_note(json& value, const std::string& path);
// Asks the PDF actions for their data when the result goes to a file.
void pdf_data_for_out(const std::string& action, json& args);
// Prints a listing's warning; answers 0.
int listing_status(std::ostream& err, const client::Listing& listing);
// The canonical settings section for a name as typed, or nothing.
std::optional<std::string> settings_section(std::string_view name);
// Opens a link with the desktop's handler.
Status open_link(const std::string& url);
// The canonical path of the executable, or nothing when it cannot be found.
std::optional<std::string> setup_exe();
// The text of an executable path found (or not): canonical when it resolves, as found when
// not; bytes that are not UTF-8 replaced by U+FFFD.
std::optional<std::string> setup_exe(const std::optional<std::filesystem::path>& found);
// Whether the application runs (inside one of its terminals, or by its endpoint file).
bool kivo_running();

}  // namespace kivo::control::cli
