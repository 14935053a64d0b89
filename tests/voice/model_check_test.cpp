// The check before a model file is loaded: the verified marker spares the full hash only
// while the file keeps the size and modification time it had when it was proven good.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "../support/temp_dir.hpp"
#include "platform/crypto/hash.hpp"
#include "voice/models.hpp"

namespace kivo::voice::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::string stamp_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return std::to_string(st.st_size) + " " + std::to_string(ns);
}
void set_mtime(const fs::path& p, long sec) {
  struct timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(VoiceModelCheck, TheMarkerHoldsOnlyForTheUnchangedFile) {
  testing::TempDir dir;
  const std::string good(4096, 'g');
  const std::string bad(4096, 'b');
  json table = {{"models", json::array({{{"id", "tiny"}, {"label", "Tiny model"}, {"file", "ggml-tiny-check.bin"},
                                         {"sha256", crypto::sha256_hex(good)}, {"bytes", good.size()},
                                         {"url", "http://127.0.0.1:9/m"}}})},
                {"vad", {{"id", "silero-vad"}, {"label", "VAD"}, {"file", "ggml-vad-check.bin"},
                         {"sha256", crypto::sha256_hex("v")}, {"bytes", 1}, {"url", "http://127.0.0.1:9/v"}}}};
  std::ofstream(dir / "table.json") << table.dump();
  // Read once, at the first use (ctest runs each test alone).
  ::setenv("KIVO_VOICE_MODELS", (dir / "table.json").c_str(), 1);
  ASSERT_EQ(MODELS().size(), 1u);
  const fs::path model = dir / "ggml-tiny-check.bin";
  const fs::path marker = verified_path(model);
  const std::string damaged = "Tiny model is damaged — delete it and download it again in Settings › Dictation";

  // Proven good once: the marker holds the file's stamp, with no newline.
  write(model, good);
  set_mtime(model, 1'000'000);
  ASSERT_TRUE(verify_file(model));
  EXPECT_EQ(read(marker), stamp_of(model));

  // Same size and time, other content: the marker is trusted and nothing is hashed.
  write(model, bad);
  set_mtime(model, 1'000'000);
  EXPECT_TRUE(verify_file(model));

  // Touched: hashed again, refused, and the old marker is left as it was.
  set_mtime(model, 2'000'000);
  auto refused = verify_file(model);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), damaged);
  EXPECT_NE(read(marker), stamp_of(model));

  // A marker with a trailing newline never matches: the good file is hashed and the marker
  // written anew without it.
  write(model, good);
  write(marker, stamp_of(model) + "\n");
  ASSERT_TRUE(verify_file(model));
  EXPECT_EQ(read(marker), stamp_of(model));

  // A missing file names the model and the system's reason.
  fs::remove(model);
  auto gone = verify_file(model);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "cannot read Tiny model: No such file or directory");
}

}  // namespace
}  // namespace kivo::voice::models
