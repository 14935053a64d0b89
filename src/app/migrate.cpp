#include "app/migrate.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/dirs.hpp"
#include "platform/diag.hpp"
#include "settings/settings.hpp"
#include "updates/updates.hpp"
#include "workspaces/workspaces.hpp"

namespace kivo::migrate {

namespace fs = std::filesystem;

namespace {

// A symbolic link counts as existing, dangling or not: it is moved itself.
bool exists_no_follow(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

void migrate_identifier_dirs(const std::string& current_identifier) {
  if (current_identifier == kOldIdentifier) return;

  std::vector<fs::path> bases;
  // The local data base is the data base on this platform; the dedup below merges them.
  for (auto b : {dirs::config_base(), dirs::data_base(), dirs::data_base(), dirs::cache_base()})
    if (b) bases.push_back(*b);
  std::sort(bases.begin(), bases.end());
  bases.erase(std::unique(bases.begin(), bases.end()), bases.end());

  const std::string old_id = kOldIdentifier;
  const std::pair<std::string, std::string> names[] = {
      {old_id, current_identifier},
      {old_id + ".binarycookies", current_identifier + ".binarycookies"},
  };

  std::vector<std::pair<fs::path, fs::path>> moved;
  for (const auto& base : bases) {
    for (const auto& [old_name, new_name] : names) {
      fs::path from = base / old_name;
      fs::path to = base / new_name;
      if (!exists_no_follow(from) || exists_no_follow(to)) continue;
      if (std::rename(from.c_str(), to.c_str()) != 0) {
        diag::warn("cannot move {} → {}: {}", from.string(), to.string(), std::generic_category().message(errno));
        continue;
      }
      moved.emplace_back(std::move(from), std::move(to));
    }
  }
  for (const auto& [from, to] : moved) diag::warn("moved {} → {}", from.string(), to.string());
}

void move_store_documents(const std::string& identifier) {
  auto data = data_dir(identifier);
  auto config = config_dir(identifier);
  if (!data || !config) return;
  auto moves = settings::move_store(*data, *config,
                                    {updates::kMemoKey, workspaces::kCatalogKey, workspaces::kSessionKey,
                                     workspaces::kLegacySessionKey});
  for (const auto& name : moves.moved)
    diag::warn("moved {} → {}", (*data / settings::kStoreFolder / name).string(),
               (*config / settings::kStoreFolder / name).string());
  // The workspace documents went the other way: builds that kept them beside the other
  // documents left them in the configuration directory.
  workspaces::move_documents(*config, *data);
}

}  // namespace kivo::migrate
