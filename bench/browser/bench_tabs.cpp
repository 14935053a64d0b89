// Tab benchmarks under a display, each against a bare GTK program doing the same with plain
// WebKitGTK views in one overlay, measured in one run:
//   switch  show tab B and hide tab A until B has painted and has the focus (our host with
//           its page scripts) against showing and hiding two bare views;
//   call    the page call `1+1` through the page bridge, from a worker as commands make it,
//           against a bare webkit_web_view_evaluate_javascript on the main thread;
//   memory  PSS of this process and its WebKit helpers per extra tab, 10 tabs of one
//           profile against 10 bare views of one context (one mode per process: --mode
//           memory-kivo or memory-bare; bench/browser/run-tabs runs both).
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "browser/browser.hpp"
#include "browser/pages.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/views.hpp"
#include "platform/shell/gtk_access.hpp"
#include "platform/shell/shell.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace host = kivo::browser::host;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
// Sorts a private copy; for 30 samples it returns the sixteenth smallest, and for none it returns
// 0, which the ratio lines test for.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Turns the default main loop on the calling thread until the condition holds, and returns false
// once the limit has passed. The condition is tested before each turn, so one that already holds
// costs nothing. The loop never blocks in GTK; it naps 100 microseconds when no event is waiting,
// and that grain is the same for our side and the bare side.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(100us);
  }
  return true;
}

// A page server on 127.0.0.1: one coloured page per path /<colour>.html.
struct Server {
  SoupServer* server = nullptr;
  int port = 0;
  // The server answers from the main loop, so its pages arrive only while pump_until is turning
  // it.
  Server() {
    server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        server, nullptr,
        +[](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
          // For /red.html the dot is at index 4, so three characters are taken from index 1: red.
          std::string colour = std::string(path).substr(1, std::string(path).find('.') - 1);
          auto body = fmt::format("<title>{0}</title><body style='margin:0;background:{0}'><input></body>", colour);
          soup_server_message_set_status(msg, 200, nullptr);
          // The body is a local string, so libsoup has to copy it before the handler returns.
          soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, body.data(), body.size());
        },
        nullptr, nullptr);
    GInetAddress* lo = g_inet_address_new_from_string("127.0.0.1");
    // Port 0 lets the system choose a free port; the chosen one is read back from the listening
    // address below.
    GSocketAddress* addr = g_inet_socket_address_new(lo, 0);
    soup_server_listen(server, addr, static_cast<SoupServerListenOptions>(0), nullptr);
    g_object_unref(addr);
    g_object_unref(lo);
    GSList* uris = soup_server_get_uris(server);
    port = g_uri_get_port(static_cast<GUri*>(uris->data));
    // The list and its addresses belong to the caller, so both are released here, after the port
    // has been read.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  std::string url(const std::string& colour) const { return fmt::format("http://127.0.0.1:{}/{}.html", port, colour); }
};

// Counts the frames a view has drawn.
struct Painted {
  int frames = 0;
  static gboolean on_draw(GtkWidget*, cairo_t*, gpointer self) {
    static_cast<Painted*>(self)->frames++;
    // FALSE lets the signal go on to other handlers, so counting does not disturb the drawing.
    return FALSE;
  }
  // Hands the object's own address to GTK, so a Painted must neither move nor die while its widget
  // can still draw. That is why the vectors of them are created at full size and not grown.
  void watch(GtkWidget* w) { g_signal_connect_after(w, "draw", G_CALLBACK(on_draw), this); }
};

// --- the bare program: one window, one overlay, plain views of one context ---

struct Bare {
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;
  WebKitWebContext* context = nullptr;
  std::vector<WebKitWebView*> views;
  // One slot per view, so a Bare can hold at most sixteen views.
  std::vector<Painted> painted = std::vector<Painted>(16);

  // The label takes the overlay's main place, as the interface does in our window, and the views
  // are laid over it. All views share the one ephemeral context.
  Bare() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), gtk_label_new("interface"));
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_widget_show_all(window);
    context = webkit_web_context_new_ephemeral();
  }
  // Returns after pumping the main loop until the page has loaded. It does not show the view; a
  // caller that needs it on screen does that itself.
  WebKitWebView* add(const std::string& url) {
    // The context can be set only at construction, hence g_object_new with the property.
    auto* v = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    // Placed at the top left at the size the switch gives it, as a tab view is.
    gtk_widget_set_halign(GTK_WIDGET(v), GTK_ALIGN_START);
    gtk_widget_set_valign(GTK_WIDGET(v), GTK_ALIGN_START);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(v));
    // Uses the count before the push below, so painted[i] always belongs to views[i].
    painted[views.size()].watch(GTK_WIDGET(v));
    webkit_web_view_load_uri(v, url.c_str());
    views.push_back(v);
    pump_until([&] { return !webkit_web_view_is_loading(v); });
    return v;
  }
};

