/*
 * Records one microphone and converts the sound to 16 kHz mono. A dedicated thread opens the
 * device, reports success or failure to the caller through a promise, then keeps the stream alive
 * until it is told to stop or the length limit is passed. Meanwhile the audio callback appends
 * mono samples to the buffer in Shared, and drain swaps that buffer out under its lock, adds it to
 * the raw recording and filters as much new output as the input allows. Finishing joins the thread
 * before the last drain, so no sample can arrive after it. Listing the devices is independent of a
 * recording.
 */
#include "voice/capture.hpp"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <numbers>
#include <set>

#include <fmt/format.h>

#include "platform/audio/capture.hpp"

namespace kivo::voice::capture {

namespace {

using audio::SampleFormat;

constexpr const char* kStopToTranscribe = "Stop to transcribe what was recorded.";

// Brings a sample to the range -1 to 1, where full scale is 1: the 8-bit factor is 1/128 and the
// 16-bit factor 1/32768. Only the specializations have a body, so a new sample type needs its own.
template <typename T>
float to_float(T s);
template <>
float to_float<std::int8_t>(std::int8_t s) { return static_cast<float>(s) * 0.0078125f; }
template <>
float to_float<std::int16_t>(std::int16_t s) { return static_cast<float>(s) * 0.000030517578125f; }
// The scaling runs in double and rounds to float once, at the end. The largest input, 2147483647,
// therefore comes out as exactly 1.0.
template <>
float to_float<std::int32_t>(std::int32_t s) { return static_cast<float>(static_cast<double>(s) * (1.0 / 2147483648.0)); }
// Unsigned formats have their silence in the middle of the range, so the midpoint is taken off
// first: 128 gives 0, 0 gives -1 and 255 gives 0.9921875.
template <>
float to_float<std::uint8_t>(std::uint8_t s) { return static_cast<float>(static_cast<int>(s) - 128) * 0.0078125f; }
template <>
float to_float<std::uint16_t>(std::uint16_t s) {
  return static_cast<float>(static_cast<int>(s) - 32768) * 0.000030517578125f;
}
template <>
float to_float<float>(float s) { return s; }
template <>
float to_float<double>(double s) { return static_cast<float>(s); }

// Mixes one block of interleaved samples to mono in one pass and hands it on.
template <typename T>
void mix(Shared& shared, const void* data, std::size_t bytes, unsigned channels) {
  // A channel count of zero is taken as one, since the frame count is divided by it.
  unsigned c = channels == 0 ? 1 : channels;
  std::size_t samples = bytes / sizeof(T);
  // Both divisions round down, so a partial frame at the end is dropped: 10 bytes of 16-bit stereo
  // are 5 samples and 2 frames.
  std::size_t frames = samples / c;
  const T* in = static_cast<const T*>(data);
  float largest = 0;
  double squares = 0;
  {
    std::lock_guard lock(shared.buf_lock);
    std::size_t at = shared.buf.size();
    shared.buf.resize(at + frames);
    float* out = shared.buf.data() + at;
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0;
      for (unsigned ch = 0; ch < c; ++ch) {
        T v;
        // Copying the bytes out keeps the read valid when the block is not aligned for T.
        std::memcpy(&v, in + f * c + ch, sizeof(T));
        sum += to_float<T>(v);
      }
      // Averaging rather than summing keeps the mix within the range of its channels: 0.5 and
      // -0.25 give 0.125.
      float mono = c == 1 ? sum : sum / static_cast<float>(c);
      out[f] = mono;
      float a = std::fabs(mono);
      if (a > largest) largest = a;
      squares += static_cast<double>(mono) * mono;
    }
  }
  // An empty block leaves the level as it was; going on would divide zero by zero.
  if (frames == 0) return;
  shared.rms.store(static_cast<float>(std::sqrt(squares / static_cast<double>(frames))));
  // The peak covers the whole recording while rms describes only the latest block. Load and store
  // are two steps here, so this relies on one block being mixed at a time.
  if (largest > shared.peak.load()) shared.peak.store(largest);
  shared.frames.fetch_add(frames);
}

using Mixer = void (*)(Shared&, const void*, std::size_t, unsigned);

// Also serves as the test for a supported format: capture_thread asks it before opening the
// stream, because deliver drops a block whose format has no mixer.
std::optional<Mixer> mixer_for(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8: return &mix<std::int8_t>;
    case SampleFormat::I16: return &mix<std::int16_t>;
    case SampleFormat::I32: return &mix<std::int32_t>;
    case SampleFormat::U8: return &mix<std::uint8_t>;
    case SampleFormat::U16: return &mix<std::uint16_t>;
    case SampleFormat::F32: return &mix<float>;
    case SampleFormat::F64: return &mix<double>;
    default: return std::nullopt;
  }
}

