/*
 * Keeps one speech model in memory and runs recordings through it. load() finds or fills the cache
 * under CACHE_LOCK and returns a shared pointer, so a model dropped from the cache lives on until
 * the transcription using it ends. transcribe() creates a separate engine state for its run,
 * settles the language, sets the decoding parameters and joins the resulting segments. Loading and
 * transcribing both record the time of use, which the idle unload reads through last_use().
 */
#include "voice/local.hpp"

#include <sched.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <whisper.h>

#include "platform/utf8.hpp"
#include "voice/models.hpp"

namespace kivo::voice::local {

namespace fs = std::filesystem;

Model::~Model() {
  if (ctx_) whisper_free(ctx_);
}

namespace {

constexpr const char* kNoContext = "Failed to create a new whisper context.";

std::string generic_text(int code) {
  return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}", code);
}

// The engine's text for a result of its full recognition run, where each code has one meaning.
std::string engine_text(int code) {
  switch (code) {
    case -1:
      return "Failed to calculate the spectrogram for some reason.";
    case 7:
      return "Failed to run the encoder.";
    case 8:
      return "Failed to run the decoder.";
    default:
      return generic_text(code);
  }
}

// Whether two paths name the same file component by component: a doubled or trailing
// separator, or a "." past the first component, makes no other path.
bool same_path(const fs::path& a, const fs::path& b) {
  // Splits into components and skips those that change nothing: "a/./b/" becomes {a, b}. A leading
  // "." is kept, so "./a" and "a" differ; ".." and symbolic links are not resolved, as the file
  // system is not consulted.
  auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& part : p) {
      if (part.empty() || (part == "." && !out.empty())) continue;
      out.push_back(part);
    }
    return out;
  };
  return parts(a) == parts(b);
}

void discard(ggml_log_level, const char*, void*) {}

void quiet_engine_once() {
  // With KIVO_VOICE_DEBUG present (any value) the engine keeps writing to standard error.
  if (std::getenv("KIVO_VOICE_DEBUG")) return;
  static std::once_flag once;
  // The log callbacks are global to the engine's libraries, so setting them once is enough for
  // later loads.
  std::call_once(once, [] {
    whisper_log_set(&discard, nullptr);
    ggml_log_set(&discard, nullptr);
  });
}

// The engine calls this while computing and stops when it returns true. `user` must be a live
// flag, as it is read without a null check.
bool abort_trampoline(void* user) { return static_cast<std::atomic<bool>*>(user)->load(); }

// Counts the processors this process may run on, which can be fewer than the machine has. The
// result lies between 1 and 8: 16 processors give 8, 3 give 3, and a failed query gives 4.
int thread_count() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 4;
  int n = CPU_COUNT(&set);
  if (n <= 0) return 4;
  return n > 8 ? 8 : n;
}

// The engine takes C strings, which end at the first NUL; without this check the rest of a text
// would be silently cut off.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

void touch() {
  // The innermost lock: load_into() gets here with CACHE_LOCK held, so nothing may take CACHE_LOCK
  // while holding this one.
  std::lock_guard lock(LAST_USE_LOCK);
  LAST_USE = std::chrono::steady_clock::now();
}

std::string spectrogram_failure(int result) {
  return fmt::format("language detection: {}",
                     result == -1 ? "Failed to calculate the spectrogram for some reason." : generic_text(result));
}

std::string detection_failure(int result) { return fmt::format("language detection: {}", generic_text(result)); }

std::optional<std::chrono::steady_clock::time_point> last_use() {
  std::lock_guard lock(LAST_USE_LOCK);
  return LAST_USE;
}

