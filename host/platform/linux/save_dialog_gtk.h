// The GTK file chooser as the save dialog (host/platform/save_dialog.h). GTK stays inside the
// implementation; the window shell installs it with its top-level window.
#pragma once

namespace veltrin::host {

// `parent` is the shell's GtkWindow; the dialog is modal to it. Main thread only.
void install_gtk_save_dialog(void* parent);
void remove_gtk_save_dialog();

}  // namespace veltrin::host
