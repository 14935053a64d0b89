/* The baseline of the typed-address benchmark: one GTK window with one bare WebKitGTK view
 * loading addresses with webkit_web_view_load_uri, timed from the call to the engine's
 * load-finished event.
 *
 *   bare_load PREFIX - [SCRIPTS]       (stays up: after WARMUP loads it prints "ready", then loads
 *                                       the next address for each line read on standard input and
 *                                       prints that load's milliseconds on a line of its own; it
 *                                       ends when its input closes)
 *   bare_load PREFIX COUNT [SCRIPTS]   (loads PREFIX0, PREFIX1, … one after another and prints
 *                                       {"ms":[...]}; the first WARMUP are not printed)
 *
 * The first form lets a driver take this view's loads in turn with other sides' loads, one at a
 * time, so that each side is measured at the same moments of the machine.
 *
 * With SCRIPTS, the build's directory of page scripts (generated/browser), the view is given
 * what a browser tab's view is given before its first load: the same four document-start
 * scripts, filled in as the back end fills them for a browser tab, in the same order, frames
 * and script worlds, and the channel "ipc" in the application's world, whose messages are
 * taken as text and dropped. That is the floor of a tab's load: the engine and the tab's own
 * scripts, without the rest of the application.
 *
 * KIVO_BENCH_SCRIPTS, a comma-separated list of "helper", "frames", "pwguard", "pageworld" and
 * "ipc", gives the view only those of them (the cost of each page script on its own); unset,
 * all five. "blank" adds a script of one statement in the page's world. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

#define WARMUP 5
#define WORLD "kivo"

static WebKitWebView *view;
static const char *prefix;
static int count, done_loads = -1;
static gboolean on_demand; /* a load per line of standard input */
static gint64 started;
static GString *out;
static unsigned long messages;

static void next(void) {
  char *url = g_strdup_printf("%s%d", prefix, done_loads + 1);
  started = g_get_monotonic_time();
  webkit_web_view_load_uri(view, url);
  g_free(url);
}

static void on_load(WebKitWebView *v, WebKitLoadEvent ev, gpointer data) {
  (void)v;
  (void)data;
  if (ev != WEBKIT_LOAD_FINISHED) return;
  double ms = (g_get_monotonic_time() - started) / 1000.0;
  if (on_demand) {
    if (done_loads >= WARMUP) printf("%.3f\n", ms);
    done_loads++;
    if (done_loads == WARMUP) puts("ready");
    fflush(stdout);
    if (done_loads < WARMUP) next();
    return;
  }
  if (done_loads >= WARMUP) g_string_append_printf(out, "%s%.3f", out->len > 7 ? "," : "", ms);
  done_loads++;
  if (done_loads >= count + WARMUP) {
    g_string_append_printf(out, "],\"messages\":%lu}", messages);
    puts(out->str);
    fflush(stdout);
    exit(0);
  }
  next();
}

/* The text of one generated script: the file holds it as a raw string literal. */
static char *script_text(const char *dir, const char *name) {
  char *path = g_build_filename(dir, name, NULL);
  char *body = NULL;
  gsize len = 0;
  if (!g_file_get_contents(path, &body, &len, NULL)) {
    fprintf(stderr, "bare_load: cannot read %s\n", path);
    exit(2);
  }
  g_free(path);
  const char *open = "R\"kivopage(", *close = ")kivopage\"";
  char *start = strstr(body, open);
  char *end = g_strrstr(body, close);
  if (!start || !end || end < start) {
    fprintf(stderr, "bare_load: %s is not a page script\n", name);
    exit(2);
  }
  start += strlen(open);
  char *text = g_strndup(start, (gsize)(end - start));
  g_free(body);
  return text;
}

/* Every FROM in TEXT replaced by TO; with QUOTED, FROM together with the quotes around it. */
static char *fill(char *text, const char *from, const char *to, gboolean quoted) {
  GString *s = g_string_new(NULL);
  size_t n = strlen(from);
  const char *p = text;
  for (const char *at; (at = strstr(p, from));) {
    gboolean q = quoted && at > p && (at[-1] == '"' || at[-1] == '\'' || at[-1] == '`') && at[n] == at[-1];
    g_string_append_len(s, p, (q ? at - 1 : at) - p);
    g_string_append(s, to);
    p = at + n + (q ? 1 : 0);
  }
  g_string_append(s, p);
  g_free(text);
  return g_string_free(s, FALSE);
}

