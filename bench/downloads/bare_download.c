/* The same download through one bare WebKitGTK view: the engine's own download path with
 * nothing of kivo around it. Prints {"ms": …} from the load to the download's end.
 * Usage: bare_download URL FILE-URI */
#include <stdio.h>
#include <webkit2/webkit2.h>

static gint64 started_at;

static void on_finished(WebKitDownload* download, gpointer data) {
  (void)download, (void)data;
  printf("{\"ms\":%.1f}\n", (double)(g_get_monotonic_time() - started_at) / 1000.0);
  fflush(stdout);
  gtk_main_quit();
}

static void on_failed(WebKitDownload* download, GError* error, gpointer data) {
  (void)download, (void)data;
  fprintf(stderr, "the download failed: %s\n", error->message);
  gtk_main_quit();
}

static gboolean on_decide(WebKitDownload* download, gchar* suggested, gpointer dest) {
  (void)suggested;
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, (const char*)dest);
  return TRUE;
}

static void on_started(WebKitWebContext* context, WebKitDownload* download, gpointer dest) {
  (void)context;
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide), dest);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), NULL);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), NULL);
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  g_signal_connect(webkit_web_view_get_context(view), "download-started", G_CALLBACK(on_started), argv[2]);
  started_at = g_get_monotonic_time();
  webkit_web_view_load_uri(view, argv[1]);
  gtk_main();
  return 0;
}
