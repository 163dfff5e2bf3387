// The window title with the live layout: "Quorvex · <model> · connected" (or "not connected"),
// "no model" while none is loaded. Without it the title stays "Quorvex".
#pragma once

namespace control_panel {

// UI thread.
void update_title();
// Network thread, with the state's lock held: the title follows the connection from now on.
void follow_connection_in_title();
// Not connected (the layer's reset).
void reset_title();

} // namespace control_panel