static void add(WebKitUserContentManager *content, char *text, gboolean top_only, const char *world) {
  if (!*text) {
    g_free(text);
    return;
  }
  WebKitUserContentInjectedFrames frames = top_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
  WebKitUserScript *script =
      world ? webkit_user_script_new_for_world(text, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, NULL, NULL)
            : webkit_user_script_new(text, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_free(text);
}

static void on_message(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer data) {
  (void)m;
  (void)data;
  JSCValue *value = webkit_javascript_result_get_js_value(r);
  char *text = jsc_value_is_string(value) ? jsc_value_to_string(value) : NULL;
  if (text) messages++;
  g_free(text);
}

/* Whether KIVO_BENCH_SCRIPTS names PART (every part when it is unset). */
static gboolean wanted(const char *part) {
  const char *list = getenv("KIVO_BENCH_SCRIPTS");
  if (!list) return TRUE;
  char **parts = g_strsplit(list, ",", -1);
  gboolean found = g_strv_contains((const char *const *)parts, part);
  g_strfreev(parts);
  return found;
}

/* A browser tab's content: helper and frame script in the application's world, then the
 * password guard and the page-world hooks in the page's own. */
static WebKitUserContentManager *scripted(const char *dir) {
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  const char *nonce = "0123456789abcdef0123456789abcdef";
  char *helper = fill(script_text(dir, "helper.js.inc"), "__KIVO_NONCE__", nonce, FALSE);
  helper = fill(helper, "__KIVO_SCOPE__", "null", TRUE);
  helper = fill(helper, "__KIVO_BROWSER_TAB__", "true", FALSE);
  helper = fill(helper, "__KIVO_PASSKEYS__", "observe", FALSE);
  if (wanted("helper")) add(content, helper, TRUE, WORLD);
  else g_free(helper);
  if (wanted("frames"))
    add(content, fill(script_text(dir, "frames.js.inc"), "__KIVO_NONCE__", "fedcba9876543210fedcba9876543210", FALSE), FALSE, WORLD);
  if (wanted("pwguard")) add(content, fill(script_text(dir, "pwguard.js.inc"), "__KIVO_PWG_MODE__", "page", FALSE), FALSE, NULL);
  if (wanted("pageworld")) add(content, script_text(dir, "pageworld.js.inc"), FALSE, NULL);
  /* "joined": the guard and the page-world hooks as one script. */
  if (getenv("KIVO_BENCH_SCRIPTS") && wanted("joined")) {
    char *guard = fill(script_text(dir, "pwguard.js.inc"), "__KIVO_PWG_MODE__", "page", FALSE);
    char *hooks = script_text(dir, "pageworld.js.inc");
    add(content, g_strconcat(guard, "\n;\n", hooks, NULL), FALSE, NULL);
    g_free(guard);
    g_free(hooks);
  }
  /* A script of one statement, the cost of a document-start script as such. */
  if (getenv("KIVO_BENCH_SCRIPTS") && wanted("blank")) add(content, g_strdup("void 0;"), FALSE, NULL);
  if (wanted("ipc")) {
    webkit_user_content_manager_register_script_message_handler_in_world(content, "ipc", WORLD);
    g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_message), NULL);
  }
  return content;
}

/* One line of standard input: the next load. End of input ends the program. */
static gboolean on_line(GIOChannel *in, GIOCondition cond, gpointer data) {
  (void)cond;
  (void)data;
  char *line = NULL;
  GIOStatus st = g_io_channel_read_line(in, &line, NULL, NULL, NULL);
  g_free(line);
  if (st == G_IO_STATUS_AGAIN) return TRUE;
  if (st != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  next();
  return TRUE;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bare_load PREFIX -|COUNT [SCRIPTS]\n");
    return 2;
  }
  prefix = argv[1];
  on_demand = strcmp(argv[2], "-") == 0;
  count = on_demand ? 0 : atoi(argv[2]);
  out = g_string_new("{\"ms\":[");
  gtk_init(&argc, &argv);
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1000, 700);
  /* KIVO_BENCH_WINDOW_X: the window's left edge on the screen, so that views measured beside
   * each other and beside the application's window cover none of each other. */
  const char *x = getenv("KIVO_BENCH_WINDOW_X");
  if (x) gtk_window_move(GTK_WINDOW(win), atoi(x), 0);
  if (argc > 3) {
    WebKitUserContentManager *content = scripted(argv[3]);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
    g_object_unref(content);
  } else {
    view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  gtk_widget_show_all(win);
  if (on_demand) {
    GIOChannel *in = g_io_channel_unix_new(0);
    g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, on_line, NULL);
  }
  webkit_web_view_load_uri(view, "about:blank");
  gtk_main();
  return 0;
}
