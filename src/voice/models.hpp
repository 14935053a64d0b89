#pragma once
// The speech models the application knows: the fixed table, where their files live under
// the data directory, whether one is installed, the catalogue the settings screen shows,
// the load-time check with its verified marker, removal, and resumable downloads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::voice::models {

enum class ModelTier { Recommended, Accurate, Fast };
const char* tier_name(ModelTier t);

struct ModelSpec {
  std::string id;
  std::string label;
  std::string file;
  std::string sha256;
  std::string summary;
  std::string url;  // the folder on the model host; the file is "{url}/{file}"
  std::uint64_t bytes = 0;
  std::uint32_t ram_mb = 0;
  ModelTier tier = ModelTier::Fast;
};

inline constexpr const char* VAD_ID = "silero-vad";

// The five recognition models, in catalogue order, and the voice-activity model.
// KIVO_VOICE_MODELS may name a JSON file that replaces the table (a local model host).
const std::vector<ModelSpec>& MODELS();
const ModelSpec& VAD_MODEL();
// Reads a replacement table: {"models": [...], "vad": {...}}, rows with the keys of the catalogue
// plus "url". Exposed for tests.
Result<std::pair<std::vector<ModelSpec>, ModelSpec>> table_from_json(const nlohmann::json& v);

// The row of `id`, recognition or voice-activity model, compared byte for byte.
std::optional<ModelSpec> spec(std::string_view id);

std::filesystem::path models_dir(const std::filesystem::path& data_dir);
std::filesystem::path model_path(const std::filesystem::path& data_dir, const ModelSpec& s);
std::filesystem::path part_path(const std::filesystem::path& data_dir, const ModelSpec& s);
std::filesystem::path verified_path(const std::filesystem::path& path);
// The model file exists (links followed) with exactly the table's size.
bool installed(const std::filesystem::path& data_dir, const ModelSpec& s);

// The id recommended for a machine with `threads` hardware threads (0: unknown).
std::string recommended_for(unsigned threads);
// The catalogue object, keys in their order ("models", "dir", "recommended", "gpu").
nlohmann::ordered_json catalog(const std::filesystem::path& data_dir, unsigned threads);
nlohmann::ordered_json catalog(const std::filesystem::path& data_dir);

Result<std::string> sha256_file(const std::filesystem::path& path);
// Confirms that a model file is complete and intact before it is loaded.
Status verify_file(const std::filesystem::path& path);
void mark_verified(const std::filesystem::path& path);
Status remove(const std::filesystem::path& data_dir, std::string_view id);

// Progress of one download: the payload of "voice:download".
struct Progress {
  std::string id;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::string state;  // downloading, verifying, done, cancelled, error
  std::optional<std::string> error;
  // id, received, total, state, then error when there is one.
  nlohmann::ordered_json to_json() const;
};
using Reporter = std::function<void(const Progress&)>;
using Flag = std::shared_ptr<std::atomic<bool>>;

// Time limits of a transfer (fixed in the product; tests shorten none of them).
struct Limits {
  std::chrono::milliseconds stall{30000};
  std::chrono::milliseconds connect{20000};
  std::chrono::milliseconds report_every{120};
};

// One model: installed check, transfer with resume, proof and rename, marker.
Status download(const std::filesystem::path& data_dir, const ModelSpec& s, const Reporter& report, const Flag& cancel,
                const Limits& limits = {});
// "{status} {standard reason phrase}", e.g. "416 Range Not Satisfiable".
std::string status_text(long status);
// The final proof of a complete partial download and its move into place.
Status finish(const std::filesystem::path& data_dir, const ModelSpec& s);

}  // namespace kivo::voice::models
