#pragma once
// The tool-protocol (MCP) server: JSON-RPC 2.0 over standard input and output, one message
// per line. It is a short-lived client of the running application: every tool call, request,
// resource read and version poll opens its own control connection, says hello and closes it
// when its answer is built; no connection is kept between requests or shared between threads.
//
// Threads: the process's main thread reads the input and answers "initialize" and
// cancellations itself; every other request runs on a thread of its own, started when it is
// read, so a request never waits for another; one watcher polls the application's actions
// version once the agent has listed the tools.
// `State` is shared by all of them behind one mutex that is held only for short reads and
// updates, never while talking to the application and never while writing output.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "control/client/client.hpp"
#include "control/discovery/discovery.hpp"
#include "control/protocol/protocol.hpp"
#include "platform/expected.hpp"

namespace kivo::control::mcp {

// Generic values: objects keep their keys in ascending byte order, which is the order every
// object this server writes must have.
using json = nlohmann::json;
using protocol::RpcError;

// The protocol revision answered when the agent asks for one this server does not know.
inline constexpr std::string_view kLatestProtocol = "2025-11-25";
// The revision of this server's tools, resources and prompts, after the application version.
inline constexpr int kServerRevision = 4;
// The version watcher's polling interval.
inline constexpr std::chrono::milliseconds kPollInterval{2000};
// Longest client label kept from "initialize", in characters.
inline constexpr std::size_t kMaxClientLabelChars = 80;
// Action-backed resource texts keep their last this many bytes, so one resource cannot
// flood the agent's context.
inline constexpr std::size_t kTailBytes = 200'000;
// Terminal and tab ids put into resource URIs are at most this long.
inline constexpr std::size_t kMaxResourceIdBytes = 128;
// A longer input line is refused as unparsable: nothing an agent sends legitimately comes
// near it, and reading on would let one line take all memory.
inline constexpr std::size_t kMaxInputLine = 64 * 1024 * 1024;

// Finds the running application's control endpoint.
using Resolver = std::function<Result<discovery::Target>()>;

// The server's settings, read once from the environment.
struct McpConfig {
  std::optional<std::string> role;  // KIVO_ROLE, absent when unset or empty
  std::chrono::milliseconds poll = kPollInterval;
  Resolver resolver;
  bool all_tools = false;  // KIVO_MCP_TOOLS is exactly "all"

