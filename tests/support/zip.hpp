#pragma once
// Zip archives made by the tests with libzip: workbooks, documents and archives of parts.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kivo::testing {

// Writes a zip archive of the given parts (deflated) with libzip.
inline void make_zip(const std::filesystem::path& file, const std::vector<std::pair<std::string, std::string>>& parts,
                     int level = 9) {
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (auto& [name, body] : parts) {
    // libzip frees the copy it is given once the archive is written.
    void* copy = std::malloc(body.size() ? body.size() : 1);
    std::memcpy(copy, body.data(), body.size());
    zip_source_t* src = zip_source_buffer(z, copy, body.size(), 1);
    ASSERT_NE(src, nullptr);
    zip_int64_t idx = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
    ASSERT_GE(idx, 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level));
  }
  ASSERT_EQ(zip_close(z), 0);
}

}  // namespace kivo::testing
