#pragma once
// Turning what a tab shows into files and answers: its source, the page saved as HTML into
// the download folder (listed as a finished download), and the paged PDF plan. The engine
// here renders neither PDFs nor web archives and cannot print: those answer their refusal
// after their own checks.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"

namespace kivo::browser::print {

using Json = nlohmann::json;

inline constexpr const char* kPdfRefused = "saving a PDF is not available on Linux in this version of kivo";
inline constexpr const char* kArchiveRefused = "saving a web archive is not available on Linux in this version of kivo";
inline constexpr const char* kPagedRefused = "a paginated PDF is not available on Linux in this version of kivo";
inline constexpr const char* kPrintRefused = "printing is not available on Linux in this version of kivo";
inline constexpr const char* kSavePanelRefused = "saving a page is not available on Linux in this version of kivo";
inline constexpr const char* kShotRefused =
    "page screenshots are not available on Linux in this version of kivo — read the page with browser.snapshot (an outline with "
    "element refs) instead";

enum class SaveFormat : std::uint8_t { Pdf, WebArchive, Html };
Result<SaveFormat> parse_format(const std::string& text);
const char* extension(SaveFormat f);

enum class ShotKind : std::uint8_t { Visible, Full, Element };
Result<ShotKind> parse_shot(const std::string& text);

struct Saved {
  std::filesystem::path path;
  std::string download;
  std::uint64_t bytes = 0;
  // {path, name, bytes, download}, in this order.
  nlohmann::ordered_json to_json() const;
};

// The file name of a saved page: its cleaned title, else its host, else "page".
std::string file_name(const std::string& title, const std::string& url, const std::string& ext);
std::filesystem::path downloads_dir(shell::App& app);
// The page's source through the agent page script ({url, contentType, from, chars,
// truncated, text}, members as the page wrote them); `max` is kept within 1,000 …
// 20,000,000 characters.
Result<nlohmann::ordered_json> source(shell::App& app, const std::string& tab, std::uint64_t max);
// "no tab {}" for an unknown tab; a sleeping tab is woken and its page awaited.
Status awake_for_page(shell::App& app, const std::string& tab);
Result<std::string> page_bytes(shell::App& app, const std::string& tab, SaveFormat format);
Result<std::string> pdf_bytes(shell::App& app, const std::string& tab);
Result<Saved> save(shell::App& app, const std::string& tab, SaveFormat format);
// Writes the bytes under a free name in the download folder (never over another file),
// grants the file, lists it as a finished download and announces the row.
Result<Saved> store_file(shell::App& app, const std::string& tab, const std::string& name, const std::string& bytes);

// --- paper ---

struct Paper {
  std::string name;
  double width = 0, height = 0, margin = 36;
  bool landscape = false;
  static Result<Paper> parse(const std::optional<std::string>& name, bool landscape, std::optional<double> margin);
};
struct Link {
  std::string href;
  double x = 0, y = 0, w = 0, h = 0;
  static std::optional<Link> from_json(const Json& v);
};
struct Layout {
  double width = 0, height = 0;
  std::vector<std::pair<double, double>> spans;
  std::vector<double> forced;
  std::vector<Link> links;
  static Result<Layout> from_json(const Json& v);
};
struct Plan {
  std::vector<std::pair<double, double>> pages;
  std::vector<Link> links;
  Paper paper;
  double scale = 0.75;
  double layout_width = 0;
};
inline constexpr std::size_t kMaxSheets = 500;  // a book, not a log file
Result<Plan> plan(const Layout& layout, const Paper& paper);
// Measures and plans the page on the paper; rendering the sheets is refused here.
Result<std::pair<std::string, std::size_t>> paged_pdf(shell::App& app, const std::string& tab, const Paper& paper);
Result<Json> save_paged_pdf(shell::App& app, const std::string& tab, const Paper& paper);

// The page tool commands of the browser group (source, saving, printing, screenshots,
// reader mode and emulation).
void commands(shell::CommandTable& table);

}  // namespace kivo::browser::print

namespace kivo::browser::reader {

// Reader view reads pages that came from the web or from a file: http, https and file.
bool readable(std::string_view address);
// The page call that extracts the article: {"mode":"article","maxChars":400000}.
nlohmann::json reader_args();
// Markdown whose link and image addresses ("](…") keep no password: a page opened at an
// address with one resolves its own links with it.
std::string links_without_passwords(std::string_view markdown);

}  // namespace kivo::browser::reader
