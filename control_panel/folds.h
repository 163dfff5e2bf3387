// The folds of the board's groups, in one place: frame_visibility, the flags of the groups on the
// board now, and the hotkey types folded, remembered across rebuilds (the live board builds them
// folded; keep_in_sync folds them again after a rebuild) and, once keep_folds_in_file has been
// called, across restarts in the file as "folded_groups". UI thread.
#pragma once

#include <string>

namespace control_panel {

// Whether the group of `hotkey_type` was last folded.
bool is_folded(const std::string& hotkey_type);
// A group folded (shown false) or unfolded (toggle_frame_visibility).
void remember_fold(const std::string& hotkey_type, bool shown);
// After a rebuild that showed every button: the groups remembered as folded are folded again,
// through toggle_frame_visibility, and that is not news for the file.
void fold_remembered_groups();
// The folds the file keeps, read now; from then on save_folds writes them there.
void keep_folds_in_file();
// Writes the folds to the file when they are kept there and differ from what it holds.
void save_folds();
// Nothing folded, nothing kept in the file (start_panel).
void reset_folds();

} // namespace control_panel
