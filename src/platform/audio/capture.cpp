/*
 * Lists and probes ALSA capture devices, picks a default configuration and runs capture streams. A
 * stream is set up by open_input, which negotiates the hardware parameters and fills the shared
 * Impl; play then starts the PCM and a thread that reads blocks and hands them to the data
 * callback. Both callbacks run on that thread. The atomic stop flag is how the destructor ends the
 * loop before the PCM is closed.
 */
#include "platform/audio/capture.hpp"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kivo::audio {

const char* format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8: return "i8";
    case SampleFormat::I16: return "i16";
    case SampleFormat::I24: return "i24";
    case SampleFormat::I32: return "i32";
    case SampleFormat::I64: return "i64";
    case SampleFormat::U8: return "u8";
    case SampleFormat::U16: return "u16";
    case SampleFormat::U24: return "u24";
    case SampleFormat::U32: return "u32";
    case SampleFormat::U64: return "u64";
    case SampleFormat::F32: return "f32";
    case SampleFormat::F64: return "f64";
  }
  return "i16";
}

namespace {

// The formats tried for a default configuration, in this order, with their ALSA names.
struct FormatPair {
  snd_pcm_format_t alsa;
  SampleFormat ours;
};
constexpr FormatPair kFormats[] = {
    {SND_PCM_FORMAT_S16_LE, SampleFormat::I16}, {SND_PCM_FORMAT_S32_LE, SampleFormat::I32},
    {SND_PCM_FORMAT_FLOAT_LE, SampleFormat::F32}, {SND_PCM_FORMAT_S24_LE, SampleFormat::I24},
    {SND_PCM_FORMAT_U8, SampleFormat::U8},         {SND_PCM_FORMAT_S8, SampleFormat::I8},
    {SND_PCM_FORMAT_U16_LE, SampleFormat::U16},    {SND_PCM_FORMAT_FLOAT64_LE, SampleFormat::F64},
    {SND_PCM_FORMAT_U24_LE, SampleFormat::U24},    {SND_PCM_FORMAT_U32_LE, SampleFormat::U32},
};

// I64 and U64 have no entry in the table, so they give nothing and open_input refuses them.
std::optional<snd_pcm_format_t> to_alsa(SampleFormat f) {
  for (const auto& p : kFormats)
    if (p.ours == f) return p.alsa;
  return std::nullopt;
}

std::size_t sample_bytes(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    // ALSA's S24_LE and U24_LE keep 24 bits in a four-byte word, so these count as 4 bytes, not 3.
    case SampleFormat::I24:
    case SampleFormat::U24:
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    default: return 8;
  }
}

ErrorKind kind_of(int err) {
  // ALSA returns errors as negative errno values, hence the sign change: -EBUSY becomes
  // DeviceBusy. Codes without a case, ESTRPIPE among them, become Backend.
  switch (-err) {
    case EPIPE: return ErrorKind::Xrun;
    case EBUSY: return ErrorKind::DeviceBusy;
    case ENODEV:
    case ENXIO:
    case ENOENT: return ErrorKind::DeviceNotAvailable;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case EBADFD: return ErrorKind::StreamInvalidated;
    case ENOMEM: return ErrorKind::ResourceLimit;
    case EINVAL: return ErrorKind::InvalidInput;
    case ENOSYS: return ErrorKind::NotSupported;
    default: return ErrorKind::Backend;
  }
}

// Closes the handle on every way out, so the early error returns below need no cleanup. A failed
// open leaves the pointer null and nothing to close.
struct Pcm {
  snd_pcm_t* p = nullptr;
  ~Pcm() {
    if (p) snd_pcm_close(p);
  }
};

int open_capture(Pcm& pcm, const std::string& name, int mode) {
  return snd_pcm_open(&pcm.p, name.c_str(), SND_PCM_STREAM_CAPTURE, mode);
}

// The test is a real open, closed again on return. A device that is busy at that moment therefore
// counts as unable to capture.
bool can_capture(const std::string& name) {
  Pcm pcm;
  return open_capture(pcm, name, SND_PCM_NONBLOCK) == 0;
}

