// The keep_in_sync layer of the window (sync_status.cpp): the status line at the foot of the
// window, the board and the selector disabled while not connected, what became of every click and
// pick, the selector following the model loaded, and the folds kept in the file.
#pragma once

#include "keep_in_sync.h"

#include <QString>
#include <string>

class QLabel;

namespace control_panel {

// The status line, built at the first status; null until then, and with the layer off.
extern QLabel* status_label;

// The words of a status, as the status line shows them.
std::string status_text(const ws_server::SyncStatus& status);
void show_sync_status(const ws_server::SyncStatus& status);

} // namespace control_panel
