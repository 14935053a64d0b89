#pragma once
// The dictation state: the one live session, the id counter, the downloads in flight, the
// final transcription running with its abort flag, and the failed job kept for one retry.
// Each member has its own lock; no two are held together and none across a wait.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/expected.hpp"
#include "voice/capture.hpp"
#include "voice/config.hpp"
#include "voice/local.hpp"

namespace kivo::shell {
class App;
}

namespace kivo::voice {

using Flag = std::shared_ptr<std::atomic<bool>>;
inline Flag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

namespace session {

// One live dictation. Ending it (destroying it) sets `stop` and `abort`, joins the ticker,
// then releases the recorder, whose last reference stops the capture.
struct Session {
  std::string window;
  Config config;
  std::shared_ptr<capture::Recorder> recorder;
  Flag stop = new_flag();
  Flag abort = new_flag();
  std::uint64_t id = 0;
  std::optional<std::thread> ticker;

  Session() = default;
  Session(Session&&) = default;
  Session& operator=(Session&&) = delete;
  ~Session();
};

// Ends the session on a detached thread of its own; returns at once.
void retire(std::unique_ptr<Session> s);

}  // namespace session

struct VoiceState {
  std::mutex session_lock;
  std::unique_ptr<session::Session> session;
  std::atomic<std::uint64_t> next_id{0};
  std::mutex downloads_lock;
  std::map<std::string, Flag, std::less<>> downloads;
  std::mutex transcribing_lock;
  std::pair<std::uint64_t, Flag> transcribing{0, nullptr};
  std::mutex failed_lock;
  std::optional<Failed> failed;
};

// Where a channel's events go (the `onEvent` channel of a start); a failure to send is ignored.
using EventSink = std::function<void(const VoiceEvent&)>;

// The model file and the optional voice-activity file for the settings' model.
struct ModelPaths {
  std::filesystem::path model;
  std::optional<std::filesystem::path> vad;
};
Result<ModelPaths> local_paths(const shell::App& app, const Config& config);
Result<ModelPaths> local_paths(const std::filesystem::path& data_dir, const Config& config);
local::Options local_options(const Config& config, const std::optional<std::filesystem::path>& vad, bool fast);
// Releases the loaded model 600 s after its last use when no dictation records then.
void schedule_idle_unload(shell::App& app);
// One check of the idle unload, as the unloader makes it when it wakes.
void idle_unload_check(shell::App& app, std::chrono::steady_clock::duration idle);

// The recording's final text and language through the chosen engine.
Result<std::pair<std::string, std::optional<std::string>>> transcribe_final(std::vector<float> samples,
                                                                            const shell::App& app,
                                                                            const Config& config, const Flag& cancel,
                                                                            bool little_speech);

// The ticker loop of one dictation (on the thread "kivo-voice-ticker").
struct TickerInputs {
  std::shared_ptr<capture::Recorder> recorder;
  Flag stop, abort;
  Config config;
  std::optional<ModelPaths> paths;
  bool partials = false;
  std::uint64_t limit_seconds = 900;
  EventSink events;
};
void ticker_loop(TickerInputs in);

// The steps of the dictation commands, for the command table and tests.
Result<nlohmann::ordered_json> start(shell::App& app, VoiceState& state, const std::string& window,
                                     const Config& config, EventSink events);
Result<Transcript> finish(Failed job, std::chrono::steady_clock::time_point started, const shell::App& app,
                          VoiceState& state, std::uint64_t id);
Result<Failed> take_failed(std::optional<Failed>& kept, std::uint64_t id);
Result<Transcript> stop(shell::App& app, VoiceState& state, std::uint64_t id);
void cancel(shell::App& app, VoiceState& state, std::uint64_t id);
Result<Transcript> retry(shell::App& app, VoiceState& state, std::uint64_t id, std::optional<Config> config);
Status download_model(shell::App& app, VoiceState& state, const std::string& id);
void download_cancel(VoiceState& state, const std::string& id);

}  // namespace kivo::voice
