// Saving a tab's page into the download folder and reading its source.
#include "browser/print/print.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstring>

#include "browser/downloads.hpp"
#include "browser/guard/guard.hpp"
#include "browser/pages.hpp"
#include "browser/sleep.hpp"
#include "browser/webkit/devtools.hpp"
#include "browser/webkit/host.hpp"
#include "files/external.hpp"
#include "platform/crypto/random.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"
#include "platform/utf8.hpp"

namespace kivo::browser::print {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kMinSource = 1000;
constexpr std::uint64_t kMaxSource = 20'000'000;  // a saved page, not a data dump
constexpr auto kSourceLimit = 30s;                // the page may read itself again from the network
// Counted in characters, not bytes, and without the extension.
constexpr std::size_t kMaxName = 80;

// Besides the listed punctuation, this takes in the control characters below 0x20 and from 0x7F to
// 0x9F.
bool bad_name_char(char32_t c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return c < 0x20 || (c >= 0x7F && c <= 0x9F);
  }
}

// Copies the bytes from `from` up to `to`; both must lie on character boundaries, as the positions
// from text::next_char do in file_name.
void append_utf8(std::string& out, std::string_view s, std::size_t from, std::size_t to) { out.append(s.substr(from, to - from)); }

// Creates the file under the first free name with exclusive creation, so that two saves
// never share a file and nothing already there is replaced.
Result<std::pair<fs::path, int>> claim(const fs::path& dir, const std::string& name) {
  dragdrop::Candidates names(dir, name, dragdrop::kMaxNameBytes, dragdrop::Numbering::Fresh);
  for (std::size_t i = 0; i < kNameCandidates; ++i) {
    auto p = names[i];
    // O_EXCL makes the test for an existing file and its creation one step. Only EEXIST moves on
    // to the next name; another error, such as a folder without write permission, would meet every
    // name and ends the search. The caller owns the descriptor and must close it.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::make_pair(p, fd);
    if (errno != EEXIST) return fail(fmt::format("cannot write {}: {}", p.string(), std::strerror(errno)));
  }
  return fail(fmt::format("cannot write {}: {}", (dir / name).string(), std::strerror(EEXIST)));
}

// A write may take only part of the bytes: if 60 of 100 go out, the next call starts at 60. An
// interrupted call is repeated. The fsync brings out errors the system reports only when the data
// reaches the disk.
Status write_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    auto w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return fail(std::strerror(errno));
    done += static_cast<std::size_t>(w);
  }
  if (::fsync(fd) != 0) return fail(std::strerror(errno));
  return {};
}

}  // namespace

Result<SaveFormat> parse_format(const std::string& text) {
  if (text == "pdf") return SaveFormat::Pdf;
  if (text == "webarchive") return SaveFormat::WebArchive;
  if (text == "html") return SaveFormat::Html;
  return fail(fmt::format("format is webarchive or html (got “{}”); a PDF is browser.pdf", text));
}

const char* extension(SaveFormat f) {
  switch (f) {
    case SaveFormat::Pdf: return "pdf";
    case SaveFormat::WebArchive: return "webarchive";
    case SaveFormat::Html: return "html";
  }
  return "html";
}

// "full" and "fullPage" are two spellings of the same kind.
Result<ShotKind> parse_shot(const std::string& text) {
  if (text == "visible") return ShotKind::Visible;
  if (text == "full" || text == "fullPage") return ShotKind::Full;
  if (text == "element") return ShotKind::Element;
  return fail(fmt::format("a screenshot is of visible, full or element (got “{}”)", text));
}

nlohmann::ordered_json Saved::to_json() const {
  // A download folder whose name is not UTF-8 still answers: the path is shown, not reused.
  return {{"path", utf8::lossy(path.string())},
          {"name", utf8::lossy(path.filename().string())},
          {"bytes", bytes},
          {"download", download}};
}

// Traced for the title "..A/B:  C" and "pdf": the slash, the colon and the blanks become single
// spaces, the leading dots go, and the result is "A B C.pdf".
std::string file_name(const std::string& title, const std::string& address, const std::string& ext) {
  std::string base(text::trim_unicode(title));
  if (base.empty())
    if (auto u = url::parse(address); u && u->host) base = u->hostname();
  if (base.empty()) base = "page";
  // Characters no file system takes become spaces; runs of white space become one.
  std::string cleaned;
  // The space is held back until a kept character follows, so bad characters at either end leave
  // nothing behind.
  bool space = false;
  for (std::size_t i = 0; i < base.size();) {
    auto start = i;
    char32_t c = text::next_char(base, i);
    if (bad_name_char(c) || text::is_unicode_space(c)) {
      space = true;
      continue;
    }
    if (space && !cleaned.empty()) cleaned.push_back(' ');
    space = false;
    append_utf8(cleaned, base, start, i);
  }
  // A leading dot would make the file hidden. The trim after it drops a space that stood behind
  // the dots.
  std::string_view name = cleaned;
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  std::string out(text::trim_unicode(name));
  if (out.empty()) out = "page";
  // The cut is found by stepping over whole characters, so it never splits a UTF-8 sequence; the
  // second trim drops a space left at the end.
  if (text::char_count(out) > kMaxName) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < kMaxName; ++n) text::next_char(out, i);
    out = std::string(text::trim_unicode(std::string_view(out).substr(0, i)));
  }
  return fmt::format("{}.{}", out, ext);
}