// Returns the application with its main window loaded, or ends the process: no benchmark can go on
// without it.
kivo::shell::App* build_app() {
  kivo::shell::Context ctx;
  ctx.identifier = "com.tarnwick.kivo.bench";
  ctx.product_name = "kivo";
  ctx.version = "1.0";
  // Answers every path with the same small page, so the interface costs next to nothing beside the
  // tabs.
  ctx.serve_asset = [](const std::string&, const std::string&) {
    std::string page = "<html><body style='margin:0'>interface</body></html>";
    return kivo::shell::SchemeResponse{200, {{"Content-Type", "text/html"}}, kivo::shell::Bytes(page.begin(), page.end())};
  };
  // The builder owns the application it builds: it lives as long as the process.
  static kivo::shell::Builder builder;
  // Registered before the build, so that open_kivo can fetch the state from the finished
  // application.
  builder.manage(std::make_shared<kivo::browser::BrowserState>());
  auto app = builder.build(std::move(ctx));
  if (!app) {
    std::fprintf(stderr, "no app: %s\n", app.error().c_str());
    std::exit(1);
  }
  kivo::shell::WindowSettings s;
  // open_kivo and the switch benchmark address the window by this label, so the names must stay
  // equal.
  s.label = "main";
  s.url = "/index.html";
  s.width = 800;
  s.height = 600;
  auto w = (*app)->create_window(s);
  if (!w) std::exit(1);
  auto* view = kivo::shell::gtk::view(**w);
  // A view that has not begun its load is not loading either; asking for an address as well keeps
  // the wait from ending too early.
  pump_until([&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view); });
  return *app;
}

// Slots are shared out by the callers: 0 and 1 for the switch, 2 for the page call, 3 to 12 for
// the memory tabs.
std::vector<Painted> kivo_painted(16);

// Opens a tab of one profile container through our host, with its page scripts, and
// registers it in the browser state as opening a tab does.
void open_kivo(kivo::shell::App& app, const std::string& id, const std::string& url, int n) {
  // The same value goes into the tab record, the new tab and the page scripts, which must agree on
  // it.
  static const std::string nonce = "0123456789abcdef0123456789abcdef";
  kivo::browser::model::TabInfo info;
  info.id = id;
  info.window = "main";
  info.url = url;
  info.session = kivo::browser::model::SessionSpec::profile("default");
  {
    // The inner block releases the lock before the view is created and the main loop is pumped, so
    // nothing that runs there meets it held by this thread.
    auto& st = kivo::browser::state(app);
    auto lock = st.lock();
    st.inner().tabs.insert_or_assign(id, kivo::browser::TabRec::make(info, nonce, "profile:bench", 0));
  }
  bool loaded = false;
  host::NewTab tab;
  tab.id = id;
  tab.window = "main";
  tab.url = url;
  tab.nonce = nonce;
  tab.container = {"profile:bench", {}, true, false};
  tab.events.load = [&loaded](bool finished, const std::string&) {
    if (finished) loaded = true;
  };
  // This callback outlives the function, so it keeps its own copy of the id; the application lives
  // as long as the process and may be held by reference.
  tab.events.message = [&app, id](const std::string& address, const std::string& body) {
    kivo::browser::on_page_message(app, id, address, body);
  };
  auto s = kivo::browser::page_scripts(nonce, std::nullopt, true, false);
  tab.scripts = {s.helper, s.frames, s.pageworld, s.pwguard};
  // For telling the page scripts' share of a tab's memory from the host's.
  if (const char* only = getenv("KIVO_BENCH_SCRIPTS")) {
    std::string keep = only;
    if (keep.find("helper") == std::string::npos) tab.scripts.helper.clear();
    if (keep.find("frames") == std::string::npos) tab.scripts.frames.clear();
    if (keep.find("pageworld") == std::string::npos) tab.scripts.pageworld.clear();
    if (keep.find("pwguard") == std::string::npos) tab.scripts.pwguard.clear();
  }
  if (!host::create(app, std::move(tab))) std::exit(1);
  // Only possible after create has made the view; n selects the slot that counts its frames.
  kivo_painted[n].watch(GTK_WIDGET(kivo::browser::webkit::view_of(id)));
  pump_until([&] { return loaded; });
}