// The sum of a[j] * b[j] in single precision, sixteen lanes at a time: every output sample of
// the resampler is one of these, so it decides the conversion's speed. Built for the common
// x86-64 level and, chosen at run time where the processor has it, for AVX2.
#if defined(__x86_64__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
float dot(const float* a, const float* b, std::size_t n) {
  typedef float v8 __attribute__((vector_size(32)));
  v8 s0 = {}, s1 = {};
  std::size_t j = 0;
  // Two accumulators take eight lanes each. For n = 40 this loop runs twice and covers 32
  // products, and the scalar loop below adds the last 8.
  for (; j + 16 <= n; j += 16) {
    v8 a0, a1, b0, b1;
    std::memcpy(&a0, a + j, 32);
    std::memcpy(&a1, a + j + 8, 32);
    std::memcpy(&b0, b + j, 32);
    std::memcpy(&b1, b + j + 8, 32);
    s0 += a0 * b0;
    s1 += a1 * b1;
  }
  v8 s = s0 + s1;
  float acc = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
  for (; j < n; ++j) acc += a[j] * b[j];
  return acc;
}

// Turns a stream error into at most one warning. An xrun is only counted and an unlisted kind only
// logged, and both return before the warning is touched.
void note_error(Shared& shared, const audio::StreamError& e) {
  using audio::ErrorKind;
  const char* sentence = nullptr;
  const char* code = "device";
  switch (e.kind) {
    case ErrorKind::DeviceBusy: sentence = "Another app took over the microphone."; break;
    case ErrorKind::DeviceNotAvailable: sentence = "The microphone was disconnected."; break;
    case ErrorKind::HostNotAvailable: sentence = "The system audio service stopped."; break;
    case ErrorKind::StreamInvalidated: sentence = "The microphone's settings changed and it stopped."; break;
    case ErrorKind::PermissionDenied:
      sentence = "kivo has no microphone access. Allow it in the privacy settings.";
      code = "blocked";
      break;
    case ErrorKind::Xrun:
      shared.xruns.fetch_add(1);
      return;
    default:
      std::fprintf(stderr, "kivo voice: microphone: %s\n", e.text.c_str());
      return;
  }
  std::fprintf(stderr, "kivo voice: microphone stopped: %s\n", e.text.c_str());
  // The comparison goes through string_view so that it looks at the text and not at the pointers.
  // A blocked microphone gets its sentence alone, without the hint to stop and transcribe.
  std::string message = code == std::string_view("blocked") ? std::string(sentence)
                                                             : fmt::format("{} {}", sentence, kStopToTranscribe);
  std::lock_guard lock(shared.warning_lock);
  // A later error often follows from the first, so the first one stays.
  if (!shared.warning) shared.warning = Warning{std::move(message), code};
}

struct Answer {
  unsigned rate = 0;
  std::string name;
};

