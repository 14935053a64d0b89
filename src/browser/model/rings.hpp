#pragma once
// Links the app opened, the console lines of a tab, and a countdown several pieces of
// main-thread work finish together.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/model/write.hpp"
#include "platform/glib.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

namespace kivo::browser {

inline constexpr std::size_t kMaxLinks = 100;
inline constexpr std::size_t kMaxConsole = 300;

struct LinkRecord {
  std::string url;
  std::string target;
  std::string source;
  std::uint64_t at = 0;

  void write(std::string& out) const {
    out.push_back('{');
    model::write::str(out, "url", url);
    model::write::str(out, "target", target);
    model::write::str(out, "source", source);
    model::write::u64(out, "at", at);
    out.push_back('}');
  }
  nlohmann::json to_json() const { return {{"url", url}, {"target", target}, {"source", source}, {"at", at}}; }
};

inline void push_link(std::deque<LinkRecord>& ring, LinkRecord r) {
  ring.push_back(std::move(r));
  while (ring.size() > kMaxLinks) ring.pop_front();
}

struct ConsoleLine {
  std::uint64_t seq = 0;
  std::string level;
  std::string text;
  std::uint64_t at = 0;
  std::optional<std::string> source;
  std::optional<std::string> stack;

  void write(std::string& out) const {
    out.push_back('{');
    model::write::u64(out, "seq", seq);
    model::write::str(out, "level", level);
    model::write::str(out, "text", text);
    model::write::u64(out, "at", at);
    if (source) model::write::str(out, "source", *source);
    if (stack) model::write::str(out, "stack", *stack);
    out.push_back('}');
  }
  nlohmann::json to_json() const {
    nlohmann::json o = {{"seq", seq}, {"level", level}, {"text", text}, {"at", at}};
    if (source) o["source"] = *source;
    if (stack) o["stack"] = *stack;
    return o;
  }
};

// Appends one console message to a tab's ring; `counter` is the tab's line counter.
inline void push_console(std::deque<ConsoleLine>& ring, std::uint64_t& counter, std::string level,
                         std::string_view msg, std::optional<std::string_view> source,
                         std::optional<std::string_view> stack, std::uint64_t now) {
  ConsoleLine line;
  line.seq = ++counter;
  line.level = std::move(level);
  line.text = std::string(text::first_chars(msg, 4000));
  line.at = now;
  if (source) {
    auto s = text::first_chars(*source, 500);
    if (!s.empty()) line.source = std::string(s);
  }
  if (stack) {
    auto s = text::first_chars(*stack, 4000);
    if (!s.empty()) line.stack = std::string(s);
  }
  ring.push_back(std::move(line));
  while (ring.size() > kMaxConsole) ring.pop_front();
}

// The console query's filter step: after `since`, of one of `levels`, containing `search`
// (compared with the line's text in lower case, the search text taken as given).
struct ConsoleFilter {
  std::optional<std::uint64_t> since;
  std::optional<std::vector<std::string>> levels;
  std::optional<std::string> search;

  bool passes(const ConsoleLine& line) const {
    if (since && line.seq <= *since) return false;
    if (levels && std::find(levels->begin(), levels->end(), line.level) == levels->end()) return false;
    if (search && lower(line.text).find(*search) == std::string::npos) return false;
    return true;
  }

  // By the full Unicode tables: a page's messages are in any language. Plain ASCII needs none.
  static std::string lower(std::string_view s) {
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      return text::ascii_lower(s);
    auto valid = utf8::lossy(s);
    return glib::utf8_down(valid).value_or(text::ascii_lower(valid));
  }
};

// Fires once, when the last of `remaining` pieces of work calls `done`.
class Countdown {
 public:
  explicit Countdown(std::size_t remaining) : remaining_(remaining) {}
  std::future<void> future() { return promise_.get_future(); }
  void done() {
    if (remaining_.fetch_sub(1) == 1) send();
  }
  void send() {
    std::lock_guard lock(mutex_);
    if (sent_) return;
    sent_ = true;
    promise_.set_value();
  }

 private:
  std::atomic<std::size_t> remaining_;
  std::mutex mutex_;
  bool sent_ = false;
  std::promise<void> promise_;
};

}  // namespace kivo::browser