  static McpConfig from_env();
};

// The server's mutable state; every member is guarded by `mutex`.
struct State {
  std::mutex mutex;
  std::string client = "mcp-client";
  std::optional<std::string> version;
  std::map<std::string, std::string> tools;  // typed tool name -> action id
  std::map<std::string, client::Canceller> cancellers;
  std::set<std::string> cancelled;
  // Requests read and not yet answered, by key. A cancellation is remembered only for one
  // of these, so a cancellation of an id that never arrives or has already been answered
  // leaves nothing behind that could swallow a later answer.
  std::map<std::string, int> in_flight;
  bool watching = false;
};

// Where messages go: one line per message, whole lines under one mutex.
struct Output {
  explicit Output(int fd) : fd(fd) {}
  int fd;
  std::mutex mutex;
};

using StopFlag = std::atomic<bool>;

// Writes the message as compact JSON and one line feed, under the output's mutex. Write
// failures are ignored.
void send(Output& out, const json& message);

// The compact JSON text of a request's id: the key that pairs a cancellation with its request.
std::string request_key(const json& id);

// The answer to "initialize"; records the agent's name as the client label.
json initialize(const json& params, State& state, const McpConfig& config);
// The instructions text of the "initialize" answer for a role.
std::string instructions(const std::optional<std::string>& role);

// A JSON-RPC error answer of `handle`.
struct MethodError {
  std::int64_t code = 0;
  std::string message;
};
using Handled = std::expected<json, MethodError>;

// Everything a request needs besides its own method, params and key.
struct Context {
  std::shared_ptr<State> state;
  std::shared_ptr<const McpConfig> config;
  std::shared_ptr<Output> out;
  std::shared_ptr<StopFlag> stop;
};

// One request other than "initialize".
Handled handle(std::string_view method, const json& params, const std::string& key, const Context& ctx);

// Reads messages from `in_fd` until it ends, answering on `out_fd`; returns at the end of
// input after every request already read has been answered.
void serve(int in_fd, int out_fd, McpConfig config);
// The server on standard input and output.
void run_stdio();

// ---- connection to the application ----

// A fresh connection, past its hello, under the current client label and the role.
protocol::RpcResult<client::Client> connect(State& state, const McpConfig& config);
// The application's actions version, or nothing when it cannot be learned.
std::optional<std::string> current_version(State& state, const McpConfig& config);
// Starts the detached watcher that announces changes of the actions version.
void start_watcher(const Context& ctx);

// ---- tools ----

// The tool name of an action id: characters other than ASCII letters, digits, "-" and "_"
// become "_", cut to 64 bytes.
std::string tool_name(std::string_view action_id);
inline constexpr std::size_t kMaxToolNameBytes = 64;

// Which descriptor members an action search looks at.
enum class SearchFields { tool, command_line };
// The actions whose lower-cased search text contains every word, in listing order.
std::vector<const json*> search_actions(const std::vector<json>& actions, const std::vector<std::string>& words,
                                        SearchFields fields);
// The text lower-cased the way searches compare it.
std::string lower_text(std::string_view text);
// A query split at white space, each word lower-cased.
std::vector<std::string> query_words(std::string_view query);
// The descriptors as listed (full) or {available, confirm, id, title} rows.
json listing_rows(const std::vector<const json*>& actions, bool full);
// The listed members that are present and not null, in list order.
std::vector<std::pair<std::string, json>> select_keys(const json& object, const std::vector<std::string>& keys);
// The listed members that are texts, in list order.
std::vector<std::string> text_parts(const json& object, const std::vector<std::string>& keys);
// The "label" texts of window objects.
std::vector<std::string> window_labels(const json& windows);

// The three meta tools, their descriptions prefixed with "(kivo: {prefix}) " when given.
json meta_tools(const std::optional<std::string>& prefix);
// The answer to "tools/list".
json list_tools(const Context& ctx);
// The answer to "tools/call"; never fails.
json call_tool(const std::string& name, const json& args, const std::string& key, const Context& ctx);
// The compact view kivo_status uses: objects reduced to the listed fields, arrays cut to
// `limit` elements plus a "… {n} more" note.
json pick(const json& value, const std::vector<std::string>& fields, std::size_t limit);

// ---- results and hints ----

json text_result(std::string_view text, bool is_error);
std::string render(const json& value);
json ok_result(json value);
// Moves image and PDF data out of `value` into `attachments` (at most 8, at most 4 levels
// deep), leaving a note where the data was.
void take_images(json& value, std::vector<json>& attachments, int depth);
json error_result(const RpcError& error);
// The phrase an agent reads for an error code.
std::string kind_of(const RpcError& error);
// What to do next about an error; command-line wording when `cli` is set.
std::optional<std::string> next_step(const RpcError& error, bool cli);

// ---- resources and prompts ----

json list_resources(const Context& ctx);
json resource_templates();
Handled read_resource(const std::string& uri, const Context& ctx);
json list_prompts();
Handled get_prompt(const std::string& name, const json& args, const Context& ctx);
// The last 200,000 bytes of a long text behind a note of how much was cut.
std::string tail(std::string text);
// Whether a terminal or tab id may go into a resource URI.
bool safe_id(std::string_view id);

// ---- help and guide documents ----

// The Markdown map of actions by area from an "app.help" answer.
std::string help_markdown(const json& answer);
// The agent guide followed by the map, or by a note of why the map is missing.
std::string guide_markdown(const Result<std::string>& map);
// The guide (no area) or one area's map, from the running application when it answers.
std::string guide(const std::optional<std::string>& area, State& state, const McpConfig& config);
// The agent guide itself.
std::string_view agent_guide();
// The command line's help text (no final line break).
std::string_view cli_help();

}  // namespace kivo::control::mcp
