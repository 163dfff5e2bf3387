// The control panel: main window, hotkey board and live highlighting. Free functions over the
// UI state below, which belongs to the UI thread: only the UI thread touches a widget or these
// values. Hooks that the client calls on the network thread hand their work to the UI thread.
#pragma once

#include "config.h"
#include "keep_in_sync.h"
#include "records.h"

#include <QPointer>
#include <QPushButton>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace control_panel {

// One hotkey button, kept in the registry under its hotkey's name.
struct ButtonEntry {
    QPointer<QPushButton> widget; // null once the button has been destroyed
    std::string file;
    std::string hotkeyID;
    std::string type;
};

// Insertion order matters (highlighting walks it), and entries are compared by identity.
using ButtonDict = std::vector<std::pair<std::string, std::shared_ptr<ButtonEntry>>>;

// UI state.
extern std::vector<ws_server::HotkeyRecord> hotkeys;
extern ButtonDict button_dict;
extern std::map<std::string, QPointer<QFrame>> type_frames;
extern std::map<std::string, bool> frame_visibility;
extern std::shared_ptr<ButtonEntry> current_trigger_animation;
// The names that the last expression state named as used by an active expression.
extern std::unordered_set<std::string> active_expression_names;

// Fixed widgets.
extern QWidget* root;
extern QLabel* model_name_label;
extern QFrame* model_frame;
extern QComboBox* model_dropdown; // its shown text is what the user last picked or typed
extern QFrame* info_frame;
// The board's column of group panels, in a scroll area right of model_frame: below the
// selector, above the footer. Its last item is a stretch; group panels go in above it.
extern QVBoxLayout* board_column;

// Main window and start-up.
// Start-up up to the event loop: builds the window, installs the hooks, starts the client,
// refreshes once and shows the window.
void start_panel();
// The whole program: start_panel, the event loop, then the end of the process, at once and
// without waiting for the network thread.
[[noreturn]] void run(int argc, char** argv);
void update_model_name();
void load_models();
void on_model_selected();
void select_model(const ws_server::ModelRecord& model);
void refresh_ui();
// Sizes the board's scroll area to the board, within the screen.
void fit_board();
// Puts a widget of a layer right below the selector.
void add_below_selector(QWidget* widget);

// Hotkey board.
void create_buttons();
void load_hotkey();
void clear_buttons();
void manage_frames(const std::vector<std::string>& current_types);
void update_buttons_in_frames();
void toggle_frame_visibility(QFrame* frame, const std::string& hotkey_type);
void trigger_hotkey(const std::string& hotkey_id);
std::shared_ptr<ButtonEntry> find_button(const std::string& name);
// A hotkey's name as a button caption: shown exactly as sent.
QString caption_of(const std::string& name);
// What every hotkey button has: its accessible name and live state for assistive tools, the
// secondary role, Enter firing it, and its click triggering the hotkey by ID.
void make_hotkey_button(QPushButton* button, const ws_server::HotkeyRecord& hotkey,
                        const QString& accessible_name);

// Live state highlighting. The two hooks are called on the network thread.
void update_expression_states(const std::vector<ws_server::ExpressionRecord>& expressions);
void update_animation_states(const ws_server::AnimationEvent& data);
void revert_button_color(const std::shared_ptr<ButtonEntry>& button_info);
// Forgets every live state shown (start_panel).
void reset_highlighting();
// After a rebuild: the buttons show the live state again, the last expression state's colours and
// the last animation state that the host reported, whatever buttons there were when it came.
void restore_live_state();
// A hotkey button's state for assistive tools: checked while its colour shows a live state, with
// a description of it ("Expression on", "Animation playing", "Idle animation running"). A click
// does not toggle it. set_role keeps it up to date.
void show_live_state_to_assistive_tools(QPushButton* button);
void show_button_state(QPushButton* button);
// After a rebuild: Tab goes from the selector through the buttons as they read on the screen,
// group by group from the top, each row from the left.
void order_focus();

// Colour roles: primary, secondary, success, warning, danger, light. The stylesheet holds
// every colour; a widget's role is its "role" property.
void set_role(QWidget* widget, const char* role);
const char* role_of(const QWidget* widget);

// Calls `handler` with every event `target` receives, before the target handles it. Qt widgets
// have no signal for a press on a label or for a popup opening: this is how we hear of them.
void on_event(QObject* target, std::function<void(QEvent*)> handler);

