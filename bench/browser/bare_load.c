/* The baseline of the typed-address benchmark: one GTK window with one bare WebKitGTK view
 * loading addresses one after another with webkit_web_view_load_uri, timed from the call to
 * the engine's load-finished event. Prints {"ms":[...]} on standard output.
 *
 *   bare_load PREFIX COUNT      (loads PREFIX0, PREFIX1, …; the first WARMUP are not printed) */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#define WARMUP 5

static WebKitWebView *view;
static const char *prefix;
static int count, done_loads = -1;
static gint64 started;
static GString *out;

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
  if (done_loads >= 0) {
    double ms = (g_get_monotonic_time() - started) / 1000.0;
    if (done_loads >= WARMUP) g_string_append_printf(out, "%s%.3f", out->len > 7 ? "," : "", ms);
  }
  done_loads++;
  if (done_loads >= count + WARMUP) {
    g_string_append(out, "]}");
    puts(out->str);
    fflush(stdout);
    exit(0);
  }
  next();
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bare_load PREFIX COUNT\n");
    return 2;
  }
  prefix = argv[1];
  count = atoi(argv[2]);
  out = g_string_new("{\"ms\":[");
  gtk_init(&argc, &argv);
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1000, 700);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  gtk_widget_show_all(win);
  webkit_web_view_load_uri(view, "about:blank");
  gtk_main();
  return 0;
}
