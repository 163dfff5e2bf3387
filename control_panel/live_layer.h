// The live layout's parts, shared between its files: the board (live_board.cpp, on the widgets of
// live_widgets.h), the window (live_window.cpp, which holds the layer's record), the expressions
// (live_expressions.cpp) and the triggers (live_triggers.cpp). UI thread, but for the hooks'
// installers, which run on the network thread (the layer's `listen`).
#pragma once

#include "config.h"
#include "live_requests.h"
#include "records.h"

#include <QString>
#include <string>
#include <vector>

class QPushButton;
class QScrollArea;

namespace control_panel {

// The board (live_board.cpp). Enabled once: the board is built anew as a live board from then on.
void enable_live_layout();
// The words a group of the live board is headed with, for a hotkey type; an unknown type as sent.
QString live_heading_words(const std::string& hotkey_type);
// The live board's group order: the rank of a type (known types first, in their fixed order).
std::vector<std::string> live_group_order(std::vector<std::string> types);
// The search field's filter on the live board: buttons whose name or group heading holds the
// text (case-insensitive), and the groups that keep one. Empty shows every button.
void filter_board(const QString& text);
// The Live2D items in the scene that have hotkeys, as last heard: a group each on the board, under
// the model's groups, named by the item's file; their buttons trigger the hotkey in that item.
void show_scene_items(const std::vector<ws_server::LiveItem>& items);
// The board's scroll area, and whether the board has any group.
QScrollArea* live_scroll();
bool live_board_has_groups();
// Every group laid out again (a change of the cells' width).
void relayout_live_groups();

// The window (live_window.cpp): at least one column wide; the streamer's size is kept.
void fit_live_board();
// Its place (window_place.cpp), once, as the layer is enabled: the one kept in the file (where
// its screen still is), else the first size; kept in the file as the streamer moves or resizes
// it; never larger than its screen. reset_live_window_place forgets the window.
void place_live_window();
void reset_live_window_place();
// Compact and always on top, applied at once: at the start and from the settings menu.
void apply_window_settings(const ws_server::Settings& settings);

// Expressions (live_expressions.cpp): a right click or a long press on an expression's button
// offers to turn it on or off (ExpressionActivationRequest); an expression that turns itself off
// shows the seconds left on its button, counting down between states, and one on while its key is
// held says so (the state is asked for again while it is); an expression that is on and that no
// hotkey can turn off gets a line of its own with a "Turn off".
void offer_expression_switch(QPushButton* button, const ws_server::HotkeyRecord& hotkey);
void show_expression_timers(const std::vector<ws_server::ExpressionRecord>& expressions);
// After a rebuild of the live board: the timers and the line again, on the new buttons.
void restore_expression_timers();
// Forgets the last expression state (enable_live_layout).
void reset_expression_timers();

// What a live button shows after its name: `shown` ("12 s"), or `shorter` when the name would not
// fit whole beside it; and `told`, what a screen reader gets of it ("12 s left"). Empty for
// nothing.
struct CaptionSuffix {
    QString shown, shorter, told;
};
void set_caption_suffix(QPushButton* button, const CaptionSuffix& suffix);
// The marks a live button shows beyond its colour (its suffix, whether its trigger waits or ran),
// in its accessible description after the colour's words.
void show_live_marks(QPushButton* button);

// Triggers (live_triggers.cpp): one that VTube Studio took and that waits in its queue shows that
// it waits, until the host says it ran, which shows for a moment.
// Network thread, with the state's lock held: the client's trigger hooks.
void listen_for_triggers();
void note_live_click(const std::string& hotkey_id);
// A model loaded or unloaded empties the host's queue: nothing waits any longer.
void forget_waiting_triggers();
// After a rebuild of the same model's board: the new buttons show what waits and what just ran.
void restore_live_triggers();
// Nothing clicked, waiting or run (the layer's reset).
void reset_live_triggers();

} // namespace control_panel
