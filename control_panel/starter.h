// Where the program keeps plugin_config.json when it is started from the desktop rather than a
// terminal: a folder of the user's own, made on the first start.
#pragma once

namespace control_panel {

// Changes into the user's own folder when the program was started from the desktop (Windows'
// Explorer, macOS' Finder); started from a terminal, the program stays in its working directory.
void enter_users_folder();

} // namespace control_panel
