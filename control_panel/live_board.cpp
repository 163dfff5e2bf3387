// The live layout: the board laid out for a live show.
#include "panel.h"

namespace control_panel {

void enable_live_layout() {}

void build_live_board() {}

void apply_window_settings(const ws_server::Settings&) {}

void filter_board(const QString&) {}

} // namespace control_panel
