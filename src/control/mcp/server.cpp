// The server's transport: reading lines, telling requests from notifications and replies,
// one thread per request, cancellation, whole-line output, and the method table.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "control/mcp/mcp.hpp"
#include "platform/diag.hpp"
#include "platform/json/json.hpp"
#include "platform/utf8.hpp"
#include "platform/text.hpp"

namespace kivo::control::mcp {
namespace {

constexpr std::int64_t kInternalError = -32603;

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the agent went away; nothing to report to
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}


// Reads lines from a descriptor; a line longer than kMaxInputLine is reported as such and
// skipped to its end.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), buf_(65536) {}

  enum class Got { line, too_long, end };

  Got next(std::string& line) {
    line.clear();
    bool overflow = false;
    for (;;) {
      if (pos_ == len_) {
        ssize_t n;
        do n = ::read(fd_, buf_.data(), buf_.size());
        while (n < 0 && errno == EINTR);
        if (n <= 0) return (line.empty() && !overflow) ? Got::end : (overflow ? Got::too_long : Got::line);
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
      }
      std::string_view avail(buf_.data() + pos_, len_ - pos_);
      auto lf = avail.find('\n');
      std::string_view part = lf == std::string_view::npos ? avail : avail.substr(0, lf);
      if (!overflow) {
        if (line.size() + part.size() > kMaxInputLine) {
          overflow = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(part);
        }
      }
      pos_ += part.size();
      if (lf != std::string_view::npos) {
        ++pos_;
        return overflow ? Got::too_long : Got::line;
      }
    }
  }

 private:
  int fd_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
};

json answer_of(const json& id, Handled outcome) {
  if (outcome) return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(*outcome)}};
  return json{{"jsonrpc", "2.0"},
              {"id", id},
              {"error", {{"code", outcome.error().code}, {"message", outcome.error().message}}}};
}

// The end of a request's bookkeeping, whatever became of it: its canceller and its place
// among the requests in flight go. True when the agent cancelled it, whose answer is then
// not written.
bool settle(const std::string& key, const Context& ctx) {
  bool was_cancelled = false;
  // The call's connection closes when its canceller goes, which wakes the application to
  // clean up: that happens after the answer is on its way, not before.
  std::optional<client::Canceller> canceller;
  {
    std::lock_guard lock(ctx.state->mutex);
    if (auto c = ctx.state->cancellers.find(key); c != ctx.state->cancellers.end()) {
      canceller.emplace(std::move(c->second));
      ctx.state->cancellers.erase(c);
    }
    was_cancelled = ctx.state->cancelled.erase(key) > 0;
    if (auto it = ctx.state->in_flight.find(key); it != ctx.state->in_flight.end() && --it->second <= 0)
      ctx.state->in_flight.erase(it);
  }
  return was_cancelled;
}

// Runs one request and gives its answer, or nothing when the agent cancelled it. Whatever
// `handle` does, the request's bookkeeping is removed.
std::optional<json> answer_request(const std::string& method, const json& id, const json& params,
                                   const std::string& key, const Context& ctx) {
  Handled outcome;
  try {
    outcome = handle(method, params, key, ctx);
  } catch (const std::exception& e) {
    outcome = std::unexpected(MethodError{kInternalError, fmt::format("Internal error: {}", e.what())});
  } catch (...) {
    outcome = std::unexpected(MethodError{kInternalError, "Internal error"});
  }
  json answer;
  try {
    answer = answer_of(id, std::move(outcome));
  } catch (...) {
    answer = answer_of(id, std::unexpected(MethodError{kInternalError, "Internal error"}));
  }
  if (settle(key, ctx)) return std::nullopt;
  return answer;
}

// A request read from the input that runs on a thread of its own.
struct Request {
  std::string method;
  json id;
  json params;
  std::string key;
};

void run_request(const Request& r, const Context& ctx) {
  if (auto answer = answer_request(r.method, r.id, r.params, r.key, ctx)) send(*ctx.out, *answer);
}

json error_answer(const json& id, std::int64_t code, std::string message) {
  return answer_of(id, std::unexpected(MethodError{code, std::move(message)}));
}