// Runs `switch_to(i)` for alternating targets and times each until `ready(i)`.
std::vector<double> time_switches(int runs, const std::function<void(int)>& switch_to, const std::function<bool(int)>& ready) {
  std::vector<double> out;
  // The first three switches are a warm-up and are not recorded, so 30 runs make 33 switches.
  // Targets alternate, so each recorded switch shows the view that the one before it hid.
  for (int r = 0; r < runs + 3; r++) {
    int target = r % 2;
    // A condition that never holds turns pump_until into a plain wait that keeps serving events.
    pump_until([] { return false; }, 30ms);  // let the last switch settle
    auto t0 = Clock::now();
    switch_to(target);
    // A switch that misses the limit is reported, and its time is recorded like the others.
    if (!pump_until([&] { return ready(target); }, 5s)) std::fprintf(stderr, "switch %d did not finish\n", r);
    if (r >= 3) out.push_back(ms(Clock::now() - t0));
  }
  return out;
}

void bench_switch(kivo::shell::App& app, const Server& server, int runs) {
  open_kivo(app, "bt00000000000b01", server.url("red"), 0);
  open_kivo(app, "bt00000000000b02", server.url("blue"), 1);
  const char* ids[] = {"bt00000000000b01", "bt00000000000b02"};
  host::Rect area{0, 0, 600, 400};
  // Frame count of the target before the switch. Both callbacks share it, so ready can tell a new
  // frame from those drawn earlier.
  int seen = 0;
  auto ours = time_switches(
      runs,
      [&](int t) {
        // Read before the view is shown; read afterwards, it might already include the frame being
        // waited for.
        seen = kivo_painted[t].frames;
        (void)host::show_clipped(app, ids[t], "main", area, std::nullopt, true, true);
        (void)host::show_clipped(app, ids[1 - t], "main", std::nullopt, std::nullopt, false, false);
      },
      [&](int t) {
        return kivo_painted[t].frames > seen && gtk_widget_is_focus(GTK_WIDGET(kivo::browser::webkit::view_of(ids[t])));
      });
  // Our tabs are closed first, so they do not load the machine while the bare views are timed.
  host::close_view(ids[0]);
  host::close_view(ids[1]);

  Bare bare;
  auto* a = bare.add(server.url("red"));
  auto* b = bare.add(server.url("blue"));
  WebKitWebView* views[] = {a, b};
  // The same 600 x 400 as our area, so both sides paint equally many pixels.
  for (auto* v : views) gtk_widget_set_size_request(GTK_WIDGET(v), 600, 400);
  auto base = time_switches(
      runs,
      [&](int t) {
        seen = bare.painted[t].frames;
        gtk_widget_show(GTK_WIDGET(views[t]));
        gtk_widget_grab_focus(GTK_WIDGET(views[t]));
        gtk_widget_hide(GTK_WIDGET(views[1 - t]));
      },
      [&](int t) { return bare.painted[t].frames > seen && gtk_widget_is_focus(GTK_WIDGET(views[t])); });
  // Destroying the window takes the overlay and its views with it.
  gtk_widget_destroy(bare.window);
  double k = median(ours), b0 = median(base);
  std::printf("tab_switch kivo median_ms=%.3f runs=%zu\n", k, ours.size());
  std::printf("tab_switch bare median_ms=%.3f runs=%zu\n", b0, base.size());
  // Without samples the median is 0; the ratio is then printed as 0 instead of dividing by it.
  std::printf("tab_switch ratio=%.3f (goal <= 1.5)\n", b0 > 0 ? k / b0 : 0);
}

void bench_call(kivo::shell::App& app, const Server& server, int calls) {
  open_kivo(app, "bt00000000000c01", server.url("white"), 2);
  // Ours: from a worker, as a command body calls it, while the main loop runs.
  std::vector<double> ours;
  bool done = false;
  std::thread worker([&] {
    // Twenty calls of warm-up come before the recorded ones.
    for (int i = 0; i < calls + 20; i++) {
      auto t0 = Clock::now();
      auto r = kivo::browser::page_eval_expression(app, "bt00000000000c01", "1+1", true, 5s);
      // The result arrives as JSON text, so the number is compared as a string. A wrong answer
      // ends the process, since its time would mean nothing.
      if (!r || *r != "2") {
        std::fprintf(stderr, "page call failed: %s\n", r ? r->c_str() : r.error().c_str());
        std::exit(1);
      }
      if (i >= 20) ours.push_back(ms(Clock::now() - t0));
    }
    done = true;
  });
  // The main loop must keep turning while the worker makes its calls; joining straight away would
  // stop it.
  pump_until([&] { return done; }, 120s);
  worker.join();
  host::close_view("bt00000000000c01");

  Bare bare;
  auto* v = bare.add(server.url("white"));
  std::vector<double> base;
  for (int i = 0; i < calls + 20; i++) {
    bool answered = false;
    auto t0 = Clock::now();
    webkit_web_view_evaluate_javascript(
        v, "1+1", -1, nullptr, nullptr, nullptr,
        +[](GObject* o, GAsyncResult* res, gpointer flag) {
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(o), res, nullptr);
          if (value) {
            // Turning the value into JSON gives the bare call the same kind of result as ours.
            // Both the text and the value belong to the callback and are released here.
            g_free(jsc_value_to_json(value, 0));
            g_object_unref(value);
          }
          *static_cast<bool*>(flag) = true;
        },
        &answered);
    // Waits for each answer before the next call, so calls never overlap.
    pump_until([&] { return answered; });
    if (i >= 20) base.push_back(ms(Clock::now() - t0));
  }
  gtk_widget_destroy(bare.window);
  double k = median(ours), b0 = median(base);
  std::printf("page_call kivo median_ms=%.3f calls=%zu\n", k, ours.size());
  std::printf("page_call bare median_ms=%.3f calls=%zu\n", b0, base.size());
  std::printf("page_call ratio=%.3f (goal <= 2)\n", b0 > 0 ? k / b0 : 0);
}

