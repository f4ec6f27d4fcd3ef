/* A window at the screen's top left corner whose button can be dragged,
 * carrying the URI list given on the command line, as a file manager or a
 * browser offers a file or a link. */
#include <gtk/gtk.h>

static char** uris;

static void on_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info,
                   guint time, gpointer user) {
    (void)widget, (void)context, (void)info, (void)time, (void)user;
    gtk_selection_data_set_uris(data, uris);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    uris = argv + 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 120);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* button = gtk_button_new_with_label("drag me");
    gtk_drag_source_set(button, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY | GDK_ACTION_LINK);
    gtk_drag_source_add_uri_targets(button);
    g_signal_connect(button, "drag-data-get", G_CALLBACK(on_get), NULL);
    gtk_container_add(GTK_CONTAINER(window), button);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
