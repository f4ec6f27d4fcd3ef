// Starting the GTK back end, and its native chooser.

#include "shell/acl.hpp"
#include "shell/gtk/gtk_backend.hpp"

namespace tirnel::shell {

// Gives back an error when the display cannot be opened or setup fails, otherwise the status
// run_loop ends with. The back end lives on this stack frame, so the raw pointers to it that
// signal handlers hold are good only until this function returns.
patcher::Result<int> run_app(const std::shared_ptr<Shell>& shell, const SetupHook& setup,
                             const RunOptions& options) {
    // Unlike gtk_init, this check returns false on failure instead of ending the process, so the
    // caller can still report it.
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(patcher::other_error("cannot open the display"));
    }
    gtk::GtkBackend backend(shell, options);
    if (setup) {
        if (auto done = setup(backend); !done) return std::unexpected(std::move(done).error());
    }
    // Comes after setup because a hand-over raises window "main"; asked while there is no such
    // window, answer_hand_over reports the launcher as ending.
    if (options.instance) backend.serve_hand_overs(*options.instance);
    return backend.run_loop();
}

namespace gtk {

void GtkBackend::choose(const FolderRequest& request,
                        std::function<void(std::vector<std::string>)> done) {
    // With no live main window the chooser still opens, only without a parent.
    const auto it = m_windows.find(std::string(k_main_window));
    GtkWindow* parent = it == m_windows.end() || it->second->window == nullptr
                            ? nullptr
                            : GTK_WINDOW(it->second->window);
    const GtkFileChooserAction action =
        request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title =
        request.title.value_or(request.directory ? "Choose a folder" : "Choose a file");
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                    "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    if (request.default_path)
        gtk_file_chooser_set_current_folder(chooser, request.default_path->c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Listed while it is open; the "destroy" handler drops the entry however the dialog goes, so
    // no dangling widget stays behind.
    m_choosers.push_back(dialog);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* d, gpointer self) {
                         std::erase(static_cast<GtkBackend*>(self)->m_choosers, d);
                     }),
                     this);

    // A C signal carries just one pointer, so the callback moves to the heap. The closure owns it,
    // and the notify function below deletes it when the handler is dropped.
    auto* callback = new std::function<void(std::vector<std::string>)>(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            // Taken out first: destroying the dialog frees the closure's data.
            auto cb = std::move(*static_cast<std::function<void(std::vector<std::string>)>*>(data));
            std::vector<std::string> paths;
            // Cancelling or closing the dialog leaves paths empty, which is how the caller learns
            // that nothing was chosen.
            if (response == GTK_RESPONSE_ACCEPT) {
                GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                for (GSList* f = files; f; f = f->next) {
                    paths.emplace_back(static_cast<char*>(f->data));
                    // The vector holds its own copy of the name; g_slist_free below releases the
                    // list's cells but not their strings.
                    g_free(f->data);
                }
                g_slist_free(files);
            }
            // Destroyed before the callback runs, so m_choosers no longer holds this dialog if the
            // callback opens another.
            gtk_widget_destroy(GTK_WIDGET(d));
            cb(std::move(paths));
        }),
        callback,
        [](gpointer data, GClosure*) {
            delete static_cast<std::function<void(std::vector<std::string>)>*>(data);
        },
        static_cast<GConnectFlags>(0));
    // Does not wait: choose returns here, and the answer comes later from the event loop.
    gtk_widget_show(dialog);
}

}  // namespace gtk
}  // namespace tirnel::shell
