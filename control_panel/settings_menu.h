// The settings menu, while keep_in_sync or the live layout is on: a right click on the window, or
// its button at the foot of the window. Built from the settings' declarations (ws_server::SETTINGS).
#pragma once

class QMenu;

namespace control_panel {

// UI thread, once a layer is on.
void install_settings_menu();
QMenu* settings_menu();
// "VTube Studio on this computer": the instances heard broadcasting; a pick makes one the
// endpoint, from the next connection on (the live layout's entry).
void add_instances_menu(QMenu* menu);
// A save of the file that failed, named by the member it was to write: on the status line when
// there is one, else in a message.
void report_failed_save(const char* name);

} // namespace control_panel
