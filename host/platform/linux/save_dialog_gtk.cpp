/*
 * Runs GTK's save file chooser as the save dialog. The installed runner moves each request onto
 * the heap and queues it with g_idle_add, so the dialog opens from the GLib main loop rather than
 * inside the caller. show_dialog takes ownership, runs the dialog modally, and hands the chosen
 * path, or nothing on cancel, to the request's callback.
 */
#include "host/platform/linux/save_dialog_gtk.h"

#include <gtk/gtk.h>

#include <memory>

#include "host/platform/save_dialog.h"

namespace veltrin::host {
namespace {

struct Request {
  GtkWindow* parent;
  std::string name;
  std::filesystem::path folder;
  std::function<void(std::optional<std::string>)> done;
};

gboolean show_dialog(gpointer data) {
  // Takes back the Request allocated by the runner; it is freed when this function returns, after
  // `done` has run.
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GtkWidget* dialog = gtk_file_chooser_dialog_new("Save As…", request->parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!request->folder.empty()) gtk_file_chooser_set_current_folder(chooser, request->folder.c_str());
  gtk_file_chooser_set_current_name(chooser, request->name.c_str());
  std::optional<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(chooser)) {
      chosen = file;
      g_free(file);
    }
  }
  gtk_widget_destroy(dialog);
  request->done(std::move(chosen));
  // G_SOURCE_REMOVE makes each queued idle source run once, so each request shows one dialog.
  return G_SOURCE_REMOVE;
}

}  // namespace

void install_gtk_save_dialog(void* parent) {
  auto* window = static_cast<GtkWindow*>(parent);
  install_save_dialog_runner(
      [window](std::string name, std::filesystem::path folder, std::function<void(std::optional<std::string>)> done) {
        g_idle_add(show_dialog, new Request{window, std::move(name), std::move(folder), std::move(done)});
      });
}

void remove_gtk_save_dialog() {
  install_save_dialog_runner({});
}

}  // namespace veltrin::host
