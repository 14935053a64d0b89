// Every reader of an unsigned argument takes whole numbers only: the page's command
// arguments (through the shared readers and the groups that use them), the control
// channel's envelopes and the activity filters. A negative number, a fraction or a number
// too large for the type is refused with a clear reason, never wrapped round or cut.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell/args.hpp"
#include "commands/core_cmds.hpp"
#include "control/control.hpp"
#include "control/core/activity.hpp"
#include "control/protocol/protocol.hpp"
#include "windows/windows.hpp"

namespace kivo {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Records the one answer of a command, which may come from another thread.
class Answer : public shell::Responder {
 public:
  // Both kinds of success become one fixed word, which the command reader below turns into "value
  // taken". What the command answered does not matter here.
  void resolve(Json) override { settle("resolved"); }
  void resolve_bytes(shell::Bytes) override { settle("resolved"); }
  void reject(std::string message) override { settle(std::move(message)); }

  // The flag is checked under the lock before any sleep, so an answer given before this call, on
  // the same thread, is not missed. After ten seconds without one, a marker text comes back
  // instead of a hang.
  std::string wait() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, 10s, [&] { return answered_; })) return "no answer";
    return text_;
  }

 private:
  // Text and flag change together under the mutex, so the waiting thread cannot see the flag set
  // with the text still empty.
  void settle(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    answered_ = true;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool answered_ = false;
  std::string text_;
};

// A reader: given the value of its unsigned argument, the refusal it answers, or "" when
// it took the value.
struct Reader {
  std::string name;
  // An empty string means the value was accepted, so the markers "no answer" and "not handled"
  // count as non-empty and need checks of their own.
  std::function<std::string(const Json&)> read;
};

// A command of the page called with `base` plus `key: value`, answered by `handler`.
Reader command(std::string name, std::string key, Json base, std::function<bool(shell::Invocation&)> handler) {
  // Everything is captured by copy because the reader is stored in a list and runs long after this
  // function has returned.
  return {name + "." + key, [=](const Json& value) {
            shell::Invocation call;
            call.name = name;
            call.args = base;
            // The value under test is set last, on a copy of the base, so one call's value does
            // not carry over to the next.
            call.args[key] = value;
            call.window = "main";
            auto answer = std::make_shared<Answer>();
            call.responder = answer;
            // A false return means the group does not know the command name. Waiting would then
            // only run into the time limit.
            if (!handler(call)) return std::string("not handled");
            std::string text = answer->wait();
            return text == "resolved" ? std::string() : text;
          }};
}

// The type sets the upper bound: 4294967296 is one too many for 32 bits but fits in 64.
template <typename T>
Reader shared_reader(std::string name, bool required) {
  return {name, [=](const Json& value) {
            shell::Invocation call;
            call.name = "probe";
            call.args = Json{{"n", value}};
            if (required) {
              auto r = args::required<T>(call, "n");
              return r ? std::string() : r.error();
            }
            auto r = args::optional<T>(call, "n");
            return r ? std::string() : r.error();
          }};
}

// This wraps readers that take a JSON object directly instead of a command call. The bool inside
// the result carries nothing; only success or error counts.
Reader record(std::string name, std::function<Result<bool>(const Json&)> read) {
  return {name, [=](const Json& value) {
            auto r = read(value);
            return r ? std::string() : r.error();
          }};
}

// Each entry puts the tested value under one key and gives valid values to the others it lists.
// That is why fs_read_range appears twice, once for the offset and once for the length, with 1 in
// the other place.
std::vector<Reader> readers() {
  const Json file = {{"root", "/nowhere"}, {"path", "a.txt"}};
  return {
      shared_reader<std::uint64_t>("args::required<u64>", true),
      shared_reader<std::uint64_t>("args::optional<u64>", false),
      shared_reader<std::uint32_t>("args::optional<u32>", false),
      shared_reader<std::uint16_t>("args::required<u16>", true),
      shared_reader<std::size_t>("args::required<size_t>", true),
      command("control_audit", "limit", Json::object(), control::handler),
      command("control_window_ready", "timeoutMs", Json{{"label", "main"}}, control::handler),
      command("fs_read_bytes", "maxBytes", file, core_cmds::handler),
      command("fs_read_text_view", "maxBytes", file, core_cmds::handler),
      command("fs_read_range", "offset", Json{{"root", "/nowhere"}, {"path", "a"}, {"length", 1}}, core_cmds::handler),
      command("fs_read_range", "length", Json{{"root", "/nowhere"}, {"path", "a"}, {"offset", 1}}, core_cmds::handler),
      command("window_flushed", "round", Json{{"unsaved", Json::array()}}, windows::handler),
      record("hello.protocolVersion",
             [](const Json& v) -> Result<bool> {
               // A refusal leaves the lambda here as its error, so the line after it is reached
               // only when the number was taken.
               TRY(control::protocol::read_hello(Json{{"protocolVersion", v}, {"token", "t"}}));
               return true;
             }),
      record("actions.call.timeoutMs",
             [](const Json& v) -> Result<bool> {
               TRY(control::protocol::read_call_params(Json{{"action", "a"}, {"timeoutMs", v}}));
               return true;
             }),
      record("activity.limit",
             [](const Json& v) -> Result<bool> {
               TRY(control::activity::Filter::from_json(Json{{"limit", v}}));
               return true;
             }),
      record("activity.since",
             [](const Json& v) -> Result<bool> {
               TRY(control::activity::Filter::from_json(Json{{"since", v}}));
               return true;
             }),
  };
}

