// The window title with the live layout: "Quorvex · <model> · connected" (or "not connected"),
// "no model" while none is loaded; with keep_in_sync, what the status line says. Without the live
// layout the title stays "Quorvex".
#pragma once

#include <QString>

namespace control_panel {

// UI thread.
void update_title();
// Network thread, with the state's lock held: the title follows the connection from now on.
void follow_connection_in_title();
// Not connected (the layer's reset).
void reset_title();
// UI thread: what the status line says, in a few words ("connecting", "access refused", "loading
// Beta"), in place of whether the connection is open; empty: that again. Only a title that
// follows the connection shows it.
void title_says(const QString& words);
// "loading <model>", the model's name as the title shows names.
void title_says_loading(const QString& model);

} // namespace control_panel