Result<SharedModel> load_into(const fs::path& path) {
  // Comes before the cache lookup, so after closing even a model already in memory is refused.
  if (CLOSED.load()) return fail("kivo is quitting");
  // Paths compare component by component, so "a//b" and "a/b/" name the cached file too.
  if (CACHE.entry && same_path(CACHE.entry->first, path)) {
    touch();
    return CACHE.entry->second;
  }
  // Checked before the old model is dropped: a damaged file leaves the cached model in place. A
  // failure further down leaves the cache empty.
  TRY_VOID(models::verify_file(path));
  touch();
  // The previous model goes before the next one is read.
  CACHE.entry.reset();
  quiet_engine_once();
  std::string p = path.string();
  if (!utf8::valid(p)) return fail("model path is not valid UTF-8");
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  cp.flash_attn = true;
  cp.gpu_device = 0;
  cp.dtw_token_timestamps = false;
  cp.dtw_mem_size = 134217728;
  // Loads the model without a working state, since transcribe() creates one for each run. The
  // shared Model takes ownership of the context and frees it.
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(p.c_str(), cp);
  if (!ctx) return fail(fmt::format("cannot load speech model: {}", kNoContext));
  auto model = std::make_shared<Model>(ctx);
  CACHE.entry.emplace(path, model);
  // Reading a large file takes time, so the idle period is counted again from the end of the load.
  touch();
  return model;
}

Result<SharedModel> load(const fs::path& path) {
  std::lock_guard lock(CACHE_LOCK);
  return load_into(path);
}

void unload(const fs::path& path) {
  // Declared before the lock so that it is destroyed after it: if this is the last reference, the
  // model is freed with CACHE_LOCK already released.
  SharedModel gone;
  std::lock_guard lock(CACHE_LOCK);
  if (CACHE.entry && same_path(CACHE.entry->first, path)) {
    gone = std::move(CACHE.entry->second);
    CACHE.entry.reset();
  }
}

void clear_cache() {
  // Only the cache's reference goes; a transcription still holding the model keeps it alive.
  std::lock_guard lock(CACHE_LOCK);
  CACHE.entry.reset();
}

bool cached() {
  std::lock_guard lock(CACHE_LOCK);
  return CACHE.entry.has_value();
}

// Returns nothing if no candidate is a language the engine knows. `probs` is indexed by the
// engine's language id.
std::optional<std::string> pick_language(std::span<const float> probs, const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  float best_p = 0;
  for (const auto& c : candidates) {
    if (has_nul(c)) continue;
    int id = whisper_lang_id(c.c_str());
    if (id < 0 || static_cast<std::size_t>(id) >= probs.size()) continue;
    float p = probs[static_cast<std::size_t>(id)];
    // Total order: a NaN sorts above every number, as the comparison of the engine's callers does.
    auto key = [](float v) {
      std::int32_t bits;
      std::memcpy(&bits, &v, 4);
      // Reorders the bits so that integer comparison matches float order: positive values stay as
      // they are, negative ones have their lower 31 bits flipped because a larger magnitude means
      // a smaller number.
      return bits ^ (((bits >> 31) & 0x7fffffff));
    };
    // The first usable candidate is accepted whatever its value, so `best_p` starting at 0 does
    // not matter. With "de" and "en" both at 0.4, the later "en" wins.
    if (!best || key(p) >= key(best_p)) {
      best = c;
      best_p = p;
    }
  }
  return best;
}

