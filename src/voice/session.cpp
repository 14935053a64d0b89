// The dictation session: starting with the newest start winning, the shared final step, the
// ending commands, retries, downloads, and what a closing window or the exit does.
#include "voice/session.hpp"

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "base/headless.hpp"
#include "platform/diag.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/shell/shell.hpp"
#include "voice/dsp.hpp"
#include "voice/models.hpp"
#include "voice/voice.hpp"

namespace kivo::voice {

namespace session {

// The null and joinable checks also cover a moved-from Session, whose flags are null and whose
// thread is no longer joinable.
Session::~Session() {
  if (stop) stop->store(true);
  if (abort) abort->store(true);
  if (ticker && ticker->joinable()) ticker->join();
}

void retire(std::unique_ptr<Session> s) {
  if (!s) return;
  // The thread owns the session alone: with a second reference left here, a thread that
  // finished first would leave the last one, and the waiting, to the caller.
  Session* owned = s.release();
  try {
    std::thread([owned] { delete owned; }).detach();
  } catch (const std::exception&) {
    // With no thread to be had, the session ends right here, and the caller waits for the ticker's
    // join.
    delete owned;
  }
}

}  // namespace session

namespace {

std::uint64_t whole_ms(std::chrono::steady_clock::time_point from) {
  auto span = std::chrono::steady_clock::now() - from;
  // A `from` that lies ahead of now would become a huge number in the unsigned cast, so it counts
  // as 0.
  if (span.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

}  // namespace

Result<nlohmann::ordered_json> start(shell::App& app, VoiceState& state, const std::string& window, const Config& config,
                             EventSink events) {
  if (headless::on()) {
    diag::raw("kivo headless: not doing using the microphone\n");
    return fail("kivo runs in background mode (KIVO_HEADLESS): no microphone");
  }
  // fetch_add returns the old value, so the first id is 1 and the 0 that `transcribing` starts
  // with matches no dictation. A larger id means a newer start.
  std::uint64_t id = state.next_id.fetch_add(1) + 1;
  {
    // The older session is moved out under the lock but retired after it. It ends even if this
    // start fails further on, while a session with a larger id stays in place.
    std::unique_ptr<session::Session> old;
    {
      std::lock_guard lock(state.session_lock);
      if (state.session && state.session->id < id) old = std::move(state.session);
    }
    session::retire(std::move(old));
  }
  std::optional<ModelPaths> paths;
  if (!config.cloud()) paths = TRY(local_paths(app, config));
  auto recorder = TRY(runtime::run_blocking([&] { return capture::Recorder::start(config.device); }));
  std::shared_ptr<capture::Recorder> shared_rec(std::move(recorder));
  if (paths) {
    // A preload that cannot start is the start's own failure, not one to pass over: the
    // recording ends with it.
    try {
      // The thread has its own copy of the path, so it may outlive this call. The load's result is
      // dropped; only a thread that cannot start fails the dictation here.
      std::thread([model = paths->model] { (void)local::load(model); }).detach();
    } catch (const std::exception& e) {
      return fail(fmt::format("cannot start the speech model's loading: {}", e.what()));
    }
  }
  auto s = std::make_unique<session::Session>();
  s->window = window;
  s->config = config;
  s->recorder = shared_rec;
  s->id = id;
  std::string device = shared_rec->name();
  // The ticker gets the session's own two flags, so setting them in the destructor reaches the
  // running loop. Partials need a local engine, and the limit is 12 minutes in the cloud, 15
  // otherwise.
  TickerInputs in{shared_rec, s->stop, s->abort, config, paths, !config.cloud() && config.partials,
                  config.cloud() ? 720u : 900u, std::move(events)};
  s->ticker.emplace([in = std::move(in)]() mutable { ticker_loop(std::move(in)); });
  std::unique_ptr<session::Session> replaced;
  {
    std::lock_guard lock(state.session_lock);
    // Starts can overlap while the microphone opens, so the order is checked again. If 5 is
    // installed before 4 gets here, 4 puts its own session in `replaced` and reports itself
    // superseded; if 4 came first, 5 takes its place.
    if (state.session && state.session->id > id) {
      replaced = std::move(s);
    } else {
      replaced = std::move(state.session);
      state.session = std::move(s);
    }
  }
  // This has to be read before `replaced` is moved away on the next line.
  bool superseded = replaced && replaced->id == id;
  session::retire(std::move(replaced));
  if (superseded) return fail("superseded by a newer dictation");
  // The dictation's id first, then the microphone it listens to.
  nlohmann::ordered_json reply;
  reply["id"] = id;
  reply["device"] = device;
  return reply;
}

// Takes no lock itself, so the caller holds `failed_lock`. A match empties the slot; with 7 kept,
// asking for 6 fails and leaves 7 there.
Result<Failed> take_failed(std::optional<Failed>& kept, std::uint64_t id) {
  if (kept && kept->id == id) {
    Failed job = std::move(*kept);
    kept.reset();
    return job;
  }
  if (!kept) return fail("nothing to retry");
  return fail("nothing to retry: a newer dictation replaced this recording");
}

// The final step shared by stop and retry. Its abort flag is registered under the dictation's id,
// so cancel can reach the transcription, which runs with no lock held.
Result<Transcript> finish(Failed job, std::chrono::steady_clock::time_point started, const shell::App& app,
                          VoiceState& state, std::uint64_t id) {
  auto flag = new_flag();
  {
    std::lock_guard lock(state.transcribing_lock);
    state.transcribing = {id, flag};
  }
  // The audio is passed as a copy, which leaves `job` whole to be kept if this fails.
  auto result = transcribe_final(job.audio, app, job.config, flag, job.little_speech);
  {
    std::lock_guard lock(state.transcribing_lock);
    // Another dictation may have registered its own flag meanwhile; the id check leaves that one
    // alone.
    if (state.transcribing.second && state.transcribing.first == id) state.transcribing.second.reset();
  }
  std::string engine = job.config.engine_label();
  if (!result) {
    std::lock_guard lock(state.failed_lock);
    // Cancelling discards the kept job, while any other error keeps this one for retry, in place
    // of an earlier one.
    if (result.error() == "cancelled") state.failed.reset();
    else state.failed = std::move(job);
    return fail(result.error());
  }
  {
    std::lock_guard lock(state.failed_lock);
    state.failed.reset();
  }
  Transcript t;
  t.text = std::move(result->first);
  t.language = std::move(result->second);
  t.engine = engine;
  t.audio_ms = job.audio_ms;
  t.latency_ms = whole_ms(started);
  return t;
}

Result<Transcript> stop(shell::App& app, VoiceState& state, std::uint64_t id) {
  std::unique_ptr<session::Session> s;
  {
    std::lock_guard lock(state.session_lock);
    if (!state.session || state.session->id != id) return fail("this dictation already ended");
    // Once the session is moved out, a second stop with this id finds nothing and fails.
    s = std::move(state.session);
  }
  // The clock starts before the ticker is joined, so the reported latency includes that wait.
  auto started = std::chrono::steady_clock::now();
  Config config = s->config;
  std::shared_ptr<capture::Recorder> rec = s->recorder;
  s.reset();  // flags, ticker join, the session's recorder reference
  // The ticker's reference is gone after the join, so this one should be the last; any other
  // holder makes the stop fail.
  if (rec.use_count() != 1) return fail("recorder still in use");
  std::vector<float> audio = rec->finish();
  rec.reset();
  // Length of the whole recording before trimming, at 16000 samples a second: 40000 samples give
  // 2500 ms. Multiplying first keeps the fraction of a second.
  std::uint64_t audio_ms = static_cast<std::uint64_t>(audio.size()) * 1000 / 16000;
  auto trimmed = dsp::trim_silence(audio, 250);
  std::size_t voiced = dsp::voiced_frames(trimmed);
  // Silence is a success with empty text and a reason. No engine runs, and a job kept from an
  // earlier failure stays.
  if (voiced == 0) {
    schedule_idle_unload(app);
    Transcript t;
    t.audio_ms = audio_ms;
    t.latency_ms = whole_ms(started);
    t.engine = config.engine_label();
    t.reason = "silence";
    return t;
  }
  // Little speech means 1 to 14 voiced frames; 15 no longer counts.
  Failed job{config, std::vector<float>(trimmed.begin(), trimmed.end()), id, audio_ms, voiced < 15};
  auto out = finish(std::move(job), started, app, state, id);
  schedule_idle_unload(app);
  return out;
}

// The id may belong to a live recording or to a running transcription, so both are tried. The
// recording is dropped without being transcribed.
void cancel(shell::App& app, VoiceState& state, std::uint64_t id) {
  std::unique_ptr<session::Session> s;
  {
    std::lock_guard lock(state.session_lock);
    if (state.session && state.session->id == id) s = std::move(state.session);
  }
  s.reset();
  {
    std::lock_guard lock(state.transcribing_lock);
    if (state.transcribing.second && state.transcribing.first == id) state.transcribing.second->store(true);
  }
  schedule_idle_unload(app);
}

Result<Transcript> retry(shell::App& app, VoiceState& state, std::uint64_t id, std::optional<Config> config) {
  Result<Failed> job = fail("");
  {
    std::lock_guard lock(state.failed_lock);
    job = take_failed(state.failed, id);
  }
  if (!job) return fail(job.error());
  // A given config replaces the one recorded with the job, so the same audio can go through
  // another engine. If that fails too, finish keeps the job again under the same id.
  if (config) job->config = std::move(*config);
  auto started = std::chrono::steady_clock::now();
  auto out = finish(std::move(*job), started, app, state, id);
  schedule_idle_unload(app);
  return out;
}

Status download_model(shell::App& app, VoiceState& state, const std::string& id) {
  auto s = models::spec(id);
  if (!s) return fail(fmt::format("unknown model: {}", id));
  auto flag = new_flag();
  // The voice-activity model that follows is registered too, so two downloads never write
  // one partial file.
  const std::string vad_id = models::VAD_ID;
  {
    std::lock_guard lock(state.downloads_lock);
    if (state.downloads.contains(id)) return fail("this model is already downloading");
    state.downloads.emplace(id, flag);
  }
  // Each return after the registration has to pass through this, or later downloads of the model
  // would be refused as already running.
  auto unregister = [&](const std::string& which) {
    std::lock_guard lock(state.downloads_lock);
    state.downloads.erase(which);
  };
  auto data = data_dir(app);
  if (!data) {
    unregister(id);
    return fail(data.error());
  }
  auto emit = [&app](const models::Progress& p) { app.emit_ordered("voice:download", p.to_json()); };
  Status main = models::download(*data, *s, emit, flag);
  // The voice-activity model follows only a successful main download, and only when it is not
  // installed yet.
  if (main && id != vad_id && !models::installed(*data, models::VAD_MODEL())) {
    bool mine = false;
    {
      std::lock_guard lock(state.downloads_lock);
      // False when that model is already being downloaded on its own; it is then left to that
      // download.
      mine = state.downloads.emplace(vad_id, flag).second;
    }
    // This transfer reports no progress and its failure is ignored, so the main result stands. It
    // shares the flag, so cancelling the main id stops it too.
    if (mine) {
      (void)models::download(*data, models::VAD_MODEL(), [](const models::Progress&) {}, flag);
      unregister(vad_id);
    }
  }
  unregister(id);
  // The id is already free when the error event goes out. A cancelled download sends no error
  // event from here.
  if (!main && main.error() != "cancelled")
    emit(models::Progress{id, 0, s->bytes, "error", main.error()});
  return main;
}

void download_cancel(VoiceState& state, const std::string& id) {
  std::lock_guard lock(state.downloads_lock);
  // Only the flag is set; the entry stays until download_model removes it, so a new download is
  // refused until then.
  if (auto it = state.downloads.find(id); it != state.downloads.end()) it->second->store(true);
}

void release_window(shell::App& app, const std::string& label) {
  auto state = app.try_state<VoiceState>();
  if (!state) return;
  std::unique_ptr<session::Session> s;
  {
    std::lock_guard lock(state->session_lock);
    // Only a session started by this window is ended, without waiting for its ticker. A
    // transcription already running goes on.
    if (state->session && state->session->window == label) s = std::move(state->session);
  }
  session::retire(std::move(s));
}

void stop_session(shell::App& app) {
  auto state = app.try_state<VoiceState>();
  if (!state) return;
  std::unique_ptr<session::Session> s;
  {
    std::lock_guard lock(state->session_lock);
    s = std::move(state->session);
  }
  // Unlike a closing window, this waits for the ticker to finish. The transcription, whatever its
  // id, is only told to abort and is not waited for.
  s.reset();
  std::lock_guard lock(state->transcribing_lock);
  if (state->transcribing.second) state->transcribing.second->store(true);
}

}  // namespace kivo::voice