// Runs `work` on the UI thread and returns when it has run, or at once when the panel is
// closing. Called from the network thread; runs `work` directly on the UI thread.
void run_on_ui_thread(const std::function<void()>& work);
// Queues `work` to the UI thread and returns at once; it runs there after the work handed over
// before it, and not at all once the panel is closing. On the UI thread it runs at once.
void post_to_ui_thread(const std::function<void()>& work);
// Called as the window closes: nothing more is sent, and no hook waits any longer.
void stop_panel();
// Debug builds: ends the process with one line naming `what` when it runs on a thread other than
// the UI thread. Release builds: nothing.
void expect_ui_thread(const char* what);
// Hand-offs accepted again, as before the first start (start_panel).
void reset_ui_thread();

// The panel's opt-in layers. Decided once, when the client has read the configuration's
// settings (apply_settings, on the UI thread, before the client connects); all off before that.
struct Layers {
    bool keep_in_sync = false; // the status line, and the selector following the loaded model
    bool live_layout = false;  // the board laid out for a live show (live_board.cpp)
};
extern Layers layers;
void apply_settings(const ws_server::Settings& settings);

// The live layout (live_board.cpp). Switched on once (apply_settings): the board is built anew
// as a live board from then on (create_buttons hands over to build_live_board).
void enable_live_layout();
void build_live_board();
// A group of the live board folded or unfolded (toggle_frame_visibility): its heading, the
// search's filter and the keys 1 to 9 follow.
void live_group_toggled(const std::string& hotkey_type, bool shown);
// Expressions on the live board (live_expressions.cpp): a right click or a long press on an
// expression's button offers to turn it on or off (ExpressionActivationRequest); an expression
// that turns itself off shows the seconds left on its button, counting down between states, and
// one on while its key is held says so (the state is asked for again while it is); an expression
// that is on and that no hotkey can turn off gets a line of its own with a "Turn off".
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

// Triggers on the live board (live_triggers.cpp): one that VTube Studio took and that waits in
// its queue shows that it waits, until the host says it ran, which shows for a moment. The hooks
// are installed at every start (start_panel) and do nothing while the layer is off.
void install_live_triggers();
// The Live2D items in the scene that have hotkeys get a group each on the live board, under the
// model's groups, named by the item's file; their buttons trigger the hotkey in that item. The
// hook is installed at every start and does nothing while the layer is off.
void install_live_items();
void note_live_click(const std::string& hotkey_id);
// A model loaded or unloaded empties the host's queue: nothing waits any longer.
void forget_waiting_triggers();
// After a rebuild of the same model's board: the new buttons show what waits and what just ran.
void restore_live_triggers();

// The live board's window size: at least one column wide; the streamer's size is kept.
void fit_live_board();
// The words a group of the live board is headed with, for a hotkey type; an unknown type as sent.
QString live_heading_words(const std::string& hotkey_type);
// The live board's group order: the rank of a type (known types first, in their fixed order).
std::vector<std::string> live_group_order(std::vector<std::string> types);
// Compact and always on top, applied at once: at the start and from the settings menu. Nothing
// unless the live layout is on.
void apply_window_settings(const ws_server::Settings& settings);
// The search field's filter on the live board: buttons whose name or group heading holds the
// text (case-insensitive), and the groups that keep one. Empty shows every button.
void filter_board(const QString& text);

// The settings menu (settings_menu.cpp), while keep_in_sync or the live layout is on: a right
// click on the window, or its button at the foot of the window.
void install_settings_menu();
// The window title with the live layout: "Quorvex · <model> · connected" (or "not connected"),
// "no model" while none is loaded. Without it the title stays "Quorvex".
void update_title();
// The row at the foot of the window that holds the status line and the menu's button.
QHBoxLayout* foot_row();
// Puts the status line in that row, left of the menu's button.
void place_status_line(QLabel* label);
// Before the client starts: with the live layout, the title follows the connection, and a later
// start hands over to the panel running already (single_instance.h). Nothing with it off.
void install_live_hooks();

// Keeping in sync (the keep_in_sync layer). The status line, built at the first status.
extern QLabel* status_label;
// Hands the client's status reports to the UI thread; no status line until the first.
void install_sync_status();
void show_sync_status(const ws_server::SyncStatus& status);
// The words of a status, as the status line shows them.
std::string status_text(const ws_server::SyncStatus& status);
// Switched on once (apply_settings): the model list is asked for again when the window is
// activated.
void enable_sync_layer();
// Folded groups stay folded across rebuilds and restarts, kept in the file as "folded_groups".
void note_fold(const std::string& hotkey_type, bool shown);
void keep_groups_folded();
// A pick: the selector and the status line say "Loading <name>…" and the board is dimmed until the
// model has loaded, or until the host refuses the load.
void show_loading(const ws_server::ModelRecord& model, const QString& shown_name);
// The selector shows the name of the model loaded now.
void show_loaded_model();

} // namespace control_panel
