/* The baseline of the network-log benchmark: one GTK window with one bare WebKitGTK view
 * (no page scripts of ours) loading a page that makes its fetches and then writes
 * "done <ms> <first>" into its title, <ms> being the page's own time from navigation start
 * to the last answer and <first> the time at which its first script ran. Prints
 * {"loads":["<ms> <first>",...]} on standard output.
 *
 *   bare_fetch URL COUNT WARMUP      (loads URL?run=0, URL?run=1, …) */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static WebKitWebView *view;
static const char *base;
static int count, warmup, run;
static GString *out;

static void next(void) {
  char *url = g_strdup_printf("%s?run=%d", base, run);
  webkit_web_view_load_uri(view, url);
  g_free(url);
}

static void on_title(GObject *o, GParamSpec *p, gpointer data) {
  (void)o;
  (void)p;
  (void)data;
  const char *t = webkit_web_view_get_title(view);
  if (!t || strncmp(t, "done ", 5) != 0) return;
  /* The title is the page's own: only digits, dots and spaces are passed on. */
  if (run >= warmup && strspn(t + 5, "0123456789. ") == strlen(t + 5))
    g_string_append_printf(out, "%s\"%s\"", out->len > 10 ? "," : "", t + 5);
  run++;
  if (run >= count + warmup) {
    g_string_append(out, "]}");
    puts(out->str);
    fflush(stdout);
    exit(0);
  }
  next();
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: bare_fetch URL COUNT WARMUP\n");
    return 2;
  }
  base = argv[1];
  count = atoi(argv[2]);
  warmup = atoi(argv[3]);
  out = g_string_new("{\"loads\":[");
  gtk_init(&argc, &argv);
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1000, 700);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  gtk_widget_show_all(win);
  next();
  gtk_main();
  return 0;
}