// Runs the stream from opening to closing on one thread. Each way out before the loop answers the
// promise with a failure, and the loop is entered only after a successful answer, so start hears
// exactly one result.
void capture_thread(std::optional<std::string> id, std::shared_ptr<Shared> shared,
                    std::shared_ptr<std::atomic<bool>> stop, std::promise<Result<Answer>> answer) {
  pthread_setname_np(pthread_self(), "kivo-voice-capture");
  std::optional<audio::Device> device;
  if (id) device = audio::find_input(*id);
  // An id that is no longer found falls back to the default input instead of failing.
  if (!device) device = audio::default_input();
  if (!device) return answer.set_value(fail(kNoMicrophone));
  std::string name = device->description.value_or("microphone");
  auto config = audio::default_config(*device);
  if (!config) return answer.set_value(fail(fmt::format("cannot open the microphone: {}", config.error())));
  if (!mixer_for(config->format))
    return answer.set_value(fail(fmt::format("unsupported microphone format {}", audio::format_name(config->format))));
  unsigned channels = config->channels;
  auto format = config->format;
  // The callbacks hold a plain pointer. It stays valid because this thread's own shared_ptr is a
  // parameter, which outlives the local stream on every return.
  Shared* sh = shared.get();
  auto stream = audio::open_input(
      *device, *config,
      [sh, format, channels](const void* d, std::size_t b) { Recorder::deliver(*sh, format, d, b, channels); },
      [sh](const audio::StreamError& e) { Recorder::stream_error(*sh, e); });
  if (!stream) return answer.set_value(fail(fmt::format("cannot open the microphone: {}", stream.error())));
  if (auto played = (*stream)->play(); !played) {
    answer.set_value(fail(fmt::format("cannot start the microphone: {}", played.error())));
    return;
  }
  std::uint64_t rate = config->rate;
  answer.set_value(Answer{config->rate, name});
  while (!stop->load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The limit counts device frames: at 48000 Hz the loop ends once more than 43,200,000 have
    // arrived. The stream then closes, but the samples stay in Shared until the recorder drains
    // them.
    if (shared->frames.load() > rate * kMaxSeconds) break;
  }
  stream->reset();
}

}  // namespace

nlohmann::ordered_json InputDevice::to_json() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["name"] = name;
  j["default"] = is_default;
  return j;
}

namespace {

// ALSA's configuration also names its plug-ins (resamplers, mixers, "discard all samples",
// other sound systems' bridges) and each card several times over; none of those is a
// microphone a person picks. What stays: the default, the sound servers, each card once
// (its default device, else its hardware device with conversions), and the PCMs a user
// defined with a hint of their own.
std::string card_of(std::string_view name) {
  // "plughw:CARD=PCH,DEV=0" gives "PCH". Without a comma the rest of the name is the card, and
  // without "CARD=" the result is empty.
  auto at = name.find("CARD=");
  if (at == std::string_view::npos) return {};
  auto card = name.substr(at + 5);
  return std::string(card.substr(0, card.find(',')));
}

bool offered(const std::string& name, const std::vector<audio::Device>& all) {
  static const std::set<std::string, std::less<>> kPlugins = {
      "null", "lavrate", "samplerate", "speexrate", "jack",  "oss",   "speex",  "upmix",   "vdownmix", "a52",
      "usbstream", "dmix", "dsnoop", "hw",       "front", "rear", "center_lfe", "side", "iec958",  "hdmi",
      "modem", "phoneline", "spdif", "surround21", "surround40", "surround41", "surround50", "surround51",
      "surround71", "vdpau"};
  // The part before the colon decides. A name without a colon, such as "default", is compared
  // whole.
  auto colon = name.find(':');
  std::string kind = name.substr(0, colon);
  if (kPlugins.contains(kind)) return false;
  if (kind == "plughw") {
    // plughw:CARD=X,DEV=n, unless the card's own default device is listed.
    auto card = card_of(name);
    for (const auto& d : all)
      if (d.name.starts_with("sysdefault:") && card_of(d.name) == card) return false;
  }
  return true;
}

// "Default ALSA Output (currently PulseAudio Sound Server)" names what the default leads to.
std::string shown_name(const audio::Device& d) {
  std::string text = d.description.value_or(d.name);
  constexpr std::string_view kCurrently = "(currently ";
  // Keeps what stands between the marker and the closing parenthesis; the final 1 taken off the
  // length is that parenthesis.
  if (auto at = text.find(kCurrently); at != std::string::npos && text.ends_with(")"))
    return text.substr(at + kCurrently.size(), text.size() - at - kCurrently.size() - 1);
  return text;
}

}  // namespace