std::optional<std::string> hint_description(const std::string& name) {
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0) return std::nullopt;
  std::optional<std::string> found;
  for (void** h = hints; *h; ++h) {
    char* n = snd_device_name_get_hint(*h, "NAME");
    if (n && name == n) {
      if (char* d = snd_device_name_get_hint(*h, "DESC")) {
        std::string text = d;
        // A description's second line says more than the device's name; the first is its name.
        if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
        found = text;
        std::free(d);
      }
    }
    // The hint strings are allocated for the caller, so each is freed before the loop can end;
    // free accepts null for a hint without a name.
    std::free(n);
    if (found) break;
  }
  snd_device_name_free_hint(hints);
  return found;
}

}  // namespace

Result<std::vector<Device>> input_devices() {
  void** hints = nullptr;
  int rc = snd_device_name_hint(-1, "pcm", &hints);
  if (rc < 0) return fail(snd_strerror(rc));
  std::vector<Device> out;
  for (void** h = hints; *h; ++h) {
    char* n = snd_device_name_get_hint(*h, "NAME");
    char* io = snd_device_name_get_hint(*h, "IOID");
    char* d = snd_device_name_get_hint(*h, "DESC");
    // ALSA gives no IOID for a device that works in both directions, so a missing one counts as
    // input.
    bool input = !io || std::strcmp(io, "Input") == 0;
    if (n && input) {
      Device dev{n, std::nullopt};
      if (d) {
        std::string text = d;
        if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
        dev.description = text;
      }
      out.push_back(std::move(dev));
    }
    std::free(n);
    std::free(io);
    std::free(d);
  }
  snd_device_name_free_hint(hints);
  return out;
}

std::optional<Device> default_input() {
  if (!can_capture("default")) return std::nullopt;
  return Device{"default", hint_description("default")};
}

std::optional<Device> find_input(std::string_view id) {
  std::string prefix = std::string(kHost) + ":";
  // The bare prefix "alsa:" is refused too; "alsa:default" goes on with the name "default".
  if (id.substr(0, prefix.size()) != prefix || id.size() == prefix.size()) return std::nullopt;
  std::string name(id.substr(prefix.size()));
  // An embedded NUL would cut the name short at c_str(), and a different device from the one named
  // would be opened.
  if (name.find('\0') != std::string::npos || !can_capture(name)) return std::nullopt;
  return Device{name, hint_description(name)};
}

Result<Config> default_config(const Device& device) {
  Pcm pcm;
  int rc = open_capture(pcm, device.name, SND_PCM_NONBLOCK);
  if (rc < 0) return fail(snd_strerror(rc));
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  if ((rc = snd_pcm_hw_params_any(pcm.p, hw)) < 0) return fail(snd_strerror(rc));
  Config c;
  bool chosen = false;
  for (const auto& f : kFormats) {
    if (snd_pcm_hw_params_test_format(pcm.p, hw, f.alsa) == 0) {
      c.format = f.ours;
      chosen = true;
      break;
    }
  }
  if (!chosen) return fail("the device offers no known sample format");
  unsigned max_channels = 0;
  if ((rc = snd_pcm_hw_params_get_channels_max(hw, &max_channels)) < 0) return fail(snd_strerror(rc));
  unsigned min_channels = 0;
  snd_pcm_hw_params_get_channels_min(hw, &min_channels);
  // Aims for two channels within the device's range: 1 to 8 gives 2, 1 to 1 gives 1, and 4 to 8
  // gives 4.
  c.channels = std::max(min_channels, std::min(max_channels, 2u));
  unsigned rate = 48000;
  int dir = 0;
  snd_pcm_hw_params_t* probe;
  snd_pcm_hw_params_alloca(&probe);
  snd_pcm_hw_params_copy(probe, hw);
  // The rate goes in as the wish and comes back as the nearest one the device offers.
  if ((rc = snd_pcm_hw_params_set_rate_near(pcm.p, probe, &rate, &dir)) < 0) return fail(snd_strerror(rc));
  c.rate = rate;
  return c;
}

struct InputStream::Impl {
  Pcm pcm;
  Config config;
  DataFn data;
  ErrorFn error;
  std::atomic<bool> stop{false};
  std::thread thread;
  // Frames asked for in one read. open_input replaces it with the negotiated period size when that
  // can be read.
  snd_pcm_uframes_t period = 960;

