// The control panel's base: main window, hotkey board and live highlighting. Free functions over
// the UI state below, which belongs to the UI thread: only the UI thread touches a widget or these
// values. Hooks that the client calls on the network thread hand their work to the UI thread. The
// opt-in layers are chosen once (layers.h); the base calls them only through their records.
#pragma once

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
extern std::map<std::string, bool> frame_visibility; // folds.cpp keeps it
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
// The chosen board's fit of the window to the board.
void fit_board();
// The plain board's: its scroll area sized to the board, within the screen.
void fit_plain_board();

// Where a layer puts its widgets: right below the selector; the row at the foot of the window
// (the status line, left of the settings menu's button).
void add_below_selector(QWidget* widget);
QHBoxLayout* foot_row();

// Hotkey board.
void create_buttons();
void load_hotkey();
void clear_buttons();
void manage_frames(const std::vector<std::string>& current_types);
void update_buttons_in_frames();
// Folds or unfolds a group; the chosen board and the window's layers follow.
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

// A widget showing host text asks for its text's width but never demands it: a name of any
// length cannot make the window wider than the screen. It is cut where its room ends.
void shrinks_below_its_text(QWidget* widget);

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
// Hand-offs accepted again, as before the first start (start_panel); what was handed over for an
// earlier start and has not run yet never runs.
void reset_ui_thread();

} // namespace control_panel