// `cancel` must not be null: it is read during and after the run. The caller holds its own
// reference to the model, so unloading it meanwhile does no harm.
Result<Output> transcribe(const SharedModel& model, std::span<const float> samples, const Options& options,
                          const std::shared_ptr<std::atomic<bool>>& cancel) {
  auto start = std::chrono::steady_clock::now();
  // Its destructor records the time of use on every return, failures and cancellation included.
  struct TouchAtEnd {
    ~TouchAtEnd() { touch(); }
  } touch_at_end;
  if (options.language && has_nul(*options.language)) return fail("transcription failed: the language contains a NUL byte");
  if (has_nul(options.prompt)) return fail("transcription failed: the prompt contains a NUL byte");
  std::vector<float> pcm(samples.begin(), samples.end());
  // 17600 samples are 1.1 s at 16 kHz: a recording of 8000 samples gets 9600 zeros appended. The
  // copy above exists because the caller's span cannot grow.
  if (pcm.size() < kMinSamples) pcm.resize(kMinSamples, 0.0f);
  int threads = thread_count();

  std::unique_ptr<whisper_state, decltype(&whisper_free_state)> state(whisper_init_state(model->ctx()),
                                                                      &whisper_free_state);
  if (!state) return fail(fmt::format("speech model state: {}", kNoContext));

  std::optional<std::string> lang;
  // A fixed language wins, then a single candidate. Two or more cost a detection pass whose winner
  // is picked among them, and with none the engine detects freely.
  if (options.language) lang = options.language;
  else if (options.languages.size() == 1) lang = options.languages.front();
  else if (options.languages.size() >= 2) {
    int rc = whisper_pcm_to_mel_with_state(model->ctx(), state.get(), pcm.data(), static_cast<int>(pcm.size()), threads);
    if (rc != 0) return fail(spectrogram_failure(rc));
    // Language ids start at 0, so the highest id plus one is the number of entries the engine
    // writes.
    std::vector<float> probs(static_cast<std::size_t>(whisper_lang_max_id() + 1), 0.0f);
    int found = whisper_lang_auto_detect_with_state(model->ctx(), state.get(), 0, threads, probs.data());
    if (found < 0) return fail(detection_failure(found));
    lang = pick_language(probs, options.languages);
  }
  // The earlier check covered the fixed language; this one covers a lone candidate, which
  // pick_language() never filtered.
  if (lang && has_nul(*lang)) return fail("transcription failed: the language contains a NUL byte");

  auto p = whisper_full_default_params(options.fast ? WHISPER_SAMPLING_GREEDY : WHISPER_SAMPLING_BEAM_SEARCH);
  if (options.fast) {
    p.greedy.best_of = 1;
    // An increment of 0 turns off decoding again at higher temperatures, keeping a fast run to one
    // attempt. The 0.2 below lets a poor result be retried at 0.2, 0.4 and so on up to 1.0.
    p.temperature_inc = 0.0f;
  } else {
    p.beam_search.beam_size = 5;
    p.beam_search.patience = -1.0f;
    p.temperature_inc = 0.2f;
  }
  p.temperature = 0.0f;
  p.n_threads = threads;
  p.translate = false;
  p.no_timestamps = true;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.suppress_blank = true;
  p.suppress_nst = true;
  // The parameters hold bare pointers, so this string and `vad_text` are declared at function
  // level and stay alive until the run ends. "auto" asks the engine to detect the language.
  std::string lang_text = lang ? *lang : "auto";
  p.language = lang_text.c_str();
  // Setting this to true would make the engine stop after detecting the language, without any
  // text.
  p.detect_language = false;
  if (!options.prompt.empty()) p.initial_prompt = options.prompt.c_str();
  std::string vad_text;
  p.vad = false;
  if (!options.fast && options.vad_model) {
    vad_text = options.vad_model->string();
    // An unusable path turns voice detection off for this run instead of failing it.
    if (utf8::valid(vad_text) && !has_nul(vad_text)) {
      p.vad = true;
      p.vad_model_path = vad_text.c_str();
    }
  }
  p.abort_callback = &abort_trampoline;
  p.abort_callback_user_data = cancel.get();

  int rc = whisper_full_with_state(model->ctx(), state.get(), p, pcm.data(), static_cast<int>(pcm.size()));
  // Tested before `rc` because an aborted run also returns an error code, which would otherwise be
  // reported as a failure. A cancel that arrives just after a successful run discards the text
  // too.
  if (cancel->load()) return fail("cancelled");
  if (rc != 0) return fail(fmt::format("transcription failed: {}", engine_text(rc)));

  std::string text;
  for (int i = 0; i < whisper_full_n_segments_from_state(state.get()); ++i) {
    const char* seg = whisper_full_get_segment_text_from_state(state.get(), i);
    if (!seg || !*seg) continue;
    // Segments are joined without a separator, since the engine's text carries its own leading
    // spaces; the outer ones are trimmed below.
    text += utf8::lossy(seg);
  }
  Output out;
  auto b = text.find_first_not_of(" \t\r\n\v\f");
  auto e = text.find_last_not_of(" \t\r\n\v\f");
  out.text = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
  // Reports the language that was requested or picked, and asks the engine for its own finding
  // only when there was none.
  if (lang) out.language = lang;
  else if (const char* code = whisper_lang_str(whisper_full_lang_id_from_state(state.get()))) out.language = code;
  auto span = std::chrono::steady_clock::now() - start;
  // Covers state creation, language detection and inference; the model's loading happened before
  // `start`.
  out.elapsed_ms = span.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
  return out;
}

}  // namespace kivo::voice::local
