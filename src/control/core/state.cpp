/*
 * Turns "config.json" into a Config and back, and runs the shared state's locking and attach
 * signal. The file and a caller's patch go through the same read_patch and differ only in how a
 * null reads. The constructor reads the file once; save_config writes the Config it is given and
 * leaves the one in memory to its caller. Callbacks and blocked threads wait for the same attach
 * signal, whose count and waiter list share one mutex.
 */
#include "control/core/state.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "control/discovery/discovery.hpp"
#include "platform/json/strict.hpp"
#include "files/fsops.hpp"
#include "platform/diag.hpp"

namespace kivo::control {

using json = nlohmann::json;
namespace fs = std::filesystem;

std::string_view to_string(ConfirmPolicy policy) {
  switch (policy) {
    case ConfirmPolicy::external: return "external";
    case ConfirmPolicy::changes: return "changes";
    default: return "none";
  }
}

Result<ConfirmPolicy> confirm_policy_from(const json& value) {
  if (!value.is_string()) return fail(fmt::format("invalid type: {}, expected a confirmation policy", value.dump()));
  const auto& s = value.get_ref<const std::string&>();
  // All three words give the same value, so a file that said "never" says "none" once it is saved
  // again.
  if (s == "none" || s == "never" || s == "destructive") return ConfirmPolicy::none;
  if (s == "external") return ConfirmPolicy::external;
  if (s == "changes") return ConfirmPolicy::changes;
  return fail(fmt::format(
      "unknown variant `{}`, expected one of `destructive`, `never`, `none`, `external`, `changes`", s));
}

nlohmann::ordered_json Config::to_json() const {
  nlohmann::ordered_json o;
  o["enabled"] = enabled;
  o["external"] = external;
  o["confirm"] = std::string(to_string(confirm));
  return o;
}

namespace {

// How a null member reads: in a patch it leaves the field as it is; in the file it is a value of
// the wrong type, so the file does not hold a configuration.
enum class Nulls { leave, refuse };

// Three outcomes: a failure for a wrong type, an empty optional for a key that sets nothing, or
// the value. Nothing is converted, so 1 or "true" is refused.
Result<std::optional<bool>> opt_bool(const json& o, const char* key, Nulls nulls) {
  auto it = o.find(key);
  // Under Nulls::refuse a null goes on to the boolean test and fails there.
  if (it == o.end() || (it->is_null() && nulls == Nulls::leave)) return std::optional<bool>{};
  if (!it->is_boolean()) return fail(fmt::format("invalid type: {}, expected a boolean for `{}`", it->dump(), key));
  return std::optional<bool>(it->get<bool>());
}

Result<ConfigPatch> read_patch(const json& o, Nulls nulls) {
  if (!o.is_object()) return fail(fmt::format("invalid type: {}, expected an object", o.dump()));
  ConfigPatch p;
  p.enabled = TRY(opt_bool(o, "enabled", nulls));
  p.external = TRY(opt_bool(o, "external", nulls));
  if (auto it = o.find("confirm"); it != o.end() && !(it->is_null() && nulls == Nulls::leave))
    p.confirm = TRY(confirm_policy_from(*it));
  return p;
}

std::uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number when made
  // unsigned.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Reads "config.json" at creation; the notice tells the user when the defaults had to be used.
// Only a file that could be read and did not parse is moved aside: anything that cannot be
// read (a folder in its place, no permission) stays where it is.
std::pair<Config, std::optional<std::string>> read_config_file(const fs::path& dir) {
  fs::path file = dir / kConfigName;
  auto whole = fsops::read_whole(file);
  // No file is the normal first start, so there is no notice.
  if (whole.missing) return {Config{}, std::nullopt};
  if (whole.error) {
    std::string why = fsops::FsError::os(whole.error).message();
    diag::warn("cannot read {}: {}", file.string(), why);
    return {Config{}, fmt::format("Agent settings could not be read ({}), so the defaults apply.", why)};
  }
  auto parsed = parse_config(whole.bytes);
  if (parsed) return {*parsed, std::nullopt};
  // The time in the name keeps a later damaged file from replacing an earlier one: at
  // 1700000000000 it is "config.corrupt-1700000000000.json".
  fs::path kept = dir / fmt::format("config.corrupt-{}.json", now_ms());
  std::error_code ec;
  fs::rename(file, kept, ec);
  std::string detail = ec ? fmt::format("left at {}", file.string()) : fmt::format("kept as {}", kept.string());
  diag::warn("{} is corrupt ({}); {}; using the default agent settings", file.string(), parsed.error(), detail);
  return {Config{}, fmt::format("Agent settings could not be read, so the defaults apply (\"Allow agents outside "
                                "kivo\" is off). The damaged file is {}.",
                                detail)};
}

}  // namespace

Result<ConfigPatch> ConfigPatch::from_json(const json& value, std::optional<std::string_view> duplicate) {
  // A JSON object holds each key once, so the caller has to report a repeated one from its own
  // parse.
  if (duplicate) return fail(protocol::duplicate_field(*duplicate));
  return read_patch(value, Nulls::leave);
}

// The file is a patch over the defaults: {"external":true} gives enabled true, external true and
// confirm none.
Result<Config> parse_config(std::string_view bytes) {
  auto parsed = kivo::json::parse_strict(bytes);
  if (!parsed) return fail(parsed.error());
  if (!parsed->duplicates.empty()) return fail(protocol::duplicate_field(parsed->duplicates.front().key));
  auto patch = TRY(read_patch(parsed->value, Nulls::refuse));
  Config c;
  if (patch.enabled) c.enabled = *patch.enabled;
  if (patch.external) c.external = *patch.external;
  if (patch.confirm) c.confirm = *patch.confirm;
  return c;
}

std::string config_text(const Config& config) { return config.to_json().dump(2); }

Status save_config(const fs::path& dir, const Config& config) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The folder's own failures are the system's words alone; only the write says what it saved.
  if (ec) return fail(fsops::FsError::os(ec.value()).message());
  // Also narrows a folder that already existed with a wider mode, before the settings are written
  // into it.
  if (::chmod(dir.c_str(), 0700) != 0) return fail(fsops::FsError::os(errno).message());
  auto written = fsops::atomic_write(dir / kConfigName, config_text(config), 0600);
  if (!written) return fail(fmt::format("cannot save agent settings: {}", written.error().message()));
  return {};
}