  void run() {
    // A frame is one sample for every channel: stereo I16 takes 2 * 2 = 4 bytes, so a period of
    // 960 frames needs a buffer of 3840.
    std::size_t frame_bytes = sample_bytes(config.format) * std::max(1u, config.channels);
    std::vector<unsigned char> buf(period * frame_bytes);
    bool dead = false;
    while (!stop.load()) {
      // After an error that could not be recovered the thread only idles until stop is set, so the
      // failure is reported once and not on every pass.
      if (dead) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      // The 50 ms limit bounds how long a silent device can delay noticing stop. A negative result
      // is not handled here; the read that follows reports the error.
      int w = snd_pcm_wait(pcm.p, 50);
      if (stop.load()) break;
      if (w == 0) continue;
      snd_pcm_sframes_t n = snd_pcm_readi(pcm.p, buf.data(), period);
      if (n == -EAGAIN || n == 0) {
        // Nothing ready (or a file source at its end): wait a little.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (n < 0) {
        int err = static_cast<int>(n);
        // Reported before recovery is tried, so the error callback also hears of overruns the
        // stream survives.
        error(StreamError{kind_of(err), snd_strerror(err)});
        if (err == -EPIPE || err == -ESTRPIPE) {
          if (snd_pcm_recover(pcm.p, err, 1) == 0) {
            // Recovery leaves the PCM prepared but not running, and waiting on a capture stream
            // that was not started would bring no data.
            snd_pcm_start(pcm.p);
            continue;
          }
        }
        dead = true;
        continue;
      }
      // A block that arrives once the stream is closing is not delivered.
      if (stop.load()) break;
      // The read counts frames and may return fewer than a period, so the size passed on comes
      // from n and not from the buffer.
      data(buf.data(), static_cast<std::size_t>(n) * frame_bytes);
    }
  }
};

InputStream::InputStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Joining before impl_ is released keeps the PCM, buffers and callbacks alive while the thread
// uses them. The stream must not be destroyed from its own callbacks, as a thread cannot join
// itself.
InputStream::~InputStream() {
  impl_->stop.store(true);
  if (impl_->thread.joinable()) impl_->thread.join();
}

Status InputStream::play() {
  int rc = snd_pcm_prepare(impl_->pcm.p);
  if (rc < 0) return fail(snd_strerror(rc));
  rc = snd_pcm_start(impl_->pcm.p);
  if (rc < 0) return fail(snd_strerror(rc));
  try {
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return {};
}

Result<std::unique_ptr<InputStream>> open_input(const Device& device, const Config& config, DataFn data,
                                                ErrorFn error) {
  auto format = to_alsa(config.format);
  if (!format) return fail("unsupported sample format");
  auto impl = std::make_unique<InputStream::Impl>();
  int rc = open_capture(impl->pcm, device.name, SND_PCM_NONBLOCK);
  if (rc < 0) return fail(snd_strerror(rc));
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_hw_params_any(impl->pcm.p, hw);
  // These four must be met exactly: a rate the device lacks fails here instead of being rounded,
  // because run and the receiver of the data rely on config as given.
  if ((rc = snd_pcm_hw_params_set_access(impl->pcm.p, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
      (rc = snd_pcm_hw_params_set_format(impl->pcm.p, hw, *format)) < 0 ||
      (rc = snd_pcm_hw_params_set_channels(impl->pcm.p, hw, config.channels)) < 0 ||
      (rc = snd_pcm_hw_params_set_rate(impl->pcm.p, hw, config.rate, 0)) < 0)
    return fail(snd_strerror(rc));
  // Buffer and period times are wishes, and their results are not checked. At 48000 Hz a 20 ms
  // period is 960 frames, and the buffer holds about ten of them.
  unsigned buffer_us = 200000, period_us = 20000;
  int dir = 0;
  snd_pcm_hw_params_set_buffer_time_near(impl->pcm.p, hw, &buffer_us, &dir);
  snd_pcm_hw_params_set_period_time_near(impl->pcm.p, hw, &period_us, &dir);
  if ((rc = snd_pcm_hw_params(impl->pcm.p, hw)) < 0) return fail(snd_strerror(rc));
  snd_pcm_uframes_t period = 0;
  if (snd_pcm_hw_params_get_period_size(hw, &period, &dir) == 0 && period > 0) impl->period = period;
  // All of this is set before play can start the thread, which is why run reads it without a lock.
  impl->config = config;
  impl->data = std::move(data);
  impl->error = std::move(error);
  return std::make_unique<InputStream>(std::move(impl));
}

}  // namespace kivo::audio
