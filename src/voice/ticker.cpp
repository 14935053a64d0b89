// The dictation ticker: every 60 ms it moves captured audio along, reports the level,
// watches the capture for trouble, announces the recording limit and, with the local
// engine, transcribes the last 30 s for a live preview.
#include <pthread.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <thread>

#include <fmt/format.h>

#include "voice/dsp.hpp"
#include "voice/session.hpp"
#include "voice/text.hpp"

namespace kivo::voice {

namespace {

using clock = std::chrono::steady_clock;

constexpr std::size_t kTail = 480000;  // 30 s at 16 kHz
// Half a second of new samples at 16 kHz must arrive between two previews.
constexpr std::size_t kPartialStep = 8000;

double since(clock::time_point t) { return std::chrono::duration<double>(clock::now() - t).count(); }

}  // namespace

void ticker_loop(TickerInputs in) {
  pthread_setname_np(pthread_self(), "kivo-voice-ticker");
  if (in.stop->load()) return;
  auto send = [&](const VoiceEvent& e) {
    try {
      in.events(e);
    } catch (...) {
      // The interface may have gone; the dictation goes on.
    }
  };
  auto& rec = *in.recorder;
  auto& shared = rec.shared();
  const auto start = clock::now();
  auto last_partial = start;
  std::size_t next_partial = kPartialStep;
  std::uint64_t last_frames = 0;
  double last_change = 0;
  bool stalled = false, relayed = false, blocked_sent = false, glitch_sent = false, soon_sent = false,
       limit_sent = false;
  std::uint32_t prev_xruns = 0;
  std::deque<double> glitches;
  std::optional<local::Options> options;
  // Without paths there are no options, and the preview branch below is skipped on each tick.
  if (in.paths) options = local_options(in.config, in.paths->vad, true);
  const std::uint64_t minutes = in.limit_seconds / 60;

  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    {
      std::lock_guard lock(rec.work_lock());
      rec.drain(rec.work(), false);
    }
    float rms = shared.rms.load();
    // Maps -60 dB to 0 and -10 dB to 1: an rms of 0.1 is -20 dB and gives 0.8. The threshold keeps
    // log10 away from zero.
    float level = rms <= 0.000001f ? 0.0f : std::clamp((20.0f * std::log10(rms) + 60.0f) / 50.0f, 0.0f, 1.0f);
    std::uint64_t frames = shared.frames.load();
    // A rate of 0 counts as 1, so that the division below stays defined.
    unsigned rate = rec.rate() == 0 ? 1 : rec.rate();
    double seconds = static_cast<double>(frames) / rate;
    send(VoiceEvent::make_level(level, seconds));
    if (!blocked_sent && seconds > 1.2 && shared.peak.load() == 0.0f) {
      blocked_sent = true;
      send(VoiceEvent::warning("blocked", "The microphone sends only silence — kivo may not have microphone access."));
    }
    auto whole = static_cast<std::uint64_t>(seconds);
    bool checked = true;
    // Capture trouble is watched only until the limit is reached; after that the stall and glitch
    // checks no longer matter.
    if (whole < in.limit_seconds) {
      double r = since(start);
      std::optional<capture::Warning> warning;
      {
        std::lock_guard lock(shared.warning_lock);
        warning = shared.warning;
      }
      // The capture's own warning goes out once, and the other checks sit out that tick. From then
      // on no new stall is reported, though one already shown is still cleared when frames move
      // again.
      if (warning && !relayed) {
        relayed = true;
        send(VoiceEvent::warning(warning->code, warning->message));
        checked = false;
      }
      if (checked) {
        // Any change in the frame count proves that audio flows. Silence from the stream is
        // tolerated for 6 s before the first frame and 2.5 s afterwards: with the last change at
        // 4.0 s, the warning comes at 6.5 s.
        if (frames != last_frames) {
          last_frames = frames;
          last_change = r;
          if (stalled) {
            stalled = false;
            send(VoiceEvent::clear("stall"));
          }
        } else if (!stalled && !relayed && r - last_change >= (frames == 0 ? 6.0 : 2.5)) {
          stalled = true;
          send(VoiceEvent::warning("stall", "No audio is coming from the microphone."));
        }
        std::uint32_t xruns = shared.xruns.load();
        // A counter that went backwards gives 0 instead of wrapping to a huge unsigned number.
        std::uint32_t fresh = xruns >= prev_xruns ? xruns - prev_xruns : 0;
        prev_xruns = xruns;
        if (fresh > 0) std::fprintf(stderr, "kivo voice: %u audio buffer glitch(es) at %.2f s\n", fresh, r);
        // Glitches in the first second are logged but not counted. Three within 5 s raise the
        // warning: with glitches at 2.0, 4.5 and 7.5 s the first has expired by the third, so two
        // remain.
        if (!glitch_sent && r >= 1.0) {
          for (std::uint32_t i = 0; i < fresh; ++i) glitches.push_back(r);
          while (!glitches.empty() && r - glitches.front() > 5.0) glitches.pop_front();
          if (glitches.size() >= 3) {
            glitch_sent = true;
            send(VoiceEvent::warning("glitch",
                                     "Audio keeps dropping out: the computer is very busy, some words may be missed."));
          }
        }
      }
    }
    if (whole >= in.limit_seconds && !limit_sent) {
      limit_sent = true;
      send(VoiceEvent::warning("limit", fmt::format("Recording limit reached ({} min) — transcribing.", minutes)));
    } else if (whole + 60 >= in.limit_seconds && !soon_sent && !limit_sent) {
      soon_sent = true;
      send(VoiceEvent::warning("limit-soon", fmt::format("1 minute left — one dictation is limited to {} min.", minutes)));
    }
    if (in.partials && in.paths && options && seconds >= 1.0 && since(last_partial) >= 1.2) {
      // Neither lock is waited for. If one is taken, the preview is skipped and the next tick
      // tries again, so levels and warnings keep flowing. This lock is held through the whole
      // transcription.
      std::unique_lock busy(local::BUSY, std::try_to_lock);
      if (busy) {
        std::optional<local::SharedModel> model;
        {
          std::unique_lock cache(local::CACHE_LOCK, std::try_to_lock);
          if (cache) {
            if (auto m = local::load_into(in.paths->model)) model = *m;
          }
        }
        if (model) {
          std::vector<float> tail;
          std::size_t n = 0;
          {
            // The tail is copied under the work lock and transcribed after its release, so
            // recording work is not held up by the model.
            std::lock_guard lock(rec.work_lock());
            rec.drain(rec.work(), false);
            const auto& out = rec.work().out;
            n = out.size();
            std::size_t take = std::min(n, kTail);
            tail.assign(out.end() - static_cast<std::ptrdiff_t>(take), out.end());
          }
          // Here n counts all samples so far, not just the tail. After a preview at 48000 samples,
          // the next needs 56000.
          if (n >= next_partial && dsp::voiced_frames(tail) > 0) {
            auto result = local::transcribe(*model, tail, *options, in.abort);
            if (result) {
              bool little = dsp::voiced_frames(tail) < 15;
              std::string cleaned = text::clean(result->text, options->prompt, in.config.drop_fillers, little);
              // The dictation may have been stopped while the model ran; its late preview is then
              // dropped.
              if (!cleaned.empty() && !in.stop->load()) send(VoiceEvent::partial(cleaned));
            }
            // Set after the transcription, whether or not it succeeded, so the 1.2 s pause runs
            // from its end and a failure is not retried at once.
            last_partial = clock::now();
            next_partial = n + kPartialStep;
          }
        }
      }
    }
    // Reaching the limit only sends a warning; the loop itself ends when this flag is set, after
    // finishing the current tick.
    if (in.stop->load()) return;
  }
}

}  // namespace kivo::voice
