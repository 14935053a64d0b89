/* The baseline of the wake benchmark: one GTK window in which, for each address, a new bare
 * WebKitGTK view is made and loads it, timed from the view's creation to the engine's
 * load-finished event; the view is then destroyed. A woken tab also starts from a new view.
 * Prints {"ms":[...]} on standard output.
 *
 *   bare_fresh PREFIX COUNT      (loads PREFIX0, PREFIX1, …; the first WARMUP are not printed) */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#define WARMUP 5

static GtkWidget *win;
static GtkWidget *current;
static const char *prefix;
static int count, done_loads;
static gint64 started;
static GString *out;

static void on_load(WebKitWebView *v, WebKitLoadEvent ev, gpointer data);

static gboolean next(gpointer data) {
  (void)data;
  if (current) gtk_widget_destroy(current);
  char *url = g_strdup_printf("%s%d", prefix, done_loads);
  started = g_get_monotonic_time();
  current = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(win), current);
  g_signal_connect(current, "load-changed", G_CALLBACK(on_load), NULL);
  gtk_widget_show(current);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(current), url);
  g_free(url);
  return G_SOURCE_REMOVE;
}

static void on_load(WebKitWebView *v, WebKitLoadEvent ev, gpointer data) {
  (void)v;
  (void)data;
  if (ev != WEBKIT_LOAD_FINISHED) return;
  double ms = (g_get_monotonic_time() - started) / 1000.0;
  if (done_loads >= WARMUP) g_string_append_printf(out, "%s%.3f", out->len > 7 ? "," : "", ms);
  done_loads++;
  if (done_loads >= count + WARMUP) {
    g_string_append(out, "]}");
    puts(out->str);
    fflush(stdout);
    exit(0);
  }
  g_idle_add(next, NULL);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bare_fresh PREFIX COUNT\n");
    return 2;
  }
  prefix = argv[1];
  count = atoi(argv[2]);
  out = g_string_new("{\"ms\":[");
  gtk_init(&argc, &argv);
  win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1000, 700);
  gtk_widget_show_all(win);
  g_idle_add(next, NULL);
  gtk_main();
  return 0;
}