// PSS in kB of this process and every process below it.
long pss_tree() {
  long total = 0;
  // Serves as list and queue at once: children found for one process are appended and visited
  // later, down to the last descendant. The loop goes by index because appending may move the
  // elements.
  std::vector<int> pids = {getpid()};
  for (std::size_t i = 0; i < pids.size(); i++) {
    // For a process that has ended meanwhile the file does not open, and it adds nothing.
    std::ifstream smaps(fmt::format("/proc/{}/smaps_rollup", pids[i]));
    std::string key;
    long value;
    std::string unit;
    while (smaps >> key) {
      // Must match the whole key, as the more detailed Pss_ lines would count the same memory
      // again.
      if (key == "Pss:") {
        smaps >> value >> unit;
        total += value;
        break;
      }
      std::getline(smaps, unit);
    }
    for (const auto& e : fs::directory_iterator("/proc")) {
      auto name = e.path().filename().string();
      // Only entries made up entirely of digits are processes.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(e.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // The process name stands in brackets and may itself contain spaces and brackets, so the
      // search is for the last one. In "42 (a) b) S 7" the text two characters after it is "S 7",
      // which gives parent 7.
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      int ppid = 0;
      char st;
      std::sscanf(line.c_str() + close + 2, "%c %d", &st, &ppid);
      if (ppid == pids[i]) pids.push_back(std::stoi(name));
    }
  }
  return total;
}

void settle() { pump_until([] { return false; }, 1500ms); }

// The first reading is taken with one tab open and the last with ten, so the difference is nine
// tabs and the fixed cost drops out: 300,000 kB and then 750,000 kB make 50,000 kB per extra tab.
void bench_memory(const std::string& mode, const Server& server) {
  long first = 0, last = 0;
  if (mode == "memory-kivo") {
    auto* app = build_app();
    for (int i = 0; i < 10; i++) {
      open_kivo(*app, fmt::format("bt00000000000d{:02x}", i), server.url(i % 2 ? "red" : "blue"), 3 + i);
      if (i == 0) {
        settle();
        first = pss_tree();
      }
    }
  } else {
    // Static, because the views go on drawing during the last settle and their handlers write into
    // its painted slots.
    static Bare bare;
    for (int i = 0; i < 10; i++) {
      bare.add(server.url(i % 2 ? "red" : "blue"));
      if (i == 0) {
        settle();
        first = pss_tree();
      }
    }
  }
  settle();
  last = pss_tree();
  std::printf("%s per_extra_tab_kb=%.1f first_kb=%ld last_kb=%ld\n", mode.c_str(), (last - first) / 9.0, first, last);
}

}  // namespace

int main(int argc, char** argv) {
  std::string only, mode;
  int runs = 30, calls = 200;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--mode" && i + 1 < argc) mode = argv[++i];
    else if (a == "--runs" && i + 1 < argc) runs = std::stoi(argv[++i]);
    else if (a == "--calls" && i + 1 < argc) calls = std::stoi(argv[++i]);
  }
  // Set before GTK and WebKit start, so that the helper processes inherit it.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  gtk_init(nullptr, nullptr);
  Server server;
  // A memory mode runs alone and builds only its own side, since anything else in the process tree
  // would be counted too.
  if (!mode.empty()) {
    bench_memory(mode, server);
    return 0;
  }
  auto* app = build_app();
  if (only.empty() || only == "switch") bench_switch(*app, server, runs);
  if (only.empty() || only == "call") bench_call(*app, server, calls);
  return 0;
}
