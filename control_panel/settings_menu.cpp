// The settings menu and the window title of the opt-in layers.
#include "panel.h"

namespace control_panel {

void install_settings_menu() {}

void update_title() {}

} // namespace control_panel