Result<std::vector<InputDevice>> devices() {
  std::optional<std::string> default_id;
  if (auto d = audio::default_input()) default_id = d->id();
  auto list = audio::input_devices();
  if (!list) return fail(fmt::format("cannot list microphones: {}", list.error()));
  std::vector<InputDevice> out;
  for (const auto& d : *list) {
    // Named but not there (a sound server that is not running, a card unplugged): not offered.
    if (!offered(d.name, *list) || !audio::find_input(d.id())) continue;
    InputDevice e;
    e.id = d.id();
    e.name = shown_name(d);
    e.is_default = default_id && *default_id == e.id;
    out.push_back(std::move(e));
  }
  return out;
}

bool Recorder::deliver(Shared& shared, SampleFormat format, const void* data, std::size_t bytes, unsigned channels) {
  auto m = mixer_for(format);
  if (!m) return false;
  (*m)(shared, data, bytes, channels);
  return true;
}

void Recorder::stream_error(Shared& shared, const audio::StreamError& e) { note_error(shared, e); }

void Recorder::deliver(Shared& shared, const float* mono, std::size_t n) { mix<float>(shared, mono, n * sizeof(float), 1); }

Recorder::Recorder(unsigned rate, std::string name, std::shared_ptr<Shared> shared,
                   std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
    : in_rate_(rate), name_(std::move(name)), shared_(std::move(shared)), stop_(std::move(stop)),
      thread_(std::move(thread)) {
  // Matches the space Shared reserves for its buffer, because the two vectors trade places at each
  // drain. 96000 samples are two seconds at 48000 Hz.
  work_.spare.reserve(96000);
  build_filter();
}

// After finish, or for a detached recorder, there is no thread left to join and only the flag is
// set.
Recorder::~Recorder() {
  stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<Recorder> Recorder::detached(unsigned rate) {
  return std::unique_ptr<Recorder>(new Recorder(rate, "detached", std::make_shared<Shared>(),
                                                std::make_shared<std::atomic<bool>>(false), std::thread()));
}

Result<std::unique_ptr<Recorder>> Recorder::start(const std::optional<std::string>& device) {
  auto shared = std::make_shared<Shared>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::promise<Result<Answer>> promise;
  auto future = promise.get_future();
  std::thread thread;
  try {
    // The thread gets its own references to shared and stop, so it can be detached below and
    // outlive this call.
    thread = std::thread(capture_thread, device, shared, stop, std::move(promise));
  } catch (const std::exception& e) {
    return fail(fmt::format("the microphone did not start: {}", e.what()));
  }
  bool ready = future.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  std::optional<Result<Answer>> answer;
  if (ready) {
    try {
      // A promise destroyed without an answer surfaces here as future_error and is then handled
      // like a timeout.
      answer = future.get();
    } catch (const std::future_error&) {
    }
  }
  if (!answer) {
    // A thread that finishes opening the device after the timeout finds the flag set at its first
    // check and closes the stream again.
    stop->store(true);
    thread.detach();
    return fail("the microphone did not start");
  }
  if (!*answer) {
    thread.detach();
    return fail(answer->error());
  }
  return std::unique_ptr<Recorder>(
      new Recorder((*answer)->rate, (*answer)->name, std::move(shared), std::move(stop), std::move(thread)));
}

// Precomputes a windowed-sinc low-pass filter, one row of taps for each of the kPhases fractional
// positions between two input samples, so drain only has to pick a row and take a dot product.
void Recorder::build_filter() {
  unsigned rate = in_rate_ == 0 ? 1 : in_rate_;
  ratio_ = static_cast<double>(kOutRate) / rate;
  half_width_ = 16;
  // Downsampling lowers the cutoff, which stretches the sinc, so the filter widens with it: 32000
  // Hz has a ratio of 0.5, a half width of 32 and 64 taps.
  if (ratio_ < 1) half_width_ = static_cast<std::size_t>(std::ceil(16.0 / ratio_));
  std::size_t taps = 2 * half_width_;
  filter_.assign(kPhases * taps, 0.0f);
  // At equal rates drain copies the samples and never reads the filter.
  if (in_rate_ == kOutRate) return;
  // The cutoff sits at 94% of the lower of the two Nyquist frequencies. From 48000 Hz that is 7520
  // Hz, which leaves room for the roll-off below 8000 Hz.
  double c = 0.94 * std::min(ratio_, 1.0);
  std::vector<double> raw(taps);
  for (unsigned p = 0; p < kPhases; ++p) {
    double sum = 0;
    for (std::size_t j = 0; j < taps; ++j) {
      // Distance in input samples from the output position to tap j. It must agree with the tap
      // positions drain uses, b + 1 - half_width + j.
      double x = static_cast<double>(p) / kPhases - (static_cast<double>(j) - static_cast<double>(half_width_) + 1);
      double cx = c * x;
      double s = std::fabs(cx) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * cx) / (std::numbers::pi * cx);
      double u = x / (static_cast<double>(half_width_) + 1);
      // A Blackman window: 1 in the middle (0.42 + 0.5 + 0.08) and 0 at the edges.
      double w = std::fabs(u) >= 1 ? 0.0
                                   : 0.42 - 0.5 * std::cos(std::numbers::pi * (u + 1)) +
                                         0.08 * std::cos(2 * std::numbers::pi * (u + 1));
      raw[j] = s * w;
      sum += raw[j];
    }
    // Dividing by the sum makes each row add up to one, so a constant signal keeps its level
    // whichever phase is used.
    for (std::size_t j = 0; j < taps; ++j) filter_[p * taps + j] = static_cast<float>(raw[j] / sum);
  }
}

void Recorder::drain(Work& work, bool flush) {
  {
    std::lock_guard lock(shared_->buf_lock);
    // Only the swap happens under the lock, so the callback waits briefly at most. The spare must
    // be empty here, since it becomes the shared buffer; it is cleared below for the next call.
    std::swap(shared_->buf, work.spare);
  }
  work.raw.insert(work.raw.end(), work.spare.begin(), work.spare.end());
  work.spare.clear();
  if (in_rate_ == kOutRate) {
    // The output is a copy of the raw samples at this rate, so its length marks where the new ones
    // begin.
    work.out.insert(work.out.end(), work.raw.begin() + static_cast<std::ptrdiff_t>(work.out.size()), work.raw.end());
    return;
  }
  const std::size_t n = work.raw.size();
  const auto end = static_cast<std::size_t>(std::floor(static_cast<double>(n) * ratio_));
  const std::size_t taps = 2 * half_width_;
  const float* raw = work.raw.data();
  for (std::size_t i = work.out.size(); i < end; ++i) {
    double pos = static_cast<double>(i) / ratio_;
    auto b = static_cast<std::size_t>(std::floor(pos));
    // The last tap reads input b + half_width. Until that has arrived the output sample waits for
    // a later drain. With 100 samples at 32000 Hz, 34 outputs are ready; a flush brings them to
    // 50.
    if (!flush && b + half_width_ >= n) break;
    // The fraction picks the row: at 44100 Hz output 1 lies at input 2.75625, so b is 2 and the
    // phase 387.
    auto phase = static_cast<std::size_t>(std::floor((pos - static_cast<double>(b)) * kPhases));
    if (phase > kPhases - 1) phase = kPhases - 1;
    const float* f = filter_.data() + phase * taps;
    // Input positions of the taps: b + 1 - half_width + j.
    std::ptrdiff_t first = static_cast<std::ptrdiff_t>(b) + 1 - static_cast<std::ptrdiff_t>(half_width_);
    // Taps that fall before the first or past the last input sample are skipped, which equals
    // silence there. With a half width of 32, output 0 starts at tap 31.
    std::size_t j0 = first < 0 ? static_cast<std::size_t>(-first) : 0;
    std::size_t j1 = taps;
    if (first + static_cast<std::ptrdiff_t>(taps) > static_cast<std::ptrdiff_t>(n))
      j1 = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(n) - first);
    work.out.push_back(dot(f + j0, raw + first + static_cast<std::ptrdiff_t>(j0), j1 - j0));
  }
}

// Joining comes before the drain so that the capture thread has closed the stream and the buffer
// is complete. The work is swapped out under its lock and converted outside it, which leaves the
// recorder with empty work.
std::vector<float> Recorder::finish() {
  stop_->store(true);
  if (thread_.joinable()) thread_.join();
  Work taken;
  {
    std::lock_guard lock(work_lock_);
    std::swap(taken, work_);
  }
  drain(taken, true);
  return std::move(taken.out);
}

}  // namespace kivo::voice::capture
