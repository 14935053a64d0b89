// Paths from outside the projects, called from real application pages through the real
// bridge: reference status, revealing and opening with the real GTK confirmation dialog
// (found among the toplevels and answered by clicking its buttons), xdg-open as a stub
// program that records its arguments, and bytes written into project folders.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "files/app_state.hpp"
#include "app_harness.hpp"
#include "files/external/dragdrop.hpp"
#include "files/external/extref.hpp"
#include "files/fsops.hpp"
#include "../support/dbus.hpp"
#include "../support/env_guard.hpp"
#include "../support/files.hpp"
#include "../support/process.hpp"
#include "../support/temp_dir.hpp"
#include "platform/shell/gtk_access.hpp"
#include "platform/base64.hpp"

namespace kivo::core_cmds {
namespace {

namespace fs = std::filesystem;

const testing::PrivateBusStarter kPrivateBus;
using testing::AppHarness;
using testing::Json;

// A command that succeeded with exactly null (not false, not a missing value).
::testing::AssertionResult answers_null(const Json& r) {
  if (r.value("ok", false) && r.contains("value") && r["value"].is_null()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << r.dump();
}
using testing::slurp;
using testing::spit;

std::string b64(std::string_view s) {
  return base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// The visible message dialog, if one is up.
GtkWidget* find_dialog() {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* it = tops; it; it = it->next)
    if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) found = GTK_WIDGET(it->data);
  g_list_free(tops);
  return found;
}

std::string button_label(GtkWidget* dialog, gint response) {
  GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
  return b ? gtk_button_get_label(GTK_BUTTON(b)) : "";
}

struct Shown {
  std::string title, text, ok, cancel;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  GtkWindow* parent = nullptr;
};

class OutsidePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& h = AppHarness::get();
    ASSERT_TRUE(h.ok()) << h.error();
    if (!h.app().try_state<AppState>()) h.app().manage(std::make_shared<AppState>());
    if (!h.app().try_state<dragdrop::DropGrants>()) h.app().manage(std::make_shared<dragdrop::DropGrants>());
    grants().release_window("main");
    grants().release_window("w2");
    h.clear();
    out = scratch.path() / "out";
    home = scratch.path() / "home";
    fs::create_directories(out);
    fs::create_directories(home);
    env.set("HOME", home.string());
    env.set("XDG_CACHE_HOME", (scratch.path() / "cache").string());
    bin = scratch.path() / "bin";
    log = scratch.path() / "launched.log";
    fs::create_directories(bin);
    spit(bin / "xdg-open", "#!/bin/sh\necho \"xdg-open $*\" >> '" + log.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    env.set("PATH", bin.string() + ":/usr/bin:/bin");
  }
  void TearDown() override {
    for (const char* label : {"main", "w2"})
      for (auto& r : state().roots_held_by(label)) call("project_close", {{"root", r}}, label);
  }
  AppState& state() { return *AppHarness::get().app().try_state<AppState>(); }
  dragdrop::DropGrants& grants() { return *AppHarness::get().app().try_state<dragdrop::DropGrants>(); }
  Json call(const std::string& name, const Json& args, const std::string& label = "main") {
    return AppHarness::get().call(label, name, args);
  }
  // What xdg-open was started with once `want` shows up (or the whole log after 5 s).
  std::string launched(const std::string& want) {
    bool ok = AppHarness::get().pump_until([&] { return slurp(log).find(want) != std::string::npos; }, 5);
    return ok ? want : slurp(log);
  }

  // Starts path_open without waiting, waits for its dialog, reads it, clicks `response`'s
  // button and answers the command's result.
  Json open_answering(const std::string& abs, gint response, Shown& shown,
                      const std::function<void()>& while_open = {}) {
    return answering("path_open", {{"abs", abs}, {"reveal", false}}, response, shown, while_open);
  }
  // The same for any command that asks.
  Json answering(const std::string& name, const Json& args, gint response, Shown& shown,
                 const std::function<void()>& while_open = {}) {
    auto& h = AppHarness::get();
    std::string tag = fmt::format("dialog-{}", ++next_);
    h.app().window("main")->eval("window.__call(" + Json(tag).dump() + "," + Json(name).dump() + "," + args.dump() +
                                 ")");
    GtkWidget* dialog = nullptr;
    if (!h.pump_until([&] { return (dialog = find_dialog()) != nullptr; }))
      return Json{{"ok", false}, {"error", "no dialog"}};
    shown.title = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, "message-type", &shown.type, nullptr);
    shown.text = text ? text : "";
    g_free(text);
    shown.ok = button_label(dialog, GTK_RESPONSE_OK);
    shown.cancel = button_label(dialog, GTK_RESPONSE_CANCEL);
    shown.parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    if (while_open) while_open();
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response)));
    std::optional<Json> answer;
    h.pump_until([&] {
      for (auto& r : h.reports())
        if (r.value("call", "") == tag) {
          answer = r;
          return true;
        }
      return false;
    });
    EXPECT_EQ(find_dialog(), nullptr) << "the dialog stays up after its answer";
    return answer ? *answer : Json{{"ok", false}, {"error", "no answer"}};
  }

  testing::TempDir scratch;
  testing::EnvGuard env;
  fs::path out, home, bin, log;
  int next_ = 0;
};

