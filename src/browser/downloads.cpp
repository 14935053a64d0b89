#include "browser/downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "browser/pages.hpp"
#include "browser/tabs.hpp"
#include "browser/webkit/views.hpp"
#include "files/external.hpp"
#include "platform/crypto/random.hpp"
#include "platform/diag.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using downloads::DownloadItem;
using downloads::path_text;

void emit_item(shell::App& app, const DownloadItem& row) { app.emit_text("browser:download-item", row.text()); }

void emit_download(shell::App& app, json payload) { app.emit("browser:download", std::move(payload)); }

// Changes the row under the lock and announces it afterwards; a row that is gone is skipped.
void change_row(shell::App& app, const std::string& id, const std::function<void(DownloadItem&)>& change) {
  auto& st = state(app);
  std::optional<DownloadItem> copy;
  {
    auto lock = st.lock();
    if (auto* row = st.inner().downloads.find(id)) {
      change(*row);
      copy = *row;
    }
  }
  if (copy) emit_item(app, *copy);
}

std::optional<std::uint64_t> size_of(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return n;
}

fs::path download_folder(Inner& in) { return in.download_dir.empty() ? in.browser_dir / "downloads" : in.download_dir; }

// Copies `from` into the open, empty `fd`; false on any failure (what was written stays).
bool copy_into(const fs::path& from, int fd) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::vector<char> buf(1 << 20);
  bool ok = true;
  for (;;) {
    auto n = ::read(in, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      auto w = ::write(fd, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  return ok && ::fsync(fd) == 0;
}

static_assert(kMaxDownloadName + std::string_view(".wkdownload").size() == dragdrop::kMaxNameBytes);

// A new, empty file under the first free name for `name` in `dir`, made with exclusive
// creation so nothing there is ever replaced; answers its path and open descriptor.
std::optional<std::pair<fs::path, int>> claim_name(const fs::path& dir, const std::string& name) {
  dragdrop::Candidates names(dir, name, kMaxDownloadName, dragdrop::Numbering::Fresh);
  for (std::size_t i = 0; i < kNameCandidates; ++i) {
    auto p = names[i];
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::make_pair(p, fd);
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

void on_download_progress(shell::App& app, const std::string& id, std::uint64_t received,
                          std::optional<std::uint64_t> total) {
  change_row(app, id, [&](DownloadItem& r) {
    if (r.state != "downloading" && r.state != "confirm") return;
    r.received = received;
    r.total = total;
  });
}

bool own_download(std::uint64_t at, std::uint64_t now) { return at > 0 && at <= now && now - at <= kOwnDownloadMs; }

std::optional<std::string> resume_refusal(const DownloadItem& row) {
  if (row.state != "failed")
    return fmt::format("download {} is {}: only a failed download can be resumed", row.id, row.state);
  if (row.resumable) return std::nullopt;
  return fmt::format("download {} kept no place to go on from — download it again", row.id);
}

std::optional<std::string> resume_dest(shell::App& app, const DownloadItem& row) {
  if (row.path) return row.path;
  auto& st = state(app);
  auto lock = st.lock();
  auto& staged = st.inner().staged.records;
  if (auto it = staged.find(row.id); it != staged.end()) return path_text(it->second.path);
  return std::nullopt;
}

Status download_resume(shell::App& app, const std::string& id) {
  auto& st = state(app);
  std::optional<DownloadItem> row;
  {
    auto lock = st.lock();
    row = st.inner().downloads.get(id);
  }
  if (!row) return fail(kDownloadGone);
  if (auto no = resume_refusal(*row)) return fail(std::move(*no));
  // The engine deletes a broken download's partial file and cannot go on from one, so only a
  // row that still names a file it kept is a candidate.
  if (!resume_dest(app, *row))
    return fail(fmt::format("download {} kept no place to go on from — download it again", row->id));
  std::vector<TabRow> tabs;
  {
    auto lock = st.lock();
    for (const auto& [tid, rec] : st.inner().tabs) tabs.push_back(TabRow{rec.info.session, tid, rec.info.asleep});
  }
  if (!resume_tab(tabs, row->tab, row->session))
    return fail("open a tab in the session it was downloaded in, then resume it");
  emit_download(app, json{{"id", id},
                          {"path", row->path ? json(*row->path) : json(nullptr)},
                          {"state", "started"},
                          {"tab", row->tab},
                          {"url", row->url}});
  return {};
}

namespace {

// Sizes as the downloads list writes them: "512 B", "1.5 KB", "120 MB".
std::string size_words(std::uint64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(n) / 1024.0;
  std::size_t u = 0;
  while (v >= 1024.0 && u + 1 < std::size(kUnits)) {
    v /= 1024.0;
    ++u;
  }
  return v >= 100.0 ? fmt::format("{:.0f} {}", v, kUnits[u]) : fmt::format("{:.1f} {}", v, kUnits[u]);
}

}  // namespace

std::string cut_short_reason(std::uint64_t received, std::uint64_t announced, const std::string& engine_said) {
  if (engine_said.empty())
    return fmt::format("the server closed the connection after {} of the {} it announced", size_words(received),
                       size_words(announced));
  return fmt::format("the connection ended after {} of the {} the server announced: {}", size_words(received),
                     size_words(announced), engine_said);
}

fs::path unique_path(const fs::path& dir, const std::string& name) {
  dragdrop::Candidates names(dir, name, dragdrop::kMaxNameBytes, dragdrop::Numbering::Fresh);
  std::error_code ec;
  for (std::size_t i = 0; i < kNameCandidates; ++i)
    if (!fs::exists(fs::symlink_status(names[i], ec))) return names[i];
  return dir / name;
}

std::optional<DownloadStart> on_download_start(shell::App& app, const std::string& tab, const std::string& url,
                                               const std::string& proposed, const fs::path& download_dir) {
  auto now = now_ms();
  auto id = crypto::random_hex(16);
  auto name = dragdrop::sanitize_name(proposed, kMaxDownloadName);
  // The row, its events and an agent's list show the address without the password a link
  // may carry in it (the user name stays); the engine's own address stays the key its end is
  // matched by.
  auto shown = guard::without_password(url).value_or(url);
  auto& st = state(app);
  fs::path dest;
  bool own = false;
  bool claimed = true;
  {
    auto lock = st.lock();
    auto& in = st.inner();
    in.download_dir = download_dir;
    auto it = in.tabs.find(tab);
    if (it != in.tabs.end()) {
      if (own_download(it->second.gesture_at, now)) {
        own = true;
      } else if (own_download(it->second.user_load_mark, now)) {
        own = true;
        it->second.user_load_mark = 0;  // one user load admits one download
      }
    }
    if (own) {
      // The name is claimed at once, with exclusive creation: a free name stays free until
      // the engine's final rename, and a second download of the same name started meanwhile
      // would otherwise be sent to it and replace the first one's file. The folder is not
      // made here: a missing one fails the engine's download, which its end reports.
      if (auto got = claim_name(download_dir, name)) {
        ::close(got->second);
        dest = got->first;
      } else {
        dest = unique_path(download_dir, name);
        claimed = false;
      }
    } else {
      if (in.staged.undecided(tab) >= kStagedPerTab) {
        std::optional<model::SessionSpec> session;
        if (it != in.tabs.end()) session = it->second.info.session;
        DownloadItem row{id, tab, shown, name, std::nullopt, "refused", 0, std::nullopt, now, false, session};
        in.downloads.push(row);
        lock.unlock();
        emit_item(app, row);
        emit_download(app, json{{"id", id}, {"path", nullptr}, {"state", "refused"}, {"tab", tab}, {"url", shown}});
        return std::nullopt;
      }
      // The page's file waits here until the user keeps it (inside the browser's own folder,
      // which only this user reads).
      auto folder = in.browser_dir / "downloads-pending" / id;
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) return std::nullopt;
      dest = folder / name;
      in.staged.records[id] = downloads::Staged{tab, shown, dest};
    }
  }
  // The tab's session as it reads once the destination is chosen, outside the lock.
  std::optional<model::SessionSpec> session;
  if (auto info = tab_info(app, tab)) session = info->session;
  DownloadItem row{id, tab, shown, own ? path_text(dest.filename()) : name,
                   own ? std::optional<std::string>(path_text(dest)) : std::nullopt,
                   own ? "downloading" : "confirm", 0, std::nullopt, now, false, session};
  {
    auto lock = st.lock();
    auto& in = st.inner();
    in.download_book[url].push_back(dest);
    in.downloads.push(row);
    if (auto it = in.tabs.find(tab); it != in.tabs.end() && it->second.info.loading) {
      it->second.load_failure.reset();
      it->second.load_download = id;
      on_load_ended(in, it->second, it->second.engine_load);
      it->second.load_download_at = it->second.engine_load;
    }
  }
  emit_item(app, row);
  if (own)
    emit_download(app, json{{"id", id}, {"path", path_text(dest)}, {"state", "started"}, {"tab", tab}, {"url", shown}});
  else
    emit_download(app, json{{"id", id}, {"name", name}, {"path", nullptr}, {"state", "confirm"}, {"tab", tab}, {"url", shown}});
  // A load that turned into a download ends: its tab shows the view's address again (or a
  // tab a page or a link opened only for the download closes).
  runtime::after(std::chrono::milliseconds(400), [&app, tab, url, shown, job = st.job()] {
    runtime::spawn_blocking([&app, tab, url, shown, job] {
      auto view = host::on_main([&]() -> Result<host::ViewState> { return host::view_state(tab); });
      if (!view) return;
      auto info = tab_info(app, tab);
      bool may_close = info && (info->opened_by == "page" || info->opened_by == "link") &&
                       info->session.kind != model::SessionSpec::Kind::App;
      std::size_t waiting = 0;
      {
        auto& st = state(app);
        auto lock = st.lock();
        waiting = st.inner().staged.undecided(tab);
      }
      if (may_close && waiting == 0 && !view->back && (view->uri.empty() || view->uri == "about:blank")) {
        (void)close_tab_as(app, tab, tabstate::Closing{});
        return;
      }
      update_tab(app, tab, [&](TabRec& rec) {
        rec.info.loading = false;
        // The engine may still name the download's address as the view's, though no page of
        // it is shown: the tab then shows again what it showed before the user's load (a
        // failed load's address and reason), not a tab named after the download.
        bool page = !view->uri.empty() && view->uri != "about:blank" && view->uri != url;
        if (!page && rec.shown_before_load && rec.info.url == shown) {
          rec.info.url = rec.shown_before_load->url;
          rec.info.load_error = rec.shown_before_load->load_error;
          rec.shown_before_load.reset();
        } else if (!view->uri.empty()) {
          rec.info.url = guard::without_password(view->uri).value_or(view->uri);
        }
      });
    });
  });
  return DownloadStart{dest, id, claimed};
}

void on_download(shell::App& app, const std::string& tab, const std::string& url,
                 const std::optional<fs::path>& reported, const std::string& state_word, const std::string& why) {
  auto& st = state(app);
  auto shown = guard::without_password(url).value_or(url);
  // Why a transfer broke is for the log: the row and the events tell only that it failed.
  if (state_word != "done")
    diag::warn("browser: a download in tab {} failed: {}", tab, why.empty() ? "it stopped before it was whole" : why);
  std::optional<fs::path> path = reported && !reported->empty() ? reported : std::nullopt;
  std::optional<std::string> staged_id;
  std::optional<downloads::Next> next;
  {
    auto lock = st.lock();
    auto& in = st.inner();
    if (auto it = in.download_book.find(url); it != in.download_book.end()) {
      auto& list = it->second;
      if (path) {
        auto at = std::find(list.begin(), list.end(), *path);
        if (at != list.end()) list.erase(at);
      } else if (!list.empty()) {
        std::error_code ec;
        auto at = std::find_if(list.begin(), list.end(), [&](const fs::path& p) { return fs::exists(p, ec); });
        if (at == list.end()) at = list.begin();
        path = *at;
        list.erase(at);
      }
      if (list.empty()) in.download_book.erase(it);
    }
    if (path) {
      for (auto& [id, s] : in.staged.records) {
        if (s.path != *path) continue;
        staged_id = id;
        bool done = state_word == "done";
        if (done && s.discarded) next = downloads::Delete{s.path};
        else if (done) {
          s.finished = true;
          next = s.kept ? downloads::Next{downloads::Finish{s.path}} : downloads::Next{downloads::Pending{}};
        } else if (!s.kept || s.discarded) next = downloads::Delete{s.path};
        else next = downloads::FailKept{s.path};
        break;
      }
      if (staged_id && next && (std::holds_alternative<downloads::Delete>(*next) ||
                                std::holds_alternative<downloads::Finish>(*next)))
        in.staged.records.erase(*staged_id);
    }
  }
  if (!path) {
    emit_download(app, json{{"id", nullptr}, {"path", nullptr}, {"state", state_word}, {"tab", tab}, {"url", shown}});
    return;
  }
  if (staged_id) {
    const auto& id = *staged_id;
    if (auto* f = std::get_if<downloads::Finish>(&*next)) {
      finish_staged(app, id, tab, shown, f->path);
    } else if (std::holds_alternative<downloads::Pending>(*next)) {
      auto size = size_of(*path);
      change_row(app, id, [&](DownloadItem& r) {
        if (size) r.received = *size, r.total = *size;
      });
    } else if (auto* d = std::get_if<downloads::Delete>(&*next)) {
      downloads::delete_staged(d->path);
      // Without a row (pushed out of the list) the new state still follows from the report,
      // and a failure is still told.
      bool failed = state_word != "done";
      change_row(app, id, [&](DownloadItem& r) {
        r.state = state_word == "done" || r.state == "canceled" ? "canceled" : "failed";
        failed = r.state == "failed";
      });
      if (failed) emit_download(app, json{{"id", id}, {"path", nullptr}, {"state", "failed"}, {"tab", tab}, {"url", shown}});
    } else {
      {
        auto lock = st.lock();
        (void)st.inner().staged.drop_held(id);
      }
      downloads::delete_staged(*path);
      change_row(app, id, [&](DownloadItem& r) {
        r.state = "failed";
        r.resumable = false;
      });
      emit_download(app, json{{"id", id}, {"path", nullptr}, {"state", "failed"}, {"tab", tab}, {"url", shown}});
    }
    return;
  }
  // A plain download: its row runs (or was cancelled) towards this very path.
  auto text = path_text(*path);
  std::optional<std::string> id;
  bool canceled = false;
  {
    auto lock = st.lock();
    for (auto& r : st.inner().downloads.rows)
      if ((r.state == "downloading" || r.state == "canceled") && r.path == text) {
        id = r.id;
        canceled = r.state == "canceled";
        break;
      }
  }
  if (!id) {
    emit_download(app, json{{"id", nullptr}, {"path", text}, {"state", state_word}, {"tab", tab}, {"url", shown}});
    return;
  }
  if (canceled) {
    std::error_code ec;
    fs::remove(*path, ec);
    return;
  }
  // A failed transfer's file is left as the engine left it (a body cut short that it called
  // finished keeps the bytes that arrived), and the row and the event still name it; only a
  // whole one is granted.
  bool done = state_word == "done";
  auto size = size_of(*path);
  change_row(app, *id, [&](DownloadItem& r) {
    r.state = done ? "done" : "failed";
    r.resumable = false;
    if (done && size) r.received = *size, r.total = *size;
  });
  if (done) openfile::grant(app, *path);
  emit_download(app, json{{"id", *id}, {"path", text}, {"state", state_word}, {"tab", tab}, {"url", shown}});
}

void finish_staged(shell::App& app, const std::string& id, const std::string& tab, const std::string& url,
                   const fs::path& staged) {
  fs::path dir;
  {
    auto& st = state(app);
    auto lock = st.lock();
    dir = download_folder(st.inner());
  }
  auto name = staged.has_filename() ? path_text(staged.filename()) : std::string("download");
  auto failed = [&] {
    change_row(app, id, [](DownloadItem& r) { r.state = "failed"; });
    emit_download(app, json{{"id", id}, {"path", nullptr}, {"state", "failed"}, {"tab", tab}, {"url", url}});
  };
  std::error_code ec;
  fs::create_directories(dir, ec);
  auto claimed = claim_name(dir, name);
  if (!claimed) return failed();
  auto [dest, fd] = *claimed;
  // The rename replaces only the empty file claimed above; across file systems the bytes are
  // copied into it instead. A copy that fails leaves the staged file where it is and what it
  // wrote at the destination.
  if (::rename(staged.c_str(), dest.c_str()) == 0) {
    ::close(fd);
  } else {
    bool ok = copy_into(staged, fd);
    ::close(fd);
    if (!ok) return failed();
    fs::remove(staged, ec);
  }
  fs::remove(staged.parent_path(), ec);
  openfile::grant(app, dest);
  auto size = size_of(dest);
  change_row(app, id, [&](DownloadItem& r) {
    r.state = "done";
    r.path = path_text(dest);
    r.name = path_text(dest.filename());
    if (size) r.received = *size, r.total = *size;
  });
  emit_download(app, json{{"id", id}, {"path", path_text(dest)}, {"state", "done"}, {"tab", tab}, {"url", url}});
}

Status download_keep(shell::App& app, const std::string& id) {
  auto& st = state(app);
  std::optional<downloads::Next> next;
  std::string tab, url;
  {
    auto lock = st.lock();
    auto it = st.inner().staged.records.find(id);
    if (it == st.inner().staged.records.end()) return fail(kDownloadGone);
    tab = it->second.tab;
    url = it->second.url;
    next = st.inner().staged.keep(id);
  }
  if (!next) return fail(kDownloadGone);
  if (auto* f = std::get_if<downloads::Finish>(&*next)) {
    finish_staged(app, id, tab, url, f->path);
    return {};
  }
  // The transfer may have ended since the decision above (its end takes the lock in between):
  // a row it ended failed stays so, and only a row still waiting turns "downloading".
  change_row(app, id, [](DownloadItem& r) {
    if (r.state == "confirm") r.state = "downloading";
  });
  return {};
}

void download_discard(shell::App& app, const std::string& id) {
  auto& st = state(app);
  std::optional<downloads::Next> next;
  {
    auto lock = st.lock();
    next = st.inner().staged.discard(id);
  }
  if (!next) return;
  change_row(app, id, [](DownloadItem& r) { r.state = "canceled"; });
  if (auto* d = std::get_if<downloads::Delete>(&*next)) downloads::delete_staged(d->path);
}

namespace {

// The rows' side of a cancel: true when the transfer itself is still to be stopped, which
// the caller does on the main thread.
Result<bool> cancel_row(shell::App& app, const std::string& id) {
  auto& st = state(app);
  std::optional<DownloadItem> row;
  bool staged = false;
  {
    auto lock = st.lock();
    row = st.inner().downloads.get(id);
    staged = st.inner().staged.records.count(id) > 0;
  }
  if (!row) return fail(kDownloadGone);
  if (row->state == "confirm") {
    download_discard(app, id);
  } else if (row->state == "downloading") {
    change_row(app, id, [](DownloadItem& r) { r.state = "canceled"; });
    if (staged) {
      auto lock = st.lock();
      if (auto it = st.inner().staged.records.find(id); it != st.inner().staged.records.end()) {
        it->second.kept = false;
        it->second.discarded = true;
      }
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

Status download_cancel(shell::App& app, const std::string& id) {
  if (!TRY(cancel_row(app, id))) return {};
  // The transfer itself stops; its end removes what it wrote.
  (void)host::on_main([&] { host::cancel_download(id); });
  return {};
}

namespace {
std::mutex begun_mutex;
std::map<std::string, std::uint64_t, std::less<>> begun_at;
}  // namespace

void note_download_begun(const std::string& tab) {
  std::lock_guard lock(begun_mutex);
  begun_at[tab] = now_ms();
}

std::uint64_t download_begun_at(const std::string& tab) {
  std::lock_guard lock(begun_mutex);
  auto it = begun_at.find(tab);
  return it == begun_at.end() ? 0 : it->second;
}

std::optional<json> load_download_after(shell::App& app, const std::string& tab, std::uint64_t mark) {
  auto& st = state(app);
  auto lock = st.lock();
  auto it = st.inner().tabs.find(tab);
  // Only a load begun after the mark that turned into a download counts: an earlier load's
  // download is not this one's.
  if (it == st.inner().tabs.end() || it->second.load_download_at <= mark || !it->second.load_download) return std::nullopt;
  auto* row = st.inner().downloads.find(*it->second.load_download);
  if (!row) return std::nullopt;
  return json{{"id", row->id}, {"name", row->name}, {"state", row->state}};
}

std::vector<DownloadItem> download_rows(shell::App& app) {
  auto& st = state(app);
  auto lock = st.lock();
  return st.inner().downloads.all();
}

void downloads_clear(shell::App& app) {
  auto& st = state(app);
  std::vector<std::string> failed;
  {
    auto lock = st.lock();
    auto& rows = st.inner().downloads.rows;
    for (const auto& r : rows)
      if (r.state == "failed") failed.push_back(r.id);
    std::erase_if(rows, [](const DownloadItem& r) { return r.state != "confirm" && r.state != "downloading"; });
  }
  for (const auto& id : failed) {
    std::optional<fs::path> held;
    {
      auto lock = st.lock();
      held = st.inner().staged.drop_held(id);
    }
    if (held) downloads::delete_staged(*held);
  }
  app.emit("browser:downloads-cleared", json::object());
}

namespace {

Result<shell::Reply> browser_downloads_clear(const shell::Invocation& call) {
  downloads_clear(*call.app);
  return json(nullptr);
}

Result<shell::Reply> browser_downloads(const shell::Invocation& call) {
  auto st = call.app->try_state<BrowserState>();
  if (!st) return json::array();
  auto lock = st->lock();
  return shell::JsonText{st->inner().downloads.text()};
}

Result<shell::Reply> browser_download_keep(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  TRY_VOID(download_keep(*call.app, id));
  return json(nullptr);
}

Result<shell::Reply> browser_download_discard(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  download_discard(*call.app, id);
  return json(nullptr);
}

// The rows change on the task; the transfer is stopped on the main thread, which answers, so
// no worker waits for it. The answer is null also when the main loop has ended and drops that
// turn unrun: the row is canceled already, as it is when the transfer cannot be reached.
Result<shell::Reply> browser_download_cancel(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  if (!TRY(cancel_row(*call.app, id))) return json(nullptr);
  struct Pending {
    std::shared_ptr<shell::Responder> responder;
    std::shared_ptr<const void> hold;
    bool answered = false;
    ~Pending() {
      if (!answered && responder) responder->resolve(json(nullptr));
    }
  };
  auto pending = std::make_shared<Pending>();
  pending->responder = call.responder;
  pending->hold = call.hold;
  shell::post([pending, id] {
    {
      shell::ImmediateEvents now;
      host::cancel_download(id);
    }
    pending->answered = true;
    if (pending->responder) pending->responder->resolve(json(nullptr));
  });
  return shell::Deferred{};
}

Result<shell::Reply> browser_download_resume(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  TRY_VOID(download_resume(*call.app, id));
  return json(nullptr);
}

}  // namespace

void download_commands(shell::CommandTable& t) {
  // The listing, the clearing and a discard take the lock only for a lookup or a change and
  // delete at most a staged file: answered in the call, so a listing sent right after a
  // clearing never shows the rows it took away.
  t.insert({"browser_downloads", {browser_downloads, shell::Place::AtOnce}});
  t.insert({"browser_downloads_clear", {browser_downloads_clear, shell::Place::AtOnce}});
  t.insert({"browser_download_keep", {browser_download_keep, shell::Place::Task}});
  t.insert({"browser_download_discard", {browser_download_discard, shell::Place::AtOnce}});
  t.insert({"browser_download_cancel", {browser_download_cancel, shell::Place::Task}});
  t.insert({"browser_download_resume", {browser_download_resume, shell::Place::Task}});
}

}  // namespace kivo::browser
