#pragma once
// Audio capture over ALSA: the input devices and the default one, a device's default input
// configuration, and input streams that deliver interleaved blocks on a thread of their own
// with errors classified by kind. It knows nothing of what the samples are for.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/expected.hpp"

namespace kivo::audio {

inline constexpr const char* kHost = "alsa";

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };
// The short name: "i8", "i16", ..., "f64".
const char* format_name(SampleFormat f);

enum class ErrorKind {
  DeviceBusy,
  RouteChanged,
  DeviceNotAvailable,
  HostNotAvailable,
  InvalidInput,
  PermissionDenied,
  RealtimeDenied,
  ResourceLimit,
  StreamInvalidated,
  ConfigNotSupported,
  NotSupported,
  Xrun,
  Backend,
  Other,
};

struct StreamError {
  ErrorKind kind;
  std::string text;
};

struct Device {
  std::string name;                        // the ALSA PCM name ("default", "pulse", ...)
  std::optional<std::string> description;  // from the configuration's hint, when it has one
  // "alsa:{name}".
  std::string id() const { return std::string(kHost) + ":" + name; }
};

struct Config {
  unsigned channels = 0;
  unsigned rate = 0;
  SampleFormat format = SampleFormat::I16;
};

// The devices the configuration names that can capture, in its order. Fails with the
// library's text when the device hints cannot be read.
Result<std::vector<Device>> input_devices();
// The system's default input ("default"), when it can be opened for capture.
std::optional<Device> default_input();
// The device of an id "alsa:{name}" when that PCM can be opened for capture; none for any
// other text.
std::optional<Device> find_input(std::string_view id);
// The configuration the device offers first: two channels or fewer, 48 kHz or the nearest
// rate, 16-bit integers when it takes them.
Result<Config> default_config(const Device& device);

// Interleaved samples in the stream's format: `bytes` bytes, a whole number of samples.
using DataFn = std::function<void(const void* data, std::size_t bytes)>;
using ErrorFn = std::function<void(const StreamError&)>;

class InputStream {
 public:
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  // Starts delivery on the stream's own thread.
  Status play();

  struct Impl;
  explicit InputStream(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Opens the device for capture with the configuration. Closing (destroying) the stream stops
// delivery and waits for its thread.
Result<std::unique_ptr<InputStream>> open_input(const Device& device, const Config& config, DataFn data,
                                                ErrorFn error);

}  // namespace kivo::audio
