/*
 * Knows which speech models exist, where their files live, and how to fetch, check and delete
 * them. A table, built in or read from the file named by KIVO_VOICE_MODELS, gives each file's size
 * and SHA-256 digest, and the other functions judge files by it. download() collects data in a
 * ".part" file that a later call can resume, and finish() checks it and renames it into place. A
 * ".verified" marker beside the model records the size and modification time that passed, so
 * verify_file() need not hash a large file at every load.
 */
#include "platform/json/json.hpp"
#include "voice/models.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <sodium.h>

#include "platform/http/http.hpp"
#include "platform/utf8.hpp"

// The model host's folders. The files are taken from the main branch; their digests (taken
// at the revision named in tests/voice/fixtures/model-digests.md) still prove every download.
#ifndef KIVO_VOICE_MODEL_HOST
#define KIVO_VOICE_MODEL_HOST "https://huggingface.co/ggerganov/whisper.cpp/resolve/main"
#endif
#ifndef KIVO_VOICE_VAD_HOST
#define KIVO_VOICE_VAD_HOST "https://huggingface.co/ggml-org/whisper-vad/resolve/main"
#endif

namespace kivo::voice::models {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

const char* tier_name(ModelTier t) {
  switch (t) {
    case ModelTier::Recommended:
      return "recommended";
    case ModelTier::Accurate:
      return "accurate";
    case ModelTier::Fast:
      return "fast";
  }
  // Reached if the value is none of the enumerators, which a cast could produce.
  return "fast";
}

namespace {

// The digests of the files the model host serves under these names (see model_digests.inc).
#include "voice/model_digests.inc"

// The voice-detection model is kept apart from the speech models so that catalog() does not offer
// it as a choice.
struct Table {
  std::vector<ModelSpec> models;
  ModelSpec vad;
};

// A row's size and digest describe one exact file and must change together: installed() compares
// the size, while finish() and verify_file() compare both.
Table builtin() {
  Table t;
  const std::string host = KIVO_VOICE_MODEL_HOST;
  t.models = {
      {"large-v3-turbo-q5_0", "Whisper large-v3 turbo (q5)", "ggml-large-v3-turbo-q5_0.bin", kDigestTurboQ5,
       "Near large-v3 accuracy at several times the speed. Best default.", host, 574041195, 900,
       ModelTier::Recommended},
      {"large-v3-turbo-q8_0", "Whisper large-v3 turbo (q8)", "ggml-large-v3-turbo-q8_0.bin", kDigestTurboQ8,
       "Turbo with lighter quantization: a little more accurate, a little slower.", host, 874188075, 1200,
       ModelTier::Accurate},
      {"large-v3-q5_0", "Whisper large-v3 (q5)", "ggml-large-v3-q5_0.bin", kDigestLargeQ5,
       "Most accurate for rare languages and heavy accents; 3–4× slower than turbo.", host, 1081140203, 1900,
       ModelTier::Accurate},
      {"small-q5_1", "Whisper small (q5)", "ggml-small-q5_1.bin", kDigestSmallQ5,
       "Fast on older CPUs without a GPU; noticeably weaker on jargon and mixed languages.", host, 190085487, 500,
       ModelTier::Fast},
      {"base-q5_1", "Whisper base (q5)", "ggml-base-q5_1.bin", kDigestBaseQ5,
       "Tiny and instant, for low-end machines; English-centric quality.", host, 59707625, 250, ModelTier::Fast},
  };
  t.vad = {VAD_ID,      "Silero VAD v6.2.0", "ggml-silero-v6.2.0.bin", kDigestVad, "Voice activity detection",
           KIVO_VOICE_VAD_HOST, 885098, 10, ModelTier::Fast};
  return t;
}

// Keys read with at() are required and throw when missing; those read with value() have defaults.
// The catch turns a missing key or a wrong type into an ordinary failure. An unknown tier counts
// as fast.
Result<ModelSpec> row_from_json(const json& r) {
  if (!r.is_object()) return fail("a model row is not an object");
  try {
    ModelSpec s;
    s.id = r.at("id").get<std::string>();
    s.label = r.at("label").get<std::string>();
    s.file = r.at("file").get<std::string>();
    s.sha256 = r.at("sha256").get<std::string>();
    s.summary = r.value("summary", std::string());
    s.url = r.at("url").get<std::string>();
    s.bytes = r.at("bytes").get<std::uint64_t>();
    s.ram_mb = r.value("ramMb", 0u);
    std::string tier = r.value("tier", std::string("fast"));
    s.tier = tier == "recommended" ? ModelTier::Recommended : tier == "accurate" ? ModelTier::Accurate : ModelTier::Fast;
    // A file name is one plain component: a table never points outside the models folder.
    if (s.file.empty() || s.file.find('/') != std::string::npos || s.file == "." || s.file == "..")
      return fail("a model file name is not a plain name");
    return s;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

const Table& table() {
  // Built once, on first use, and kept until exit: a later change of the environment has no
  // effect, and references from MODELS() and VAD_MODEL() stay valid. Nothing called in here may
  // use those two, as that would re-enter an initialization still in progress.
  static const Table t = [] {
    // A table of the caller's own (a local model host, test models): the environment is the
    // user's, so it may name one in a visible run too, where the microphone works. Said on
    // the log, so a replaced table never goes unnoticed.
    if (const char* path = std::getenv("KIVO_VOICE_MODELS"); path && *path) {
      std::ifstream in(path);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      json j = kivo::json::parse_or_discarded(text);
      // Text that does not parse is not an object either, so table_from_json() refuses it and the
      // built-in table is used.
      if (auto parsed = table_from_json(j)) {
        std::fprintf(stderr, "kivo voice: the model table of KIVO_VOICE_MODELS is in use\n");
        return Table{std::move(parsed->first), std::move(parsed->second)};
      }
      std::fprintf(stderr, "kivo voice: KIVO_VOICE_MODELS ignored: not a model table\n");
    }
    return builtin();
  }();
  return t;
}

// Identifies a state of the file without reading it: 885098 bytes modified at 2 s and 5 ns give
// "885098 2000000005". Times before the epoch count as 0.
std::string stamp(const struct stat& st) {
  long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  if (ns < 0) ns = 0;
  return fmt::format("{} {}", static_cast<unsigned long long>(st.st_size), ns);
}

std::string damaged(const ModelSpec& s) {
  return fmt::format("{} is damaged — delete it and download it again in Settings › Dictation", s.label);
}

// verify_file() is given a path and no id, so the row is looked up by file name.
std::optional<ModelSpec> by_file(std::string_view name) {
  for (const auto& m : MODELS())
    if (m.file == name) return m;
  if (VAD_MODEL().file == name) return VAD_MODEL();
  return std::nullopt;
}

}  // namespace

Result<std::pair<std::vector<ModelSpec>, ModelSpec>> table_from_json(const json& v) {
  if (!v.is_object() || !v.contains("models") || !v["models"].is_array() || !v.contains("vad"))
    return fail("expected {\"models\": [...], \"vad\": {...}}");
  std::vector<ModelSpec> rows;
  // One bad row refuses the whole table, so a replacement is never used in part.
  for (const auto& r : v["models"]) rows.push_back(TRY(row_from_json(r)));
  ModelSpec vad = TRY(row_from_json(v["vad"]));
  // The row's own id is overwritten because other code recognizes this model by VAD_ID.
  vad.id = VAD_ID;
  return std::pair{std::move(rows), std::move(vad)};
}

const std::vector<ModelSpec>& MODELS() { return table().models; }
const ModelSpec& VAD_MODEL() { return table().vad; }

std::optional<ModelSpec> spec(std::string_view id) {
  for (const auto& m : MODELS())
    if (m.id == id) return m;
  // The voice-detection model is found as well, so it can be downloaded and removed by id; a
  // caller that needs a speech model must exclude it, as local_paths() does.
  if (VAD_MODEL().id == id) return VAD_MODEL();
  return std::nullopt;
}

fs::path models_dir(const fs::path& data_dir) { return data_dir / "voice" / "models"; }
fs::path model_path(const fs::path& data_dir, const ModelSpec& s) { return models_dir(data_dir) / s.file; }
// Lies in the same folder as the finished model, so that finish() can move it with a plain rename.
fs::path part_path(const fs::path& data_dir, const ModelSpec& s) { return models_dir(data_dir) / (s.file + ".part"); }
// Appends to the whole name, extension included: "ggml-base-q5_1.bin" has its marker in
// "ggml-base-q5_1.bin.verified".
fs::path verified_path(const fs::path& path) {
  auto p = path;
  p.replace_filename(path.filename().string() + ".verified");
  return p;
}

// Compares the size and nothing else, which is cheap enough for every catalog call; the content is
// judged by verify_file(). A missing file, or one a byte short, is not installed.
bool installed(const fs::path& data_dir, const ModelSpec& s) {
  struct stat st {};
  if (::stat(model_path(data_dir, s).c_str(), &st) != 0) return false;
  return static_cast<std::uint64_t>(st.st_size) == s.bytes;
}

// Eight threads or more get the turbo model, seven get the small one. With a replaced table the id
// may match no row, and then no entry is marked as recommended.
std::string recommended_for(unsigned threads) { return threads >= 8 ? "large-v3-turbo-q5_0" : "small-q5_1"; }

ordered_json catalog(const fs::path& data_dir, unsigned threads) {
  std::string rec = recommended_for(threads);
  ordered_json list = ordered_json::array();
  for (const auto& m : MODELS()) {
    struct stat st {};
    // The size of an unfinished download, or 0 without one; this is the point from which
    // download() would resume.
    std::uint64_t partial = ::stat(part_path(data_dir, m).c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    ordered_json e;
    e["id"] = m.id;
    e["label"] = m.label;
    e["file"] = m.file;
    e["bytes"] = m.bytes;
    e["sha256"] = m.sha256;
    e["tier"] = tier_name(m.tier);
    e["summary"] = m.summary;
    e["ramMb"] = m.ram_mb;
    e["installed"] = installed(data_dir, m);
    e["partial"] = partial;
    e["recommended"] = m.id == rec;
    list.push_back(std::move(e));
  }
  ordered_json c;
  c["models"] = std::move(list);
  c["dir"] = utf8::lossy(models_dir(data_dir).string());
  c["recommended"] = rec;
  // Matches the engine, which loads models with use_gpu set to false.
  c["gpu"] = false;
  return c;
}

ordered_json catalog(const fs::path& data_dir) {
  cpu_set_t set;
  // Stays 0 if the affinity query fails, which leads to the small model being recommended.
  unsigned threads = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) threads = static_cast<unsigned>(CPU_COUNT(&set));
  return catalog(data_dir, threads);
}

Result<std::string> sha256_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  // Reads in blocks of 1 MiB, so the memory needed does not grow with a model of a gigabyte or
  // more.
  std::vector<unsigned char> block(1 << 20, 0);
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    // A signal interrupted the read before any data arrived; nothing is lost by asking again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close(), which may change errno.
      std::string err = std::strerror(errno);
      ::close(fd);
      return fail(err);
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, block.data(), static_cast<unsigned long long>(n));
  }
  ::close(fd);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  std::string hex;
  // Two lower-case digits per byte, so 10 becomes "0a". Digests are compared as text, so a table
  // must spell them the same way.
  for (unsigned i = 0; i < sizeof digest; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// To be called only after the digest has matched, since verify_file() takes the marker as proof.
// Failing to write it is no error: the next check merely hashes the file again.
void mark_verified(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  std::ofstream out(verified_path(path), std::ios::binary | std::ios::trunc);
  out << stamp(st);
}

// Tries the cheap checks first: the marker, then the size, and the digest last. The outcome of a
// full check is stored in a new marker.
Status verify_file(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !utf8::valid(name)) return {};
  auto row = by_file(name);
  // A file the table does not list has no digest to compare with, so it passes unchecked.
  if (!row) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(fmt::format("cannot read {}: {}", row->label, std::strerror(errno)));
  std::string now = stamp(st);
  {
    std::ifstream in(verified_path(path), std::ios::binary);
    if (in) {
      std::string marker((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Size and modification time are those that passed before. Rewriting the file changes its
      // time, which makes the marker stale and forces the full check.
      if (marker == now) return {};
    }
  }
  if (static_cast<std::uint64_t>(st.st_size) != row->bytes) return fail(damaged(*row));
  auto digest = sha256_file(path);
  // A file that cannot be read is reported as damaged too, the same as one with a wrong digest.
  if (!digest || *digest != row->sha256) return fail(damaged(*row));
  mark_verified(path);
  return {};
}

Status remove(const fs::path& data_dir, std::string_view id) {
  auto s = spec(id);
  if (!s) return fail(fmt::format("unknown model: {}", id));
  auto model = model_path(data_dir, *s);
  // The marker goes first, so a failure on the model file cannot leave a marker without its model.
  // A file that does not exist is no error, which makes deleting twice, or deleting just a partial
  // download, succeed.
  for (const auto& p : {verified_path(model), model, part_path(data_dir, *s)}) {
    if (::unlink(p.c_str()) != 0 && errno != ENOENT)
      return fail(fmt::format("cannot delete {}: {}", p.string(), std::strerror(errno)));
  }
  return {};
}

// ---- Downloads ----

nlohmann::ordered_json Progress::to_json() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["received"] = received;
  j["total"] = total;
  j["state"] = state;
  // The key is left out when there is no error, not written as null.
  if (error) j["error"] = *error;
  return j;
}

namespace {

constexpr const char* kStalled = "download interrupted: no data for 30 s — try again to resume";

std::string errno_text() { return std::strerror(errno); }

}  // namespace

std::string status_text(long status) {
  // A code without a known phrase still gives a full text, in the form "599 <unknown status
  // code>".
  return fmt::format("{} {}", status, http::reason_phrase(status).value_or("<unknown status code>"));
}

// Turns a complete ".part" file into the installed model. Size and digest are checked before the
// rename, so the model's own name is never given to unchecked data.
Status finish(const fs::path& data_dir, const ModelSpec& s) {
  auto part = part_path(data_dir, s);
  struct stat st {};
  if (::stat(part.c_str(), &st) != 0) return fail(errno_text());
  // Data of the wrong size or digest is deleted, because resuming would only build on it; the next
  // attempt starts from zero. A file that could not be read for hashing is kept.
  if (static_cast<std::uint64_t>(st.st_size) != s.bytes) {
    ::unlink(part.c_str());
    return fail(fmt::format("download size mismatch ({} of {} bytes) — try again", static_cast<std::uint64_t>(st.st_size),
                            s.bytes));
  }
  auto digest = TRY(sha256_file(part));
  if (digest != s.sha256) {
    ::unlink(part.c_str());
    return fail("checksum mismatch — the download was corrupted; try again");
  }
  auto model = model_path(data_dir, s);
  if (::rename(part.c_str(), model.c_str()) != 0) return fail(errno_text());
  // Follows the rename because the marker is named after the final file and stamps what is found
  // there.
  mark_verified(model);
  return {};
}

// Fetches what is missing of one model, then verifies and installs it. Callbacks on the request do
// the work: on_status opens the file, the data callback appends to it, and abort ends the
// transfer. They share the local variables below, from which the causes of a failure are sorted
// out afterwards.
Status download(const fs::path& data_dir, const ModelSpec& s, const Reporter& report, const Flag& cancel,
                const Limits& limits) {
  auto tell = [&](std::uint64_t received, const char* state) { report(Progress{s.id, received, s.bytes, state, {}}); };
  if (installed(data_dir, s)) {
    tell(s.bytes, "done");
    return {};
  }
  std::error_code ec;
  fs::create_directories(models_dir(data_dir), ec);
  if (ec) return fail(ec.message());
  auto part = part_path(data_dir, s);
  std::uint64_t have = 0;
  struct stat st {};
  if (::stat(part.c_str(), &st) == 0) have = static_cast<std::uint64_t>(st.st_size);
  // More data than the model has cannot be a beginning of it, so it is discarded. Exactly
  // `s.bytes` skips the request and goes straight to verification.
  if (have > s.bytes) {
    ::unlink(part.c_str());
    have = 0;
  }
  if (have < s.bytes) {
    using clock = std::chrono::steady_clock;
    http::Request req;
    req.url = fmt::format("{}/{}", s.url, s.file);
    // Asks for the remainder: with 1000 bytes on disk the header reads "bytes=1000-", as offsets
    // count from 0.
    if (have > 0) req.headers.emplace_back("Range", fmt::format("bytes={}-", have));
    req.timeout = std::chrono::milliseconds(0);  // no limit on the whole transfer
    req.connect_timeout = limits.connect;
    req.read_timeout = limits.stall;
    req.user_agent = "kivo-desktop";
    req.max_redirects = 10;
    // The limit is lifted because a model is far larger than an ordinary answer, and its data goes
    // to disk as it arrives.
    req.max_body = std::numeric_limits<std::size_t>::max();
    req.allow_http = true;  // the address comes from the built-in table (or the caller's own)
    int fd = -1;
    std::string write_error;
    bool http_error = false;
    long status = 0;
    bool cancelled = false, stalled = false;
    auto last_data = clock::now();
    auto last_report = clock::now();
    auto open_part = [&]() -> bool {
      // `have` is read when this is called, after on_status may have set it to 0. A resumed
      // transfer then appends, and a full one empties the old file first.
      int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (have > 0 ? O_APPEND : O_TRUNC);
      fd = ::open(part.c_str(), flags, 0666);
      if (fd < 0) write_error = errno_text();
      return fd >= 0;
    };
    req.on_status = [&](long code) {
      status = code;
      // With 206 the server sends the remainder and `have` stands. Keeping it on a 200 would
      // append the whole file to the old part.
      if (code == 200 && have > 0) have = 0;  // the server ignored the range: the whole file comes
      else if (code < 200 || code > 299) {
        // Refused before the file is opened, so an error page never reaches the partial download,
        // which stays for a later attempt.
        http_error = true;
        return false;
      }
      last_report = clock::now();
      return open_part();
    };
    // Each condition records its cause as it ends the transfer, because the client's own result
    // would not tell a cancel from a stall or a full disk.
    req.abort = [&] {
      if (cancel && cancel->load()) return cancelled = true;
      // The body's own watch; until the answer's head the client's read limit decides.
      if (status != 0 && clock::now() - last_data >= limits.stall) return stalled = true;
      return !write_error.empty();
    };
    auto outcome = http::get(req, [&](const char* data, std::size_t len, std::optional<std::uint64_t>) {
      last_data = clock::now();
      // After a failed write the remaining data is ignored until `abort` stops the transfer;
      // writing on would leave a gap in the file.
      if (!write_error.empty()) return;
      while (len > 0) {
        // write() may take fewer bytes than offered, so the loop moves on by what was written.
        // `have` counts bytes on disk, not bytes received.
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          write_error = errno_text();
          return;
        }
        data += n;
        len -= static_cast<size_t>(n);
        have += static_cast<std::uint64_t>(n);
      }
      auto now = clock::now();
      // Limits progress reports to one per `report_every`, however small the pieces are in which
      // data arrives.
      if (now - last_report >= limits.report_every) {
        tell(have, "downloading");
        last_report = now;
      }
    });
    if (fd >= 0) ::close(fd);
    // The recorded causes are examined before `outcome`, since an aborted request comes back as a
    // mere client error. Cancelling keeps the partial file, so the next download resumes it.
    if (cancelled) {
      report(Progress{s.id, have, s.bytes, "cancelled", {}});
      return fail("cancelled");
    }
    if (!write_error.empty()) return fail(write_error);
    // Waiting for the answer's head is the request failing (in the client's words); waiting
    // for its body, the transfer being interrupted (which a later download resumes).
    if (stalled) return fail(kStalled);
    if (http_error) return fail(fmt::format("download failed: HTTP {}", status_text(status)));
    if (!outcome) {
      // Before the answer's head the request failed; after it, the body did.
      if (status == 0) return fail(fmt::format("download failed: {}", outcome.error()));
      // A read timeout in the client is the same event as a stall seen by `abort`, so both get the
      // same message.
      if (outcome.error().find("Timeout") != std::string::npos) return fail(kStalled);
      return fail(fmt::format("download interrupted: {}", outcome.error()));
    }
    if (outcome->status < 200 || outcome->status > 299)
      return fail(fmt::format("download failed: HTTP {}", status_text(outcome->status)));
    // Still 0 when on_status was not called, so no file has been opened yet. finish() needs one to
    // examine, and an empty one then gives its size message.
    if (status == 0) {
      // An answer without any body: the partial download is still created (or emptied).
      if (outcome->status == 200) have = 0;
      if (!open_part()) return fail(write_error);
      ::close(fd);
    }
  }
  // Also reached with a complete part from an earlier run. A transfer that ended early without an
  // error is caught in finish() by the size check.
  tell(have, "verifying");
  TRY_VOID(finish(data_dir, s));
  tell(s.bytes, "done");
  return {};
}

}  // namespace kivo::voice::models