ControlState::ControlState() : ControlState(discovery::control_dir()) {}

ControlState::ControlState(fs::path d) : dir(std::move(d)) {
  // Reads from `dir`, since `d` has been moved from. No lock is needed while the object is still
  // being built.
  auto [c, notice] = read_config_file(dir);
  config = c;
  config_notice = std::move(notice);
}

// The waiter runs once, on the thread that calls notify_attached; to hear of the next attachment
// it must register again.
void ControlState::on_attach(std::function<void()> waiter) {
  std::lock_guard lock(signal_mutex_);
  waiters_.push_back(std::move(waiter));
}

void ControlState::notify_attached() {
  std::vector<std::function<void()>> woken;
  {
    std::lock_guard lock(signal_mutex_);
    ++signal_count_;
    // The list is emptied under the lock but run after it is released, so a waiter may call
    // on_attach without deadlock; that new entry waits for the next signal.
    woken.swap(waiters_);
  }
  signal_cv_.notify_all();
  for (auto& w : woken) w();
}

std::uint64_t ControlState::attach_count() {
  std::lock_guard lock(signal_mutex_);
  return signal_count_;
}

// Take `seen` from attach_count before looking at the list. If it was 4 and an attachment makes it
// 5 before this call, the wait ends at once.
void ControlState::wait_attached(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(signal_mutex_);
  signal_cv_.wait_until(lock, deadline, [&] { return signal_count_ != seen; });
}

Config ControlState::config_copy() {
  std::lock_guard lock(config_mutex);
  return config;
}

std::vector<std::string> ControlState::attached_copy() {
  std::lock_guard lock(attached_mutex);
  return attached;
}

std::optional<activity::Pause> ControlState::pause_copy() {
  std::lock_guard lock(pause_mutex);
  return pause;
}

}  // namespace kivo::control