// The fallback takes the state lock itself, so store_file calls this before its own locked block.
fs::path downloads_dir(shell::App& app) {
  if (auto dir = host::user_download_dir()) return *dir;
  auto& st = state(app);
  auto lock = st.lock();
  return st.inner().browser_dir / "downloads";
}

Result<nlohmann::ordered_json> source(shell::App& app, const std::string& tab, std::uint64_t max) {
  // Copied out under the lock, which is released before the page call, as that may wait up to
  // kSourceLimit.
  bool posted = false;
  {
    auto& st = state(app);
    auto lock = st.lock();
    if (auto it = st.inner().tabs.find(tab); it != st.inner().tabs.end()) posted = it->second.posted;
  }
  // A request for 0 becomes 1,000; the source view's 2,000,000 passes unchanged.
  max = std::clamp(max, kMinSource, kMaxSource);
  Json call = {{"op", "source"}, {"args", {{"max", max}, {"dom", posted}}}};
  auto text = TRY(page_call_in(app, Target{}, tab, "agent", call, std::chrono::duration_cast<Limit>(kSourceLimit)));
  nlohmann::ordered_json answer;
  try {
    // Parsed into an ordered object to keep the members in the order the page wrote them.
    answer = kivo::json::parse_text<nlohmann::ordered_json>(text);
  } catch (const std::exception&) {
    return fail("the page answered something that is not JSON");
  }
  // The document's address is shown and handed to agents: never with its password.
  if (auto it = answer.find("url"); it != answer.end() && it->is_string())
    if (auto clean = guard::without_password(it->get<std::string>())) *it = *clean;
  return answer;
}

// A sleeping tab has no page to read: it is woken first, and a wake that fails is the answer.
Status awake_for_page(shell::App& app, const std::string& tab) {
  auto info = tab_info(app, tab);
  if (!info) return fail("no tab " + tab);
  if (info->asleep) TRY_VOID(sleep::ensure_awake(app, tab));
  return {};
}

// Waking comes before the format is looked at, so an unknown tab answers "no tab" and a failed
// wake its own error, even for a format that is refused.
Result<std::string> page_bytes(shell::App& app, const std::string& tab, SaveFormat format) {
  TRY_VOID(awake_for_page(app, tab));
  if (format == SaveFormat::Pdf) return fail(kPdfRefused);
  if (format == SaveFormat::WebArchive) return fail(kArchiveRefused);
  auto answer = TRY(source(app, tab, kMaxSource));
  auto it = answer.find("text");
  // A missing, non-string or empty text fails here, before store_file could create an empty file.
  if (it == answer.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return fail("the page gave nothing to save");
  return it->get<std::string>();
}

Result<std::string> pdf_bytes(shell::App& app, const std::string& tab) {
  TRY_VOID(awake_for_page(app, tab));
  return fail(kPdfRefused);
}

Result<Saved> save(shell::App& app, const std::string& tab, SaveFormat format) {
  auto first = tab_info(app, tab);
  if (!first) return fail("no tab " + tab);
  auto bytes = TRY(page_bytes(app, tab, format));
  // Read again because waking and reading take time and the title may have changed; if the tab has
  // closed meanwhile, the first reading still names the file.
  auto now = tab_info(app, tab);
  const auto& info = now ? *now : *first;
  return store_file(app, tab, file_name(info.title, info.url, extension(format)), bytes);
}

Result<Saved> store_file(shell::App& app, const std::string& tab, const std::string& name, const std::string& bytes) {
  auto dir = downloads_dir(app);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("cannot open {}: {}", dir.string(), ec.message()));
  // Copied under the lock for the download row. If the tab is gone, the address stays empty and
  // the session unset, and the file is still written.
  std::string url;
  std::optional<model::SessionSpec> session;
  {
    auto& st = state(app);
    auto lock = st.lock();
    if (auto it = st.inner().tabs.find(tab); it != st.inner().tabs.end()) {
      url = it->second.info.url;
      session = it->second.info.session;
    }
  }
  auto [path, fd] = TRY(claim(dir, name));
  auto written = write_all(fd, bytes);
  ::close(fd);
  // The descriptor is closed on both outcomes. A failed write also removes the file claimed above,
  // so no partial file stays under that name.
  if (!written) {
    ::unlink(path.c_str());
    return fail(fmt::format("cannot write {}: {}", path.string(), written.error()));
  }
  // Granted only after the whole file is written, so a failed save leaves neither a grant nor a
  // row.
  openfile::grant(app, path);
  downloads::DownloadItem row;
  row.id = crypto::random_hex(16);
  row.tab = tab;
  row.url = url;
  // Taken from the claimed path, since claim may have settled on another name than the one asked
  // for.
  row.name = path.filename().string();
  row.path = path.string();
  row.state = "done";
  row.received = bytes.size();
  row.total = bytes.size();
  row.started_at = now_ms();
  row.resumable = false;
  row.session = session;
  {
    auto& st = state(app);
    auto lock = st.lock();
    st.inner().downloads.push(row);
  }
  // Sent after the lock is released, and after the push, so a listener that reads the list finds
  // the row.
  app.emit_text("browser:download-item", row.text());
  return Saved{path, row.id, bytes.size()};
}

}  // namespace kivo::browser::print
