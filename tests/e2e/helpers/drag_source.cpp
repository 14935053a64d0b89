/* A tiny desktop drag source for end-to-end tests: a window at a given screen position
 * that offers the given paths as a file drag (text/uri-list), as a file manager does.
 * Usage: kivo-drag-source X Y PATH... ; prints "ready" once shown, "sent" after a drop. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

namespace {
gchar** uris;
}

void on_get(GtkWidget* w, GdkDragContext* ctx, GtkSelectionData* data, guint info, guint time, gpointer user) {
  (void)w; (void)ctx; (void)info; (void)time; (void)user;
  gtk_selection_data_set_uris(data, uris);
}

void on_end(GtkWidget* w, GdkDragContext* ctx, gpointer user) {
  (void)w; (void)ctx; (void)user;
  printf("sent\n");
  fflush(stdout);
}

gboolean on_shown(gpointer user) {
  (void)user;
  printf("ready\n");
  fflush(stdout);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    fprintf(stderr, "usage: kivo-drag-source X Y PATH...\n");
    return 2;
  }
  uris = g_new0(gchar*, argc - 2);
  for (int i = 3; i < argc; ++i) uris[i - 3] = g_filename_to_uri(argv[i], NULL, NULL);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(win), 160, 80);
  gtk_window_move(GTK_WINDOW(win), atoi(argv[1]), atoi(argv[2]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(win), box);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
  gtk_drag_source_add_uri_targets(box);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  g_timeout_add(300, on_shown, NULL);
  gtk_main();
  return 0;
}