const json& parse_error() {
  static const json error = {
      {"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32700}, {"message", "Parse error"}}}};
  return error;
}

// Takes a notification on the spot: only a cancellation does anything.
void take_notification(const std::string& method, const json& params, const Context& ctx) {
  if (method != "notifications/cancelled" || !params.is_object() || !params.contains("requestId")) return;
  const std::string key = request_key(params["requestId"]);
  std::optional<client::Canceller> canceller;
  {
    std::lock_guard lock(ctx.state->mutex);
    if (ctx.state->in_flight.contains(key)) {
      if (auto c = ctx.state->cancellers.find(key); c != ctx.state->cancellers.end()) {
        canceller.emplace(std::move(c->second));
        ctx.state->cancellers.erase(c);
      }
      ctx.state->cancelled.insert(key);
    }
  }
  if (canceller) canceller->cancel();
}

// What one message asks for: nothing (a reply or a notification, taken already), an answer
// at once, or a request to run.
struct Taken {
  std::optional<json> answer;
  std::optional<Request> request;
};

// Every value that is not an object, a batch (an array) among them, is an invalid request,
// whatever protocol revision the agent negotiated.
Taken take_message(json message, const Context& ctx) {
  if (!message.is_object()) return {error_answer(nullptr, protocol::kInvalidRequest, "Invalid Request"), {}};
  // A message without an "id" member is a notification; one whose id is null is still a
  // request and is answered, with the null id it came with.
  std::optional<json> id;
  if (auto it = message.find("id"); it != message.end()) id = std::move(*it);
  const auto m = message.find("method");
  const bool has_method = m != message.end();
  // No method to name (none, not a text, or the empty text) beside a result or an error: the
  // agent's reply to something, which asks for nothing.
  const bool named = has_method && m->is_string() && !m->get_ref<const std::string&>().empty();
  if (!named && (message.contains("result") || message.contains("error"))) return {};
  if (!id) {
    if (has_method && m->is_string()) take_notification(m->get<std::string>(), message.value("params", json()), ctx);
    return {};
  }
  if (!has_method || !m->is_string())
    return {error_answer(*id, protocol::kInvalidRequest, "Invalid Request: `method` must be a string"), {}};
  std::string method = m->get<std::string>();
  json params = nullptr;
  if (auto it = message.find("params"); it != message.end()) params = std::move(*it);
  if (method == "initialize") {
    return {json{{"jsonrpc", "2.0"}, {"id", *id}, {"result", initialize(params, *ctx.state, *ctx.config)}}, {}};
  }
  Request request{std::move(method), std::move(*id), std::move(params), {}};
  request.key = request_key(request.id);
  {
    std::lock_guard lock(ctx.state->mutex);
    ++ctx.state->in_flight[request.key];
  }
  return {{}, std::move(request)};
}

// Reads lines until one holds work for a thread, answering or dropping every other line on
// the spot: parse errors, "initialize", cancellations, notifications and replies. Nothing
// at the end of the input.
std::optional<Request> next_request(LineReader& reader, std::string& line, const Context& ctx) {
  for (;;) {
    auto got = reader.next(line);
    if (got == LineReader::Got::end) return std::nullopt;
    if (got == LineReader::Got::too_long || !utf8::valid(line)) {
      send(*ctx.out, parse_error());
      continue;
    }
    // White space around the value is JSON's own (space, tab, line feed, carriage return); a
    // line of nothing else is skipped. A byte-order mark is no white space: such a line is
    // not one JSON value.
    constexpr std::string_view kJsonSpace = " \t\n\r";
    std::string_view body = line;
    body.remove_prefix(std::min(body.find_first_not_of(kJsonSpace), body.size()));
    body.remove_suffix(body.size() - std::min(body.find_last_not_of(kJsonSpace) + 1, body.size()));
    if (body.empty()) continue;
    if (body.starts_with("\xEF\xBB\xBF")) {
      send(*ctx.out, parse_error());
      continue;
    }
    json message;
    try {
      message = kivo::json::parse_text(body);
    } catch (const std::exception&) {
      send(*ctx.out, parse_error());
      continue;
    }
    auto taken = take_message(std::move(message), ctx);
    if (taken.answer) send(*ctx.out, *taken.answer);
    if (taken.request) return std::move(*taken.request);
  }
}

// The threads of the requests read: one each, started by the reading thread, with no bound
// on how many run at once, so no request ever waits for another.
class RequestThreads {
 public:
  explicit RequestThreads(Context ctx) : ctx_(std::move(ctx)) {}
  RequestThreads(const RequestThreads&) = delete;
  RequestThreads& operator=(const RequestThreads&) = delete;
  ~RequestThreads() { join_all(); }

  // Starts the request's thread, then lets go of the threads that have finished.
  void start(Request request) {
    // What the answer to a request without a thread needs, kept apart: a thread that cannot
    // be started may have taken the request with it.
    const json id = request.id;
    const std::string key = request.key;
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      // Room first: a started thread whose handle could not be stored would end the process.
      if (started_.size() == started_.capacity()) started_.reserve(std::max<std::size_t>(16, 2 * started_.capacity()));
      started_.push_back({std::thread([request = std::move(request), ctx = ctx_, done] {
                            run_request(request, ctx);
                            done->store(true);
                          }),
                          done});
    } catch (const std::exception& e) {
      diag::warn("cannot start a thread for an MCP request: {}", e.what());
      refuse(id, key);
    }
    reap();
  }

  // Waits for every request still running, in the order they were read.
  void join_all() {
    for (auto& s : started_) s.thread.join();
    started_.clear();
  }

 private:
  struct Started {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // No thread for this request: it is answered here rather than left waiting.
  void refuse(const json& id, const std::string& key) {
    if (!settle(key, ctx_)) send(*ctx_.out, error_answer(id, kInternalError, "Internal error: the server is out of threads"));
  }

  // A finished thread has returned from its request, or is about to: its join is immediate.
  void reap() {
    std::erase_if(started_, [](Started& s) {
      if (!s.done->load()) return false;
      s.thread.join();
      return true;
    });
  }

  Context ctx_;
  std::vector<Started> started_;
};

}  // namespace

void send(Output& out, const json& message) {
  std::string line;
  try {
    line = message.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const std::exception&) {
    line.clear();
  }
  line.push_back('\n');
  std::lock_guard lock(out.mutex);
  write_all(out.fd, line);
}

std::string request_key(const json& id) { return id.dump(-1, ' ', false, json::error_handler_t::replace); }

Handled handle(std::string_view method, const json& params, const std::string& key, const Context& ctx) {
  auto member = [&](const char* name) -> const json* {
    if (!params.is_object()) return nullptr;
    auto it = params.find(name);
    return it == params.end() ? nullptr : &*it;
  };
  auto text = [&](const char* name) {
    const json* v = member(name);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  if (method == "ping" || method == "logging/setLevel") return json::object();
  if (method == "tools/list") return list_tools(ctx);
  if (method == "tools/call") {
    // Params that are no object are read as absent: a call of the empty name, whose failure
    // the agent reads in the tool result like that of any other call.
    const json* args = member("arguments");
    // A string or a list is no set of named arguments: running the tool with its defaults
    // instead would do what the caller never asked for.
    if (args && !args->is_null() && !args->is_object())
      return std::unexpected(MethodError{protocol::kInvalidParams, "Invalid params: `arguments` must be an object"});
    return call_tool(text("name"), args && args->is_object() ? *args : json::object(), key, ctx);
  }
  if (method == "resources/list") return list_resources(ctx);
  if (method == "resources/templates/list") return resource_templates();
  if (method == "resources/read") return read_resource(text("uri"), ctx);
  if (method == "prompts/list") return list_prompts();
  if (method == "prompts/get") {
    const json* args = member("arguments");
    return get_prompt(text("name"), args ? *args : json(nullptr), ctx);
  }
  return std::unexpected(MethodError{protocol::kMethodNotFound, fmt::format("Method not found: {}", method)});
}

void serve(int in_fd, int out_fd, McpConfig config) {
  Context ctx{std::make_shared<State>(), std::make_shared<const McpConfig>(std::move(config)),
              std::make_shared<Output>(out_fd), std::make_shared<StopFlag>(false)};
  // The reading stays on the calling thread (the process's main thread) from the first line
  // to the end of the input; "initialize", cancellations and unreadable lines are taken here,
  // every other request on a thread of its own.
  LineReader reader(in_fd);
  std::string line;
  RequestThreads threads(ctx);
  while (auto request = next_request(reader, line, ctx)) threads.start(std::move(*request));
  // Requests still running finish and are answered before the server returns.
  ctx.stop->store(true);
  threads.join_all();
}

void run_stdio() { serve(STDIN_FILENO, STDOUT_FILENO, McpConfig::from_env()); }

// ---- connection to the application ----

protocol::RpcResult<client::Client> connect(State& state, const McpConfig& config) {
  auto target = config.resolver ? config.resolver() : Result<discovery::Target>(fail("no control endpoint resolver"));
  if (!target) return std::unexpected(RpcError::make(protocol::kUnreachable, target.error()));
  std::string label;
  {
    std::lock_guard lock(state.mutex);
    label = state.client;
  }
  return client::Client::connect(*target, label, config.role);
}

std::optional<std::string> current_version(State& state, const McpConfig& config) {
  auto c = connect(state, config);
  if (!c) return std::nullopt;
  auto v = c->version();
  if (!v) return std::nullopt;
  return *v;
}

void start_watcher(const Context& ctx) {
  try {
    std::thread([ctx] {
    const json notice = {{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}};
    for (;;) {
      if (ctx.stop->load()) return;
      // The whole interval, an interrupted sleep resumed until it has passed. The end of
      // input is seen at the top of the loop and before a notice is written; the process
      // does not wait for this thread, so a sleep running on at the end keeps nothing alive.
      const auto until = std::chrono::steady_clock::now() + ctx.config->poll;
      while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
      auto now = current_version(*ctx.state, *ctx.config);
      bool changed;
      {
        std::lock_guard lock(ctx.state->mutex);
        changed = now != ctx.state->version;
        ctx.state->version = now;
      }
      if (changed && !ctx.stop->load()) send(*ctx.out, notice);
    }
    }).detach();
  } catch (const std::exception& e) {
    // Without a watcher the agent only misses change notices; tools/list still works.
    diag::warn("cannot start the MCP actions watcher: {}", e.what());
  }
}

}  // namespace kivo::control::mcp
