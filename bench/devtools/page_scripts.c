/* The page scripts of a tab alone: one GTK window with one WebKitGTK view that carries the
 * helper (in its own script world, with the "ipc" channel, whose messages are only counted)
 * and the page-world script, and nothing else of kivo, loading the fetch page of the
 * developer-tools benchmark. Without the script arguments it is the bare view. Prints the
 * loads ("<ms> <first>" as the page wrote them), the processor time of the view's web process
 * per load, and the messages and bytes the helper posted per load.
 *
 *   page_scripts URL COUNT WARMUP [HELPER_JS PAGEWORLD_JS]   (loads URL?run=0, URL?run=1, …)
 *
 * With PAGE_SCRIPTS_REST_MS=N in the environment each load starts N ms after the one before
 * has ended, instead of at once. */
#include <dirent.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static WebKitWebView *view;
static const char *base;
static int count, warmup, run;
static GString *out;
static long msgs, bytes;
static double cpu_at_start;
static guint rest_ms;

/* User and system time of this process's web processes, in milliseconds. */
static double web_cpu_ms(void) {
  DIR *d = opendir("/proc");
  if (!d) return 0;
  struct dirent *e;
  double total = 0;
  long hz = sysconf(_SC_CLK_TCK);
  while ((e = readdir(d))) {
    char path[300], buf[1024];
    snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
    FILE *f = fopen(path, "r");
    if (!f) continue;
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    char *rp = strrchr(buf, ')');
    if (!rp || !strstr(buf, "(WebKitWebProces")) continue;
    int ppid;
    unsigned long ut, st;
    if (sscanf(rp + 2, "%*c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ppid, &ut, &st) != 3) continue;
    if (ppid == getpid()) total += (double)(ut + st) * 1000.0 / (double)hz;
  }
  closedir(d);
  return total;
}

static void next(void) {
  char *url = g_strdup_printf("%s?run=%d", base, run);
  webkit_web_view_load_uri(view, url);
  g_free(url);
}

static gboolean next_later(gpointer data) {
  (void)data;
  next();
  return G_SOURCE_REMOVE;
}

static void on_title(GObject *o, GParamSpec *p, gpointer data) {
  (void)o;
  (void)p;
  (void)data;
  const char *t = webkit_web_view_get_title(view);
  if (!t || strncmp(t, "done ", 5) != 0) return;
  /* The measured loads start after the last warm-up. */
  if (run == warmup - 1) {
    cpu_at_start = web_cpu_ms();
    msgs = bytes = 0;
  }
  /* The title is the page's own: only digits, dots and spaces are passed on. */
  if (run >= warmup && strspn(t + 5, "0123456789. ") == strlen(t + 5))
    g_string_append_printf(out, "%s\"%s\"", out->len > 10 ? "," : "", t + 5);
  run++;
  if (run >= count + warmup) {
    g_string_append_printf(out, "],\"cpu_ms_per_load\":%.1f,\"messages_per_load\":%.1f,\"bytes_per_load\":%.0f}",
                           (web_cpu_ms() - cpu_at_start) / count, (double)msgs / count, (double)bytes / count);
    puts(out->str);
    fflush(stdout);
    exit(0);
  }
  if (rest_ms) g_timeout_add(rest_ms, next_later, NULL);
  else next();
}

static void on_message(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer d) {
  (void)m;
  (void)d;
  char *s = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  msgs++;
  bytes += (long)strlen(s);
  g_free(s);
}

static char *read_file(const char *path) {
  char *s = NULL;
  if (!g_file_get_contents(path, &s, NULL, NULL)) {
    fprintf(stderr, "page_scripts: cannot read %s\n", path);
    exit(2);
  }
  return s;
}

int main(int argc, char **argv) {
  if (argc != 4 && argc != 6) {
    fprintf(stderr, "usage: page_scripts URL COUNT WARMUP [HELPER_JS PAGEWORLD_JS]\n");
    return 2;
  }
  base = argv[1];
  count = atoi(argv[2]);
  warmup = atoi(argv[3]);
  if (count < 1 || warmup < 1) {
    fprintf(stderr, "page_scripts: COUNT and WARMUP are at least 1\n");
    return 2;
  }
  out = g_string_new("{\"loads\":[");
  const char *rest = getenv("PAGE_SCRIPTS_REST_MS");
  int rest_given = rest ? atoi(rest) : 0;
  if (rest_given > 0 && rest_given <= 60000) rest_ms = (guint)rest_given;
  gtk_init(&argc, &argv);
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1000, 700);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  if (argc == 6) {
    /* As a tab has them: the helper in the top frame of its own world, the page-world
     * script in every frame of the page's world. */
    WebKitUserScript *helper = webkit_user_script_new_for_world(
        read_file(argv[4]), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "kivo",
        NULL, NULL);
    webkit_user_content_manager_add_script(content, helper);
    WebKitUserScript *page = webkit_user_script_new(read_file(argv[5]), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, page);
    g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_message), NULL);
    webkit_user_content_manager_register_script_message_handler_in_world(content, "ipc", "kivo");
  }
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  gtk_widget_show_all(win);
  next();
  gtk_main();
  return 0;
}
