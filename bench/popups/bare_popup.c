/* The same pop-up through one bare WebKitGTK program: a window with a view showing the opener
 * page; each line read on standard input raises its window for the bench's click, which makes
 * the page open its window (as in kivo, from a real click), which the program answers with a view related to the opener's in a new GTK window, shown at the size the page
 * asked for once the page is ready. The page puts each open's time to first paint into its
 * title, which is printed as it changes. Usage: bare_popup OPENER-URL */
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* Where the opener's window sits: away from the point the bench clicks in kivo's window. */
enum { BARE_X = 1200, BARE_Y = 300, BARE_W = 600, BARE_H = 400 };

static WebKitWebView* opener;

static void on_ready(WebKitWebView* view, gpointer win) {
  WebKitWindowProperties* props = webkit_web_view_get_window_properties(view);
  GdkRectangle g = {0, 0, 0, 0};
  if (props) webkit_window_properties_get_geometry(props, &g);
  if (g.width > 0 && g.height > 0) gtk_window_resize(GTK_WINDOW(win), g.width, g.height);
  gtk_widget_show_all(GTK_WIDGET(win));
}

static void on_close(WebKitWebView* view, gpointer win) {
  (void)view;
  gtk_widget_destroy(GTK_WIDGET(win));
}

static gboolean realize_later(gpointer win) {
  gtk_widget_realize(GTK_WIDGET(win));
  g_object_unref(win);
  return G_SOURCE_REMOVE;
}

static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  (void)action, (void)data;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 520, 680);
  GtkWidget* popup = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, NULL));
  gtk_container_add(GTK_CONTAINER(win), popup);
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(on_ready), win);
  g_signal_connect(popup, "close", G_CALLBACK(on_close), win);
  /* Realized while still hidden, one main-loop turn later (once the engine has taken the
   * page's window features): a window the engine first meets when it is shown waits about
   * half a second for its first frame there. */
  g_idle_add(realize_later, g_object_ref(win));
  return popup;
}

static void on_title(WebKitWebView* view, GParamSpec* spec, gpointer data) {
  (void)spec, (void)data;
  const char* title = webkit_web_view_get_title(view);
  if (title && strncmp(title, "paint ", 6) == 0) {
    printf("%s\n", title);
    fflush(stdout);
  }
}

static gboolean on_line(GIOChannel* in, GIOCondition cond, gpointer data) {
  (void)data;
  gchar* line = NULL;
  if ((cond & (G_IO_HUP | G_IO_ERR)) && !(cond & G_IO_IN)) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  GIOStatus s = g_io_channel_read_line(in, &line, NULL, NULL, NULL);
  if (s == G_IO_STATUS_EOF) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  g_free(line);
  /* The open comes from a real click, as kivo's does (the engine answers a clicked open more
   * slowly than one from a script call): the window is raised above kivo's and says so; the
   * bench then clicks it. */
  gdk_window_raise(gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(opener))));
  gdk_display_flush(gdk_display_get_default());
  printf("raised\n");
  fflush(stdout);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), BARE_W, BARE_H);
  gtk_window_move(GTK_WINDOW(window), BARE_X, BARE_Y);
  opener = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(opener), TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(opener));
  gtk_widget_show_all(window);
  g_signal_connect(opener, "create", G_CALLBACK(on_create), NULL);
  g_signal_connect(opener, "notify::title", G_CALLBACK(on_title), NULL);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, on_line, NULL);
  webkit_web_view_load_uri(opener, argv[1]);
  gtk_main();
  return 0;
}
