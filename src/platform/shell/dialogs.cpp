/*
 * Builds GTK dialogs whose answers arrive later through signal handlers, so each call returns
 * while its dialog is still open. The callback therefore moves into a small heap record that the
 * handlers receive as user data. A question's record is freed together with the connection to its
 * dialog's destroy signal, a save panel's by a task posted from the response handler. Both dialogs
 * are shown last, once their handlers are connected.
 */
#include "platform/shell/dialogs.hpp"

#include <gtk/gtk.h>

#include "platform/shell/gtk_access.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/glib.hpp"

namespace kivo::shell {
namespace {

// The answer is given once: by a button, by closing the dialog, or by the dialog's end.
// A dialog destroyed with its parent (GTK_DIALOG_DESTROY_WITH_PARENT) never emits
// "response", so its destruction counts as cancel; otherwise the asker would wait for good.
struct Pending {
  std::function<void(bool)> answer;
  bool given = false;
  void give(bool accepted) {
    if (given) return;
    // Marked before the call, so a second give that arrives while the answer is still running
    // returns at once.
    given = true;
    answer(accepted);
  }
};

// Null when no window passes all three checks; the question then opens without a parent.
GtkWindow* focused_window(App& app) {
  for (const auto& label : app.window_labels()) {
    Window* w = app.window(label);
    if (w && w->is_focused() && w->is_visible() && !w->is_minimized()) return gtk::toplevel(*w);
  }
  return nullptr;
}

}  // namespace

void ask(App& app, Question question, std::function<void(bool)> answer) {
  // The texts pass through "%s", so a percent sign in them is shown as it stands and not read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(focused_window(app), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", question.title.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.cancel.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.accept.c_str(), GTK_RESPONSE_ACCEPT);
  // Pressing Enter straight away declines; accepting takes a deliberate choice.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  auto* pending = new Pending{std::move(answer)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     // Closing the dialog arrives as a different response code, which is not
                     // accept and so answers false. The destroy call below then runs the other
                     // handler, whose give(false) finds the answer already given.
                     static_cast<Pending*>(data)->give(response == GTK_RESPONSE_ACCEPT);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  // This connection owns the record and deletes it when the handler is released; the response
  // connection above only borrows it.
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                          static_cast<Pending*>(data)->give(false);
                        }),
                        pending, +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
                        GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

namespace {

struct SavePending {
  // GTK does not own a native chooser as it does a toplevel widget, so this reference keeps the
  // panel alive while it is open.
  glib::GPtr<GtkFileChooserNative> chooser;
  std::function<void(Result<std::string>)> answer;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<SavePending*>(data);
  Result<std::string> outcome = std::string();
  if (response == GTK_RESPONSE_ACCEPT) {
    auto file = glib::GPtr<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
    // A location without a local path yields null here. It becomes a failure, because the empty
    // text would read as cancel.
    glib::Str path(file ? g_file_get_path(file.get()) : nullptr);
    if (path) outcome = std::string(path.get());
    else outcome = std::unexpected(std::string("the chosen location is not a local file"));
  }
  pending->answer(std::move(outcome));
  // The dialog must outlive its own signal emission.
  post([pending] { delete pending; });
}

}  // namespace

void save_panel(App& app, const std::string& window, std::string title, std::string name,
                std::function<void(Result<std::string>)> answer) {
  Window* w = app.window(window);
  GtkWindow* parent = w ? gtk::toplevel(*w) : nullptr;
  auto* pending = new SavePending{};
  pending->answer = std::move(answer);
  pending->chooser = glib::GPtr<GtkFileChooserNative>::adopt(
      gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
  GtkFileChooser* fc = GTK_FILE_CHOOSER(pending->chooser.get());
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (!name.empty()) gtk_file_chooser_set_current_name(fc, name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->chooser.get()), TRUE);
  g_signal_connect(pending->chooser.get(), "response", G_CALLBACK(on_save_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->chooser.get()));
}

}  // namespace kivo::shell
