#pragma once
// Downloads of browser tabs: where each file goes (straight to the download folder after the
// user's own action, else a private staging folder until the user keeps it), its row, its
// end, and the keep, discard and cancel decisions.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"

namespace kivo::browser {

inline constexpr std::uint64_t kOwnDownloadMs = 10'000;
// The most often a running download's progress is told while bytes arrive.
inline constexpr std::chrono::milliseconds kProgressEvery{250};
inline constexpr std::size_t kStagedPerTab = 3;
inline constexpr const char* kDownloadGone = "this download is gone";

// While it downloads, the engine writes beside the file under its name and ".wkdownload": a
// download's name leaves room for that, so that the engine's own file name stays within one
// path component.
// (255 is the longest name of one component the name cleaner gives.)
inline constexpr std::size_t kMaxDownloadName = 255 - std::string_view(".wkdownload").size();

// Names a file placed in the download folder may take: the name itself, then "{stem} 2{ext}"
// up to "{stem} 9999{ext}", the stem as it stands.
inline constexpr std::size_t kNameCandidates = 9999;

struct DownloadStart {
  std::filesystem::path dest;
  std::string id;
  // The destination was made for this download (its claimed name, or a file in its own
  // staging folder): the engine may write over it. Otherwise nothing there is replaced.
  bool overwrite = true;
};

// Whether a gesture or user load at `at` (ms, 0 = none) makes a download at `now` the
// user's own: at most kOwnDownloadMs before it, never later than the clock.
bool own_download(std::uint64_t at, std::uint64_t now);
// A free name for `name` in `dir` (the name itself, else "{stem} {n}{ext}").
std::filesystem::path unique_path(const std::filesystem::path& dir, const std::string& name);
// The engine is about to download `url` in `tab` under the proposed `name` (made safe here):
// the destination and the download's id, or none to refuse it. Main thread.
std::optional<DownloadStart> on_download_start(shell::App& app, const std::string& tab, const std::string& url,
                                               const std::string& name, const std::filesystem::path& download_dir);
// The engine ended a download ("done" or "failed"); `path` is the file it wrote, when known,
// and `why` says in words why a failed one failed.
void on_download(shell::App& app, const std::string& tab, const std::string& url,
                 const std::optional<std::filesystem::path>& path, const std::string& state, const std::string& why);
// Why a download whose body ended `received` bytes into the `announced` length failed, with
// the engine's own words for the break when it gave any.
std::string cut_short_reason(std::uint64_t received, std::uint64_t announced, const std::string& engine_said);
// Moves a kept staged file to a free name in the download folder, never over another file.
// Runs where it is called: on the main thread at a transfer's end, on a worker when a
// finished download is kept.
void finish_staged(shell::App& app, const std::string& id, const std::string& tab, const std::string& url,
                   const std::filesystem::path& staged);
// The bytes of a running download of the engine's so far, and its whole size when known.
void on_download_progress(shell::App& app, const std::string& id, std::uint64_t received,
                          std::optional<std::uint64_t> total);
// Whether a failed download can be taken up again (it kept a place to go on from and a tab
// of its session is open); an accepted one is announced as started and changes no record.
Status download_resume(shell::App& app, const std::string& id);
// Where the file of `row` is: its own path, else the staged file of its download; none when
// it has neither.
std::optional<std::string> resume_dest(shell::App& app, const downloads::DownloadItem& row);
// None when `row` can be taken up again, else why not: only a failed row that kept its place.
std::optional<std::string> resume_refusal(const downloads::DownloadItem& row);
Status download_keep(shell::App& app, const std::string& id);
void download_discard(shell::App& app, const std::string& id);
Status download_cancel(shell::App& app, const std::string& id);
// The row ({id, name, state}) a load of the tab begun after `mark` turned into.
// The moment (ms) the tab's view last handed a response to the download path, 0 when never:
// the row of that download comes only once the file is named, after the load has ended.
void note_download_begun(const std::string& tab);
std::uint64_t download_begun_at(const std::string& tab);
std::optional<nlohmann::json> load_download_after(shell::App& app, const std::string& tab, std::uint64_t mark);
std::vector<downloads::DownloadItem> download_rows(shell::App& app);
// Drops the rows of downloads that have ended (waiting and running ones stay) and the held
// files of failed ones; files placed in the download folder stay. Announces the clearing.
void downloads_clear(shell::App& app);
void download_commands(shell::CommandTable& table);

}  // namespace kivo::browser
