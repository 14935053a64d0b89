#pragma once
// A terminal session's output: the events a window receives, the outlet that delivers or
// holds them, the flow gate that pauses reading until the window has shown what it got,
// and the pieces the output thread uses (UTF-8 decoding across reads, the title, the
// foreground program).
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivo::pty {

using Clock = std::chrono::steady_clock;

// One unit of a session's output stream: any number of data and fg events, then one exit.
struct PtyEvent {
  enum class Kind { data, exit, fg };
  Kind kind = Kind::data;
  std::string data;                 // data: decoded output
  std::optional<std::int32_t> code;  // exit: the shell's code, none when unknown or signalled
  std::optional<std::string> name;  // fg: the foreground program's name
  bool shell = false;               // fg: the shell itself is in front

  static PtyEvent text(std::string data) { return PtyEvent{Kind::data, std::move(data), {}, {}, false}; }
  static PtyEvent exit(std::optional<std::int32_t> code) { return PtyEvent{Kind::exit, {}, code, {}, false}; }
  static PtyEvent fg(std::optional<std::string> name, bool shell) {
    return PtyEvent{Kind::fg, {}, {}, std::move(name), shell};
  }
  // {"type":"data","data"}, {"type":"exit","code"} or {"type":"fg","name","shell"}, "type" first.
  nlohmann::ordered_json to_json() const;
};

using Sink = std::function<void(const PtyEvent&)>;

// The length of UTF-8 text in UTF-16 code units, the unit the interface counts in.
std::uint64_t utf16_len(std::string_view text);

// Where a session's events go. The caller holds `mutex` around every use.
struct Outlet {
  std::mutex mutex;
  std::deque<PtyEvent> held;
  std::optional<Clock::time_point> detached_since;
  Sink sink;
  std::uint64_t sent = 0;

  // Delivers the event to the sink, or holds it while there is none or the session is
  // handed off.
  void send(PtyEvent event);
};

// The flow gate between the output thread, which counts what it delivered, and the
// window's acknowledgements; the reader waits while it is paused.
class Flow {
 public:
  Flow(std::uint64_t high, std::uint64_t low) : high_(high), low_(low) {}
  // Returns when the gate is open again or closed for good.
  void wait_ready();
  // Like wait_ready, giving up at `deadline`; answers whether the gate is open.
  bool wait_ready_until(Clock::time_point deadline);
  // The gate stops holding anyone back, for good.
  void close();
  // Counts delivered units; pauses the reader at the high-water mark.
  void produced(std::uint64_t units);
  // Acknowledged units; resumes the reader at or below the low-water mark.
  void ack(std::uint64_t units);
  // After an adoption the window has `units` it has not acknowledged.
  void reset(std::uint64_t units);

  std::uint64_t unacked() const;
  bool paused() const;
  bool closed() const;
  std::uint64_t high() const { return high_; }
  std::uint64_t low() const { return low_; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t unacked_ = 0;
  bool paused_ = false;
  bool closed_ = false;
  const std::uint64_t high_, low_;
};

// A terminal's flow marks: a window may lag a megabyte of text behind before the shell's
// output is held back, and catches up to a quarter of that before reading resumes.
inline constexpr std::uint64_t kHighWater = 1'048'576;
inline constexpr std::uint64_t kLowWater = 262'144;

// Decodes UTF-8 output, carrying a character cut off at the end of one batch into the next.
struct Utf8Decoder {
  std::string carry;
  std::string push(std::string_view bytes);
};

// The last complete title that OSC 0 or OSC 2 sets in `text`, if any.
std::optional<std::string> osc_title(std::string_view text);

// Title, foreground program and liveness of a session, for listings.
struct SessionMeta {
  std::mutex title_mutex;
  std::optional<std::string> title;
  std::mutex program_mutex;
  std::optional<std::string> program;
  std::atomic<bool> alive{false};
  std::atomic<std::uint8_t> fg{0};  // 0 not yet known, 1 the shell, 2 a program

  void set_fg(std::optional<std::string> name, bool shell);
  std::optional<std::string> title_copy();
  std::optional<std::string> program_copy();
  // Alive and not known to be idle at its shell prompt.
  bool busy() const { return alive.load() && fg.load() != 1; }
};

// Asks the terminal which process group is in front.
struct FgProbe {
  struct Seen {
    std::optional<std::string> name;
    bool shell = false;
    bool operator==(const Seen&) const = default;
  };
  FgProbe(int fd, std::optional<pid_t> shell_group) : fd(fd), shell_group(shell_group) {}
  ~FgProbe();
  FgProbe(const FgProbe&) = delete;
  FgProbe& operator=(const FgProbe&) = delete;

  // A new pair when the foreground changed; unforced asks at most every 300 ms.
  std::optional<Seen> poll(bool force);

  int fd;
  std::optional<pid_t> shell_group;
  std::optional<Seen> last;
  std::optional<Clock::time_point> probed_at;
};

// Output is read in chunks of this size, and batched up to four times that before a flush.
inline constexpr std::size_t kReadChunk = 65'536;
inline constexpr std::size_t kFlushBytes = 262'144;
// A batch gathers for this long: one keystroke's echo still arrives at once.
inline constexpr std::chrono::milliseconds kBatchWindow{4};
// An idle terminal is asked for its foreground once a second; a busy one at most this often.
inline constexpr std::chrono::milliseconds kIdleProbe{1000};
inline constexpr std::chrono::milliseconds kProbeGap{300};
// Output still open this long after the shell's exit (a background job holding the
// terminal) does not delay the exit event further.
inline constexpr std::chrono::milliseconds kExitLinger{250};
// Capacity of the reader-to-output message channel, a second bound on buffered output.
inline constexpr std::size_t kMsgCapacity = 16;
// The writer keeps its handle this long while the shell is still reported alive, so input
// typed while it is ending still reaches it.
inline constexpr std::chrono::milliseconds kWriterLinger{2500};
inline constexpr std::chrono::milliseconds kWriterPoll{20};

}  // namespace kivo::pty
