// Between the dictation settings and the engines: model paths, engine options, the idle
// unload and the final transcription.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/shell/shell.hpp"
#include "platform/text.hpp"
#include "secrets/secrets.hpp"
#include "voice/cloud.hpp"
#include "voice/models.hpp"
#include "voice/session.hpp"
#include "voice/text.hpp"

namespace kivo::voice {

namespace fs = std::filesystem;

namespace {

// Text of nothing but white space gives an empty string, which the callers below treat as "not
// set".
std::string trimmed(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

// Changes ASCII letters and no other bytes, so UTF-8 sequences pass through intact and the locale
// has no influence.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The fixed language: none for empty or exactly "auto" (compared before lower-casing).
std::optional<std::string> fixed_language(const std::string& setting) {
  // Trimming comes first, so " auto " also means no fixed language, and " DE " becomes "de".
  std::string t = trimmed(setting);
  if (t.empty() || t == "auto") return std::nullopt;
  return lower(t);
}

}  // namespace

Result<ModelPaths> local_paths(const fs::path& data, const Config& config) {
  auto s = models::spec(config.model);
  // spec() finds the voice-detection model too, so its id has to be refused here: it cannot
  // transcribe.
  if (!s || s->id == models::VAD_ID) return fail(fmt::format("unknown speech model: {}", config.model));
  if (config.model.find('\0') != std::string::npos) return fail(fmt::format("unknown speech model: {}", config.model));
  if (!models::installed(data, *s))
    return fail(fmt::format("{} is not downloaded yet — download it in Settings › Dictation", s->label));
  ModelPaths p{models::model_path(data, *s), std::nullopt};
  const auto& vad = models::VAD_MODEL();
  // Voice detection is optional. If its file is absent or fails verification, `vad` stays empty
  // and the transcription runs without it instead of failing.
  if (models::installed(data, vad)) {
    auto path = models::model_path(data, vad);
    if (models::verify_file(path)) p.vad = path;
  }
  return p;
}

Result<ModelPaths> local_paths(const shell::App& app, const Config& config) {
  auto data = TRY(data_dir(app));
  return local_paths(data, config);
}

local::Options local_options(const Config& config, const std::optional<fs::path>& vad, bool fast) {
  local::Options o;
  // Blank entries are dropped because the engine decides by the number of candidates: {"de", " "}
  // must count as one language, not two.
  for (const auto& l : config.languages) {
    std::string t = lower(trimmed(l));
    if (!t.empty()) o.languages.push_back(std::move(t));
  }
  o.prompt = text::build_prompt(config.vocabulary);
  o.language = fixed_language(config.language);
  o.vad_model = vad;
  o.fast = fast;
  return o;
}

void idle_unload_check(shell::App& app, std::chrono::steady_clock::duration idle) {
  auto state = app.try_state<VoiceState>();
  if (!state) return;
  {
    // A dictation in progress keeps the model. This lock is released at the end of the block,
    // before the engine locks are tried.
    std::lock_guard lock(state->session_lock);
    if (state->session) return;
  }
  // Both engine locks are only tried, in their fixed order BUSY then CACHE_LOCK. If either is
  // taken, a model is being used or loaded, and the check gives up instead of waiting.
  std::unique_lock busy(local::BUSY, std::try_to_lock);
  if (!busy) return;
  std::unique_lock cache(local::CACHE_LOCK, std::try_to_lock);
  if (!cache) return;
  auto last = local::last_use();
  // Measures from the last use, not from the scheduling: a model used 200 s ago stays under a 600
  // s limit. With no recorded use the unload goes ahead.
  if (last && std::chrono::steady_clock::now() - *last < idle) return;
  // Resets the entry directly because clear_cache() would lock CACHE_LOCK, which this thread
  // already holds.
  local::CACHE.entry.reset();
}

void schedule_idle_unload(shell::App& app) {
  try {
    std::thread([&app] {
      std::this_thread::sleep_for(std::chrono::seconds(600));
      idle_unload_check(app, std::chrono::seconds(600));
    }).detach();
  } catch (const std::exception&) {
    // No thread: the model stays loaded until the next dictation ends.
  }
}

// Runs the finished recording through the local engine or the cloud service, then passes the raw
// text through text::clean. Both branches leave their result in `raw` and `language`; an early
// failure returns without cleaning.
Result<std::pair<std::string, std::optional<std::string>>> transcribe_final(std::vector<float> samples,
                                                                            const shell::App& app,
                                                                            const Config& config, const Flag& cancel,
                                                                            bool little_speech) {
  std::string prompt = text::build_prompt(config.vocabulary);
  std::string raw;
  std::optional<std::string> language;
  if (!config.cloud()) {
    auto paths = TRY(local_paths(app, config));
    auto options = local_options(config, paths.vad, false);
    auto out = TRY(runtime::run_blocking([&]() -> Result<local::Output> {
      // Held across both load and inference, which is what makes idle_unload_check back off.
      // load() takes CACHE_LOCK inside it, in keeping with the lock order.
      std::lock_guard busy(local::BUSY);
      auto model = TRY(local::load(paths.model));
      return local::transcribe(model, samples, options, cancel);
    }));
    raw = std::move(out.text);
    language = std::move(out.language);
  } else {
    auto dir = TRY(config_dir(app));
    auto key = TRY(runtime::run_blocking([&]() -> Result<std::optional<std::string>> {
      auto first = TRY(secrets::get(dir, fmt::format("voice.{}", config.cloud_provider)));
      // A key stored for voice wins. For "openai" the lookup tries "voice.openai" and then the
      // general "openai" entry; other providers have no second place, and a missing key goes on to
      // the request as an empty optional.
      if (!first && config.cloud_provider == "openai") return secrets::get(dir, "openai");
      return first;
    }));
    cloud::Request req;
    req.provider = config.cloud_provider;
    req.prompt = prompt;
    req.base_url = config.cloud_base_url;
    req.model = config.cloud_model;
    if (auto fixed = fixed_language(config.language)) {
      req.language = fixed;
    } else {
      // Without a fixed language, a hint is sent when exactly one candidate is not blank: {"de",
      // ""} sends "de", while {"de", "en"} sends none and leaves the choice to the service.
      std::optional<std::string> only;
      int count = 0;
      for (const auto& l : config.languages)
        if (!trimmed(l).empty()) {
          ++count;
          only = l;
        }
      if (count == 1) req.language = only;
    }
    // The cloud branch reports the language it asked for, so the result is empty when no hint was
    // sent.
    language = req.language;
    // The request polls the flag every 100 ms and ends "cancelled" when it is set.
    raw = TRY(runtime::run_blocking([&] { return cloud::transcribe(req, key, samples, cancel); }));
  }
  // `prompt` is the same text the engine was given: local_options() builds its own copy from the
  // same vocabulary.
  return std::pair{text::clean(raw, prompt, config.drop_fillers, little_speech), language};
}

}  // namespace kivo::voice
