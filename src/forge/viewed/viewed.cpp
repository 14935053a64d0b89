#include "forge/viewed/viewed.hpp"

#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "files/fsops.hpp"
#include "platform/diag.hpp"
#include "platform/json/json.hpp"

namespace kivo::forge::viewed {

std::mutex LOCK;

namespace {

using OJson = nlohmann::ordered_json;

enum class Read { Ok, Missing, Damaged, Unreadable };

struct Loaded {
  Read state = Read::Ok;
  int error = 0;
  Doc doc;
};

Loaded read(const std::filesystem::path& path) {
  Loaded out;
  auto whole = fsops::read_whole(path);
  if (whole.missing) {
    out.state = Read::Missing;
    return out;
  }
  if (whole.error != 0) {
    out.state = Read::Unreadable;
    out.error = whole.error;
    return out;
  }
  auto parsed = kivo::json::parse_or_discarded<nlohmann::ordered_json>(whole.bytes);
  if (!parsed.is_object()) {
    out.state = Read::Damaged;
    return out;
  }
  for (const auto& [key, files] : parsed.items()) {
    if (!files.is_object()) continue;
    Marks marks;
    for (const auto& [path, mark] : files.items())
      if (mark.is_string()) marks[path] = mark.get<std::string>();
    if (!marks.empty()) out.doc.emplace_back(key, std::move(marks));
  }
  return out;
}

std::string saving_failed(std::string_view why) { return fmt::format("cannot save viewed marks: {}", why); }

}  // namespace

Doc load(const std::filesystem::path& data_dir) { return read(data_dir / kFileName).doc; }

Marks marks_of(const std::filesystem::path& data_dir, const std::string& key) {
  for (auto& [k, marks] : load(data_dir))
    if (k == key) return std::move(marks);
  return {};
}

Status set_many(const std::filesystem::path& data_dir, const std::string& key,
                const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::lock_guard lock(LOCK);
  auto path = data_dir / kFileName;
  auto loaded = read(path);
  // A store that exists but cannot be read is left alone rather than written over.
  if (loaded.state == Read::Unreadable) return fail(saving_failed(std::strerror(loaded.error)));
  if (loaded.state == Read::Damaged) {
    auto moved = fsops::move_aside(path, "pr-viewed");
    if (!moved) return fail(saving_failed(fmt::format("the damaged store could not be moved aside: {}",
                                                      std::strerror(moved.error()))));
    diag::warn("{} could not be read; kept as {} and starting again", kFileName, *moved);
  }
  auto& doc = loaded.doc;
  Marks marks;
  for (auto it = doc.begin(); it != doc.end(); ++it)
    if (it->first == key) {
      marks = std::move(it->second);
      doc.erase(it);
      break;
    }
  for (const auto& [file, mark] : changes) {
    if (mark) marks[file] = *mark;
    else marks.erase(file);
  }
  // The pull request just ticked is the most recent; it is never the one given up.
  if (!marks.empty()) doc.emplace_back(key, std::move(marks));
  std::size_t limit = kMaxPrs;
  while (doc.size() > limit) doc.erase(doc.begin());
  OJson out = OJson::object();
  for (const auto& [k, m] : doc) {
    OJson files = OJson::object();
    for (const auto& [file, mark] : m) files[file] = mark;
    out[k] = std::move(files);
  }
  auto written = fsops::atomic_write(path, out.dump(-1, ' ', false, OJson::error_handler_t::replace), 0600);
  if (!written) return fail(saving_failed(written.error().message()));
  return {};
}

}  // namespace kivo::forge::viewed
