// The settings menu: a right click on the window in every mode, and while keep_in_sync or the live
// layout is on its button at the foot of the window too. Built from the settings' declarations
// (ws_server::SETTINGS).
#pragma once

class QMenu;

namespace control_panel {

// UI thread, once a layer is on: the menu, the right click and the button.
void install_settings_menu();
// UI thread, with every layer off: the right click alone, and the menu is built the first time it
// opens. Until then the window has nothing that it did not have before.
void offer_settings_menu();
QMenu* settings_menu();
// "VTube Studio on this computer": the instances heard broadcasting; a pick makes one the
// endpoint and connects there at once (the live layout's entry).
void add_instances_menu(QMenu* menu);
// A save of the file that failed, named by the member it was to write: on the status line when
// there is one, else in a message.
void report_failed_save(const char* name);

} // namespace control_panel