TEST(UnsignedArgs, EveryReaderRefusesBadNumbers) {
  // Parsing from text gives the values the kinds they would have on arrival. 2.0 stays a floating
  // point number although it is whole, and 2^64 is one past the largest unsigned 64-bit integer,
  // so the parser keeps it as floating point too. A plain cast would turn -1 into
  // 18446744073709551615.
  const std::vector<std::pair<const char*, Json>> bad = {
      {"-1", Json::parse("-1")},
      {"-9223372036854775808", Json::parse("-9223372036854775808")},
      {"1.5", Json::parse("1.5")},
      {"0.5", Json::parse("0.5")},
      {"-0.5", Json::parse("-0.5")},
      {"2.0", Json::parse("2.0")},
      {"1e308", Json::parse("1e308")},
      {"2^64", Json::parse("18446744073709551616")},
      {"a text", Json("5")},
      {"true", Json(true)},
      {"an array", Json::array({1})},
  };
  // Every reader meets every bad value, 16 times 11 calls, and the trace names the pair that
  // failed.
  for (const auto& reader : readers()) {
    for (const auto& [what, value] : bad) {
      SCOPED_TRACE(reader.name + " given " + what);
      std::string refusal = reader.read(value);
      EXPECT_FALSE(refusal.empty()) << "the value was taken";
      // A command that never answered, or was not recognised, would otherwise pass as a refusal,
      // since its marker text is not empty.
      EXPECT_NE(refusal, "no answer");
      EXPECT_NE(refusal, "not handled");
    }
  }
}

TEST(UnsignedArgs, SharedReadersTellWhy) {
  shell::Invocation call;
  call.name = "control_audit";
  // "c" is one above the 32-bit maximum of 4294967295, and "e" is exactly the 64-bit maximum,
  // which must still be taken.
  call.args = Json{{"a", -1}, {"b", 1.5}, {"c", 4294967296ull}, {"d", 7}, {"e", 18446744073709551615ull}};
  EXPECT_EQ(args::optional<std::uint64_t>(call, "a").error(),
            "invalid args `a` for command `control_audit`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(args::optional<std::uint64_t>(call, "b").error(),
            "invalid args `b` for command `control_audit`: invalid type: floating point `1.5`, expected u64");
  // The same number would fit a 64-bit reader, so the complaint is about its value and not its
  // type.
  EXPECT_EQ(args::required<std::uint32_t>(call, "c").error(),
            "invalid args `c` for command `control_audit`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(args::required<std::uint64_t>(call, "d").value(), 7u);
  EXPECT_EQ(args::optional<std::uint64_t>(call, "e").value(), 18446744073709551615ull);
  EXPECT_EQ(args::optional<std::uint64_t>(call, "absent").value(), std::nullopt);
  // Signed readers keep their own meaning.
  EXPECT_EQ(args::required<std::int64_t>(call, "a").value(), -1);
}

// A value of the wrong JSON type for any plain reader names what was found and what was
// expected, in the readers' one frame.
TEST(SharedArgs, TypeMismatchesNameTheValueAndTheExpectedType) {
  shell::Invocation call;
  call.name = "probe";
  // One member for each JSON type, named by a letter, so each case below can ask for it as a type
  // it does not have.
  call.args = Json{{"n", 5}, {"s", "x"}, {"t", true}, {"f", 1.5}, {"a", Json::array({1})}, {"o", Json::object()}};
  // The wanted texts differ only after this start, where the member's letter follows.
  const std::string pre = "invalid args `";
  struct Case {
    std::string got, want;
  } cases[] = {
      {args::required<std::string>(call, "n").error(), pre + "n` for command `probe`: invalid type: integer `5`, expected a string"},
      {args::optional<bool>(call, "s").error(), pre + "s` for command `probe`: invalid type: string `\"x\"`, expected a boolean"},
      {args::required<double>(call, "t").error(), pre + "t` for command `probe`: invalid type: boolean `true`, expected f64"},
      {args::required<std::int64_t>(call, "f").error(), pre + "f` for command `probe`: invalid type: floating point `1.5`, expected i64"},
      {args::required<std::vector<std::string>>(call, "o").error(), pre + "o` for command `probe`: invalid type: map `{}`, expected a sequence"},
      {args::optional<std::string>(call, "a").error(), pre + "a` for command `probe`: invalid type: sequence `[1]`, expected a string"},
      // A list's element is worded as the value itself would be.
      {args::required<std::vector<std::string>>(call, "a").error(), pre + "a` for command `probe`: invalid type: integer `1`, expected a string"},
      {args::optional<std::vector<bool>>(call, "a").error(), pre + "a` for command `probe`: invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // Right types still read, a whole number as a float too.
  EXPECT_EQ(args::required<double>(call, "n").value(), 5.0);
  // The list that failed above as strings and as booleans reads here as whole numbers, so those
  // refusals came from the element type and not from the list.
  EXPECT_EQ(args::required<std::vector<int>>(call, "a").value(), std::vector<int>{1});
}

}  // namespace
}  // namespace kivo