TEST_F(OutsidePaths, RefStatDescribesWhatIsThere) {
  spit(out / "report.pdf", "%PDF-1.4");
  spit(out / "run.sh", "#!/bin/sh\n");
  spit(out / "tool", "#!/bin/sh\n");
  fs::permissions(out / "tool", fs::perms(0755));
  fs::create_directories(out / "folder");
  fs::create_symlink(out / "report.pdf", out / "link");
  spit(home / ".cache" / "doc.pdf", "d");
  spit(home / "Documents" / "doc.pdf", "doc");
  struct Case {
    std::string abs;
    Json want;
  } cases[] = {
      {(out / "report.pdf").string(), {{"exists", true}, {"isDir", false}, {"size", 8}, {"revealOnly", false}}},
      {(out / "folder").string(), {{"exists", true}, {"isDir", true}, {"size", 0}, {"revealOnly", false}}},
      {(out / "gone.pdf").string(), {{"exists", false}, {"isDir", false}, {"size", 0}, {"revealOnly", true}}},
      {(out / "run.sh").string(), {{"exists", true}, {"isDir", false}, {"size", 10}, {"revealOnly", true}}},
      {(out / "tool").string(), {{"exists", true}, {"isDir", false}, {"size", 10}, {"revealOnly", true}}},
      {(out / "link").string(), {{"exists", true}, {"isDir", false}, {"size", 8}, {"revealOnly", false}}},
      {(home / ".cache" / "doc.pdf").string(), {{"exists", true}, {"isDir", false}, {"size", 1}, {"revealOnly", true}}},
      {(home / "Documents" / "doc.pdf").string(),
       {{"exists", true}, {"isDir", false}, {"size", 3}, {"revealOnly", false}}},
      {"not/absolute.pdf", {{"exists", false}, {"isDir", false}, {"size", 0}, {"revealOnly", true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(call("ref_stat", {{"abs", c.abs}})["value"], c.want) << c.abs;
  EXPECT_EQ(call("ref_stat", Json::object())["error"],
            "invalid args `abs` for command `ref_stat`: command ref_stat missing required key abs");
}

TEST_F(OutsidePaths, RevealShowsTheFolderAndOpeningRefusesWhatMayOnlyBeRevealed) {
  spit(out / "sub" / "report.pdf", "%PDF");
  spit(out / "run.sh", "#!/bin/sh\n");
  auto shown = call("path_open", {{"abs", (out / "sub" / "report.pdf").string()}, {"reveal", true}});
  EXPECT_TRUE(answers_null(shown));
  EXPECT_EQ(launched("xdg-open " + (out / "sub").string() + "\n"), "xdg-open " + (out / "sub").string() + "\n");
  // A script is revealed on request, but never opened.
  EXPECT_TRUE(answers_null(call("path_open", {{"abs", (out / "run.sh").string()}, {"reveal", true}})));
  EXPECT_EQ(call("path_open", {{"abs", (out / "run.sh").string()}, {"reveal", false}})["error"],
            "run.sh can only be revealed in the file manager, not opened from kivo");
  EXPECT_EQ(call("path_open", {{"abs", (out / "gone.txt").string()}, {"reveal", true}})["error"],
            "gone.txt was not found");
  // xdg-open with nothing on the desktop to take folders ends with a failure: the user hears of it.
  spit(bin / "xdg-open", "#!/bin/sh\necho \"xdg-open $*\" >> '" + log.string() + "'\nexit 3\n");
  EXPECT_EQ(call("path_open", {{"abs", (out / "sub" / "report.pdf").string()}, {"reveal", true}})["error"],
            "cannot reveal report.pdf: no file manager opened its folder (xdg-open ended with status 3)");
  EXPECT_EQ(call("path_open", {{"abs", "sub/report.pdf"}, {"reveal", false}})["error"],
            "sub/report.pdf is not an absolute path");
  EXPECT_EQ(call("path_open", {{"abs", (out / "run.sh").string()}, {"reveal", nullptr}})["error"],
            "invalid args `reveal` for command `path_open`: invalid type: null, expected a boolean");
  EXPECT_EQ(find_dialog(), nullptr);
  EXPECT_EQ(slurp(log).find("run.sh"), std::string::npos) << slurp(log);
}

TEST_F(OutsidePaths, OpeningAsksInADialogOverTheCallingWindow) {
  spit(out / "report.pdf", "%PDF");
  std::string path = (out / "report.pdf").string();
  GtkWindow* main_window = shell::gtk::toplevel(*AppHarness::get().app().window("main"));

  Shown shown;
  auto declined = open_answering(path, GTK_RESPONSE_CANCEL, shown);
  // Declining is no failure: the command succeeds with null and nothing is opened.
  EXPECT_TRUE(answers_null(declined));
  EXPECT_EQ(shown.title, "Open from outside the project");
  EXPECT_EQ(shown.text, "Open “report.pdf” from outside the project?\n\n" + path + "\n\nIt opens in its default app.");
  EXPECT_EQ(shown.ok, "Open");
  EXPECT_EQ(shown.cancel, "Cancel");
  EXPECT_EQ(shown.type, GTK_MESSAGE_WARNING);
  EXPECT_EQ(shown.parent, main_window);
  EXPECT_FALSE(fs::exists(log)) << slurp(log);

  auto confirmed = open_answering(path, GTK_RESPONSE_OK, shown);
  EXPECT_TRUE(answers_null(confirmed));
  EXPECT_EQ(launched("xdg-open " + path + "\n"), "xdg-open " + path + "\n");

  // A folder opens in the file manager, and the dialog says so.
  fs::create_directories(out / "folder");
  auto folder = open_answering((out / "folder").string(), GTK_RESPONSE_OK, shown);
  EXPECT_TRUE(answers_null(folder));
  EXPECT_TRUE(shown.text.ends_with("\n\nIt opens in the file manager.")) << shown.text;
  EXPECT_EQ(launched("xdg-open " + (out / "folder").string() + "\n"), "xdg-open " + (out / "folder").string() + "\n");
}

TEST_F(OutsidePaths, APathThatChangedWhileTheDialogWasOpenIsNotOpened) {
  spit(out / "a.pdf", "%PDF");
  spit(out / "b.pdf", "%PDF");
  spit(out / "c.pdf", "%PDF");
  spit(out / "elsewhere.pdf", "%PDF");
  Shown shown;
  struct Case {
    std::string name;
    std::function<void()> change;
  } cases[] = {
      {"a.pdf", [&] { fs::remove(out / "a.pdf"); }},
      {"b.pdf", [&] { fs::permissions(out / "b.pdf", fs::perms(0755)); }},
      {"c.pdf",
       [&] {
         fs::remove(out / "c.pdf");
         fs::create_symlink(out / "elsewhere.pdf", out / "c.pdf");
       }},
  };
  for (const auto& c : cases) {
    auto r = open_answering((out / c.name).string(), GTK_RESPONSE_OK, shown, c.change);
    EXPECT_EQ(r["error"], c.name + " changed while the dialog was open — nothing was done") << r.dump();
  }
  EXPECT_FALSE(fs::exists(log)) << slurp(log);
}

TEST_F(OutsidePaths, ADialogThatGoesAwayWithItsWindowCountsAsDeclined) {
  auto& h = AppHarness::get();
  shell::WindowSettings s;
  s.label = "short-lived";
  s.width = 200;
  s.height = 150;
  auto made = h.app().create_window(s);
  ASSERT_TRUE(made) << made.error();
  std::atomic<int> answer{-1};
  std::thread asker([&] { answer = extref::ask(h.app(), "short-lived", {"Title", "Message", "Go"}) ? 1 : 0; });
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(h.pump_until([&] { return (dialog = find_dialog()) != nullptr; }));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), shell::gtk::toplevel(**made));
  EXPECT_EQ(button_label(dialog, GTK_RESPONSE_OK), "Go");
  (*made)->destroy();
  // The waiting thread is released, not left blocked for good.
  bool released = h.pump_until([&] { return answer != -1; });
  asker.join();
  ASSERT_TRUE(released);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(find_dialog(), nullptr);
}

TEST_F(OutsidePaths, WriteBytesStoresUnderAFreeNameOrReplaces) {
  fs::path root = scratch.path() / "proj";
  fs::create_directories(root / "att");
  spit(root / "att" / "photo.png", "old");
  spit(root / "att" / "photo 2.png", "old");
  ASSERT_TRUE(call("project_open", {{"path", root.string()}})["ok"]);
  auto write = [&](const std::string& dir, const std::string& name, const std::string& data, const Json& replace,
                   const std::string& label = "main") {
    return call("fs_write_bytes", {{"root", root.string()}, {"dir", dir}, {"name", name}, {"data", data},
                                   {"replace", replace}},
                label);
  };

  struct Case {
    std::string dir, name, payload;
    Json replace;
    std::string rel;
  } stored[] = {
      {"att", "photo.png", "one", nullptr, "att/photo 3.png"},
      {"att", "photo.png", "two", false, "att/photo 4.png"},
      {"att", "photo 4.png", "three", nullptr, "att/photo 5.png"},
      {"att", "../a:b", "x", nullptr, "att/-a-b"},
      {"", ".env", "e", nullptr, "env"},
      {"", " .. ", "d", nullptr, "Dropped file"},
      {"new/deep", "n.bin", "n", nullptr, "new/deep/n.bin"},
      // A long name keeps its first 200 characters.
      {"", std::string(300, 'q'), "q", nullptr, std::string(200, 'q')},
      {"/att/", "photo.png", "replaced", true, "att/photo.png"},
  };
  for (const auto& c : stored) {
    auto r = write(c.dir, c.name, b64(c.payload), c.replace);
    ASSERT_EQ(r["value"], c.rel) << r.dump();
    EXPECT_EQ(slurp(root / c.rel), c.payload) << c.rel;
  }
  EXPECT_EQ(slurp(root / "att" / "photo 2.png"), "old");

  // Base64 as the interface sends it: white space skipped, text after "=" ignored.
  EXPECT_EQ(write("", "w.txt", "aGVs\nbG8=IGlnbm9yZWQ", nullptr)["value"], "w.txt");
  EXPECT_EQ(slurp(root / "w.txt"), "hello");

  struct Refusal {
    std::string dir, name, data;
    Json replace;
    std::string error;
  } refused[] = {
      {"att", "x.bin", "not base64!", nullptr, "invalid file data"},
      {"missing-dir", "x.bin", "@@@@", nullptr, "invalid file data"},
      {"/docs/", "x.bin", b64("x"), nullptr, "path outside project"},
      {"../", "x.bin", b64("x"), nullptr, "path outside project"},
      {"att", "a/b", b64("x"), true, "not a file name: a/b"},
      {"att", "../x", b64("x"), true, "not a file name: ../x"},
      {"att/photo.png", "x", b64("x"), nullptr, "att/photo.png is not a folder"},
  };
  for (const auto& c : refused) EXPECT_EQ(write(c.dir, c.name, c.data, c.replace)["error"], c.error) << c.name;
  EXPECT_FALSE(fs::exists(root / "missing-dir")) << "refused before any folder is made";

  // Only the windows that hold the project may write into it.
  EXPECT_EQ(write("", "x", b64("x"), nullptr, "w2")["error"], "project not open: " + root.string());
  EXPECT_EQ(call("fs_write_text", {{"root", root.string()}, {"path", "t.txt"}, {"content", "t"}}, "w2")["value"],
            nullptr);
  EXPECT_EQ(call("fs_write_bytes", {{"root", (scratch.path() / "other").string()}, {"dir", ""}, {"name", "x"},
                                    {"data", ""}})["error"],
            "project not open: " + (scratch.path() / "other").string());
  // A trailing "/" names the same root.
  EXPECT_EQ(call("fs_write_bytes", {{"root", root.string() + "/"}, {"dir", ""}, {"name", "slash"}, {"data", b64("s")}})
                ["value"],
            "slash");
  EXPECT_EQ(call("fs_write_bytes", {{"root", root.string()}, {"dir", ""}, {"name", "x"}})["error"],
            "invalid args `data` for command `fs_write_bytes`: command fs_write_bytes missing required key data");
}

// Big payloads as the page sends them: the text is held to its length first, before any
// decoding (so a long text that is not Base64 over it is refused as too large), then the
// decoded bytes to theirs. A stash holds the text to a length in characters as well.
TEST_F(OutsidePaths, WriteBytesHoldsTheTextThenTheDecodedBytesToTheLimit) {
  fs::path root = scratch.path() / "proj";
  fs::create_directories(root);
  ASSERT_TRUE(call("project_open", {{"path", root.string()}})["ok"]);
  // The Base64 of 67,108,864 zero bytes in lines of 76 characters, made in the page, and as
  // many lines with a symbol outside the alphabet at their end (before any "=", after which
  // nothing is read).
  const std::string lines = "('A'.repeat(76)+'\\n').repeat(1177348)";
  const std::string wrapped = lines + "+'A'.repeat(36)+'AA=='";
  struct Case {
    std::string what, command, dir, data_js;
    std::string error;            // empty: written, of the limit's size
    bool stash_made = false;      // a refused stash: its folder was made before the refusal
  } cases[] = {
      // 89,478,488 bytes of Base64 and four spaces: the longest text taken.
      {"the limit with four spaces", "fs_write_bytes", "spaced", "'A'.repeat(89478484)+'AA=='+'    '", ""},
      {"the limit with five spaces", "fs_write_bytes", "spaced5", "'A'.repeat(89478484)+'AA=='+'     '",
       "file too large (more than 64 MB)"},
      // The whole limit wrapped in lines is longer than the text may be.
      {"the limit in lines", "fs_write_bytes", "lines", wrapped, "file too large (more than 64 MB)"},
      {"a wrapped text that is not Base64", "fs_write_bytes", "bad", lines + "+'*'",
       "file too large (more than 64 MB)"},
      // Decoding would find the symbol; the length is held first.
      {"one byte too long, not Base64", "fs_write_bytes", "long", "'A'.repeat(89478492)+'*'",
       "file too large (more than 64 MB)"},
      {"a long text that is not Base64", "fs_write_bytes", "bad2", "'A'.repeat(89478491)+'*'", "invalid file data"},
      // A text of the longest length decodes to 67,108,869 bytes.
      {"decoded over the limit", "fs_write_bytes", "decoded", "'A'.repeat(89478492)",
       "file too large (more than 64 MB)"},
      {"one line more than the limit", "fs_write_bytes", "over", lines + "+'A'.repeat(116)",
       "file too large (more than 64 MB)"},
      {"an unwrapped text over the limit", "fs_write_bytes", "big", "'A'.repeat(89478493)",
       "file too large (more than 64 MB)"},
      // A stash takes at most 89,478,492 characters, white space included, and refuses a
      // longer text before it makes a folder; what the text decodes to is measured after the
      // folder is made, and a text refused then leaves its folder empty.
      {"the limit in lines, stashed", "drop_stash_bytes", "", wrapped, "file too large (more than 64 MB)"},
      {"the limit with four spaces, stashed", "drop_stash_bytes", "", "'A'.repeat(89478484)+'AA=='+'    '", ""},
      {"the limit with five spaces, stashed", "drop_stash_bytes", "", "'A'.repeat(89478484)+'AA=='+'     '",
       "file too large (more than 64 MB)"},
      {"one line more than the limit, stashed", "drop_stash_bytes", "", lines + "+'A'.repeat(116)",
       "file too large (more than 64 MB)"},
      {"decoded over the limit, stashed", "drop_stash_bytes", "", "'A'.repeat(89478492)",
       "file too large (more than 64 MB)", true},
      {"a long text that is not Base64, stashed", "drop_stash_bytes", "", "'A'.repeat(89478491)+'*'",
       "invalid file data", true},
  };
  const fs::path stashes = fs::path(scratch.path()) / "cache" / AppHarness::get().app().context().identifier / "drops";
  auto stash_count = [&] {
    std::error_code ec;
    return std::distance(fs::directory_iterator(stashes, ec), fs::directory_iterator());
  };
  auto stashed_files = [&] {
    std::error_code ec;
    std::ptrdiff_t n = 0;
    for (auto it = fs::recursive_directory_iterator(stashes, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file()) ++n;
    return n;
  };
  // Only the call itself carries the text. Reading arguments of this size takes the bridge
  // seconds (tens of seconds in a debug build): wait longer than the harness does.
  auto& h = AppHarness::get();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto stashes_before = stash_count();
    const auto files_before = stashed_files();
    std::string args = c.command == "fs_write_bytes"
                           ? "{root:" + Json(root.string()).dump() + ",dir:" + Json(c.dir).dump() +
                                 ",name:'b.bin',data:" + c.data_js + "}"
                           : "{name:'b.bin',data:" + c.data_js + "}";
    h.app().window("main")->eval("window.__call(" + Json(c.what).dump() + "," + Json(c.command).dump() + "," + args + ")");
    std::optional<Json> answer;
    h.pump_until(
        [&] {
          for (auto& r : h.reports())
            if (r.value("call", "") == c.what) answer = r;
          return answer.has_value();
        },
        120);
    ASSERT_TRUE(answer);
    if (!c.error.empty()) {
      EXPECT_EQ((*answer)["error"], c.error) << answer->dump();
      if (!c.dir.empty()) EXPECT_FALSE(fs::exists(root / c.dir)) << "refused before any folder is made";
      if (c.command == "drop_stash_bytes") {
        if (c.stash_made)
          EXPECT_EQ(stash_count(), stashes_before + 1) << "refused after its stash folder was made";
        else
          EXPECT_EQ(stash_count(), stashes_before) << "refused before a stash folder is made";
        EXPECT_EQ(stashed_files(), files_before) << "a refused stash writes no file";
      }
      continue;
    }
    ASSERT_TRUE((*answer)["value"].is_string()) << answer->dump();
    fs::path written = (*answer)["value"].get<std::string>();
    if (written.is_relative()) {
      EXPECT_EQ(written, fs::path(c.dir) / "b.bin");
      written = root / written;
    }
    EXPECT_EQ(fs::file_size(written), 67108864u);
  }
}

TEST_F(OutsidePaths, ImportTakesOpenProjectsAndWhatWasDroppedOntoTheWindow) {
  fs::path root = fs::canonical(scratch.path()) / "proj";
  fs::path other = fs::canonical(scratch.path()) / "other";
  fs::path outside = fs::canonical(out);
  spit(root / "docs" / "report.pdf", "old");
  spit(other / "report.pdf", "from other");
  spit(outside / "dropped" / "pic.png", "png");
  spit(outside / "never.txt", "n");
  ASSERT_TRUE(call("project_open", {{"path", root.string()}})["ok"]);
  ASSERT_TRUE(call("project_open", {{"path", other.string()}}, "w2")["ok"]);
  auto import = [&](const std::string& dir, const std::vector<std::string>& sources, const std::string& label = "main") {
    return call("fs_import", {{"root", root.string()}, {"dir", dir}, {"sources", sources}}, label);
  };

  // A file of a project open in another window: accepted, under a free name.
  auto r = import("docs", {(other / "report.pdf").string()});
  EXPECT_EQ(r["value"], Json::array({"docs/report 2.pdf"})) << r.dump();
  EXPECT_EQ(slurp(root / "docs" / "report 2.pdf"), "from other");

  // Outside every project: only what was dropped onto this very window.
  EXPECT_EQ(import("", {(outside / "dropped" / "pic.png").string()})["error"],
            (outside / "dropped" / "pic.png").string() + " was not dropped onto this window");
  grants().grant("w2", outside / "dropped");
  EXPECT_EQ(import("", {(outside / "dropped" / "pic.png").string()})["error"],
            (outside / "dropped" / "pic.png").string() + " was not dropped onto this window");
  grants().grant("main", outside / "dropped");
  r = import("att/new", {(outside / "dropped" / "pic.png").string(), (outside / "dropped").string()});
  EXPECT_EQ(r["value"], Json::array({"att/new/pic.png", "att/new/dropped"})) << r.dump();
  EXPECT_EQ(slurp(root / "att" / "new" / "dropped" / "pic.png"), "png");

  EXPECT_EQ(import("", {(outside / "never.txt").string()})["error"],
            (outside / "never.txt").string() + " was not dropped onto this window");
  EXPECT_EQ(import("", {"/no/such"})["error"], "cannot read /no/such: No such file or directory (os error 2)");
  EXPECT_EQ(import("", {(root / "docs").string()}, "main")["value"], Json::array({"docs 2"}));
  EXPECT_EQ(import("docs/in", {(root / "docs").string()})["error"], "cannot copy " + (root / "docs").string() + " into itself");
  EXPECT_EQ(import("", {(other / "report.pdf").string()}, "w2")["error"], "project not open: " + root.string());
  EXPECT_EQ(import("", {})["value"], Json::array());
  EXPECT_EQ(call("fs_import", {{"root", root.string()}, {"dir", ""}})["error"],
            "invalid args `sources` for command `fs_import`: command fs_import missing required key sources");
}

TEST_F(OutsidePaths, ExternalImportAsksThenCopies) {
  fs::path root = fs::canonical(scratch.path()) / "proj";
  fs::create_directories(root);
  ASSERT_TRUE(call("project_open", {{"path", root.string()}})["ok"]);
  fs::path src = fs::canonical(out) / "data";
  spit(src / "table.csv", std::string(1500, 'x'));
  spit(src / "inner" / "more.csv", "1,2");
  GtkWindow* main_window = shell::gtk::toplevel(*AppHarness::get().app().window("main"));
  auto args = [&](const std::string& abs, const std::string& dir, Json agent = nullptr) {
    return Json{{"root", root.string()}, {"dir", dir}, {"abs", abs}, {"agent", agent}};
  };

  Shown shown;
  auto declined = answering("fs_import_external", args((src / "table.csv").string(), "in/"), GTK_RESPONSE_CANCEL, shown);
  EXPECT_EQ(declined["value"], nullptr) << declined.dump();
  EXPECT_EQ(shown.title, "Copy into project");
  EXPECT_EQ(shown.text, "Copy “table.csv” (1.5 KB) into proj/in/?\n\nFrom: " + (src / "table.csv").string());
  EXPECT_EQ(shown.ok, "Copy");
  EXPECT_EQ(shown.cancel, "Cancel");
  EXPECT_EQ(shown.parent, main_window);
  EXPECT_FALSE(fs::exists(root / "in" / "table.csv"));

  auto folder = answering("fs_import_external", args(src.string(), ""), GTK_RESPONSE_OK, shown);
  EXPECT_EQ(folder["value"], "data") << folder.dump();
  EXPECT_EQ(shown.text, "Copy folder “data” (2 files, 1.5 KB) into proj/?\n\nFrom: " + src.string());
  EXPECT_EQ(slurp(root / "data" / "inner" / "more.csv"), "1,2");

  // An agent's call shows nothing and copies at once.
  EXPECT_EQ(call("fs_import_external", args((src / "table.csv").string(), "", true))["value"], "table.csv");
  EXPECT_EQ(find_dialog(), nullptr);

  // What changed while the dialog was open is not copied.
  auto changed = answering("fs_import_external", args((src / "table.csv").string(), "late"), GTK_RESPONSE_OK, shown,
                           [&] { fs::remove(src / "table.csv"); });
  EXPECT_EQ(changed["error"], "table.csv changed while the dialog was open — nothing was done") << changed.dump();
  EXPECT_FALSE(fs::exists(root / "late" / "table.csv"));

  spit(home / ".ssh" / "id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  struct Refusal {
    std::string abs, error;
  } refused[] = {
      {"~/x.txt", "~/x.txt is not an absolute path"},
      {(out / "gone.txt").string(), "gone.txt was not found"},
      {(home / ".ssh").string(), ".ssh is in a hidden or system folder"},
      {home.string(), "home is too broad to copy into a project"},
      {root.string(), "cannot copy " + root.string() + " into itself"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(call("fs_import_external", args(c.abs, ""))["error"], c.error) << c.abs;
    EXPECT_EQ(call("fs_import_external", args(c.abs, "", true))["error"], c.error) << c.abs;
  }
  EXPECT_EQ(call("fs_import_external", args(src.string(), ""), "w2")["error"], "project not open: " + root.string());
  EXPECT_EQ(find_dialog(), nullptr);

  // kivo's own data folders are no hidden folder: a log there copies; its secret store is
  // still refused as one.
  env.unset("XDG_STATE_HOME");
  env.unset("XDG_DATA_HOME");
  fs::path own_log = home / ".local" / "state" / "com.tarnwick.kivo" / "logs" / "kivo.log";
  spit(own_log, "started");
  EXPECT_EQ(call("fs_import_external", args(own_log.string(), "", true))["value"], "kivo.log");
  EXPECT_EQ(slurp(root / "kivo.log"), "started");
  fs::path store = home / ".local" / "share" / "com.tarnwick.kivo" / "secrets.json";
  spit(store, "{}");
  std::string store_refused = call("fs_import_external", args(store.string(), "", true))["error"];
  EXPECT_NE(store_refused.find("kivo's secret store"), std::string::npos) << store_refused;
  EXPECT_FALSE(fs::exists(root / "secrets.json"));
}

TEST_F(OutsidePaths, StashesAndDropOpenTargets) {
  fs::path cache = fs::path(scratch.path()) / "cache" / AppHarness::get().app().context().identifier / "drops";
  auto bytes = call("drop_stash_bytes", {{"name", "shot:1.png"}, {"data", b64("png")}});
  ASSERT_TRUE(bytes["value"].is_string()) << bytes.dump();
  fs::path stashed = bytes["value"].get<std::string>();
  EXPECT_EQ(stashed.filename(), "shot-1.png");
  EXPECT_EQ(stashed.parent_path().parent_path(), cache);
  EXPECT_EQ(slurp(stashed), "png");
  EXPECT_EQ(call("drop_stash_bytes", {{"name", "x"}, {"data", "!!"}})["error"], "invalid file data");

  fs::path root = fs::canonical(scratch.path()) / "proj";
  fs::create_directories(root / ".git");
  spit(root / "src" / "lib" / "a.c", "a");
  ASSERT_TRUE(call("project_open", {{"path", root.string()}})["ok"]);
  fs::path dropped = fs::canonical(out) / "drop";
  spit(dropped / "a.txt", "A");
  spit(dropped / "b" / "a.txt", "B");

  // Stashing copies only what was dropped onto this window; open projects grant nothing.
  EXPECT_EQ(call("drop_stash_paths", {{"sources", {(root / "src" / "lib" / "a.c").string()}}})["error"],
            (root / "src" / "lib" / "a.c").string() + " was not dropped onto this window");
  grants().grant("main", dropped);
  auto copies = call("drop_stash_paths", {{"sources", {(dropped / "a.txt").string(), (dropped / "b" / "a.txt").string()}}});
  ASSERT_TRUE(copies["value"].is_array()) << copies.dump();
  ASSERT_EQ(copies["value"].size(), 2u);
  fs::path first = copies["value"][0].get<std::string>(), second = copies["value"][1].get<std::string>();
  EXPECT_EQ(first.filename(), "a.txt");
  EXPECT_EQ(second.filename(), "a 2.txt");
  EXPECT_EQ(first.parent_path(), second.parent_path());
  EXPECT_EQ(slurp(second), "B");
  EXPECT_EQ(call("drop_stash_paths", {{"sources", Json::array()}})["value"], Json::array());
  // Sources over the caps together are refused before anything is copied into the cache.
  {
    fs::path big = dropped / "big";
    fs::create_directories(big);
    spit(big / "one.bin", "1");
    fs::resize_file(big / "one.bin", dragdrop::kMaxJobBytes / 2 + 1);  // sparse: nothing is written
    spit(dropped / "two.bin", "2");
    fs::resize_file(dropped / "two.bin", dragdrop::kMaxJobBytes / 2 + 1);
    auto before = std::distance(fs::directory_iterator(cache), fs::directory_iterator());
    EXPECT_EQ(call("drop_stash_paths", {{"sources", {big.string(), (dropped / "two.bin").string()}}})["error"],
              "too large to copy (more than 2 GB)");
    std::uintmax_t stashed_bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(cache))
      if (e.is_regular_file()) stashed_bytes += e.file_size();
    EXPECT_LT(stashed_bytes, 1024u) << "nothing of the refused drop was copied";
    EXPECT_LE(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), before + 1);
    fs::remove_all(big);
    fs::remove(dropped / "two.bin");
  }

  auto target = call("drop_open_target", {{"path", (root / "src" / "lib" / "a.c").string()}});
  EXPECT_EQ(target["value"], (Json{{"gitRoot", root.string()},
                                   {"rel", "src/lib/a.c"},
                                   {"parent", (root / "src" / "lib").string()},
                                   {"parentOpenable", true},
                                   {"selfOpenable", false}}))
      << target.dump();
  EXPECT_EQ(call("drop_open_target", {{"path", dropped.string()}})["value"]["selfOpenable"], true);
  EXPECT_EQ(call("drop_open_target", {{"path", dropped.string()}}, "w2")["error"],
            dropped.string() + " was not dropped onto this window");
  EXPECT_EQ(call("drop_open_target", {{"path", "no/such/relative"}})["error"],
            "cannot read no/such/relative: No such file or directory (os error 2)");

  // A grant of a dropped path is that window's only.
  grants().grant("w2", fs::canonical(dropped));
  EXPECT_EQ(call("drop_open_target", {{"path", dropped.string()}}, "w2")["value"]["selfOpenable"], true);
  auto native = call("drop_stash_paths", {{"sources", {(dropped / "b" / "a.txt").string()}}}, "w2");
  ASSERT_TRUE(native["value"].is_array()) << native.dump();
  EXPECT_EQ(slurp(fs::path(native["value"][0].get<std::string>())), "B");
  grants().release_window("w2");
  EXPECT_EQ(call("drop_open_target", {{"path", dropped.string()}}, "w2")["error"],
            dropped.string() + " was not dropped onto this window");
}

// Runs in a child process started with KIVO_HEADLESS=1 (see the test below).
TEST(OutsidePathsHeadlessChild, ShowsNothingNative) {
  if (!std::getenv("KIVO_TEST_HEADLESS_CHILD")) GTEST_SKIP() << "only run as a child";
  auto& h = AppHarness::get();
  ASSERT_TRUE(h.ok()) << h.error();
  // Nothing was done, whatever the path, and the command succeeds.
  auto r = h.call("main", "path_open", {{"abs", std::getenv("KIVO_TEST_OPEN")}, {"reveal", true}});
  EXPECT_TRUE(answers_null(r));
  auto missing = h.call("main", "path_open", {{"abs", "/no/such/thing"}, {"reveal", false}});
  EXPECT_TRUE(answers_null(missing));
  if (!h.app().try_state<AppState>()) h.app().manage(std::make_shared<AppState>());
  auto proj = fs::path(std::getenv("KIVO_TEST_PROJECT"));
  auto opened = h.call("main", "project_open", {{"path", proj.string()}});
  ASSERT_TRUE(opened["ok"]) << opened.dump();
  auto imported = h.call("main", "fs_import_external",
                         {{"root", proj.string()}, {"dir", ""}, {"abs", std::getenv("KIVO_TEST_OPEN")}});
  EXPECT_EQ(imported["value"], nullptr) << imported.dump();
  EXPECT_TRUE(imported.contains("value")) << imported.dump();
  bool answered = true;
  std::thread asker([&] { answered = extref::ask(h.app(), "main", {"Title", "Message", "Go"}); });
  asker.join();
  EXPECT_FALSE(answered);
  EXPECT_EQ(find_dialog(), nullptr);
}

TEST_F(OutsidePaths, HeadlessRunsOpenNothing) {
  spit(out / "report.pdf", "%PDF");
  fs::create_directories(scratch.path() / "proj");
  auto self = fs::read_symlink("/proc/self/exe").string();
  auto r = testing::run({self, "--gtest_filter=OutsidePathsHeadlessChild.*"},
                        {"KIVO_TEST_HEADLESS_CHILD=1", "KIVO_HEADLESS=1", "KIVO_TEST_OPEN=" + (out / "report.pdf").string(),
                         "KIVO_TEST_PROJECT=" + (scratch.path() / "proj").string()},
                        "", 60);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  std::string note = "kivo headless: not doing opening or revealing a file outside kivo\n";
  EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
  std::size_t notes = 0;
  for (auto at = r.err.find(note); at != std::string::npos; at = r.err.find(note, at + 1)) ++notes;
  EXPECT_EQ(notes, 2u) << "one note per call: " << r.err;
  EXPECT_NE(r.err.find("kivo headless: not doing a native confirmation dialog (answered Cancel)\n"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(scratch.path() / "proj" / "report.pdf")) << "nothing is copied without the user";
  EXPECT_FALSE(fs::exists(log)) << slurp(log);
}

}  // namespace
}  // namespace kivo::core_cmds
