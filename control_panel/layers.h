// The panel's layers, chosen once. The base (main_window.cpp, hotkey_board.cpp, highlighting.cpp)
// never reads a setting and never names a layer: it asks the board that was chosen to build, fit
// and fold, and tells the window's layers of its moments through the slots below. The default is
// the plain board and no window layer; keep_in_sync and the live layout each fill a record of their
// own, and layers.cpp picks them when the client has read the settings.
#pragma once

#include "config.h"
#include "records.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

class QMenu;

namespace control_panel {

// How the board is laid out. UI thread.
struct Board {
    void (*build)();                                            // create_buttons: the board anew
    void (*fit)();                                              // fit_board: the window to the board
    void (*folded)(const std::string& hotkey_type, bool shown); // after a group folded or unfolded
    // Its buttons show a trigger that waits in the host's queue or ran, in place of a mark that
    // the host took it.
    bool shows_queue = false;
};

// What a layer of the window adds at the base's moments. A slot left null adds nothing there.
// Every slot but `listen` runs on the UI thread.
struct WindowLayer {
    // At every start, chosen or not: the layer's state as before its first use.
    void (*reset)() = nullptr;
    // Network thread, once the settings are read and before anything is sent, with the state's
    // lock held: installs the client hooks the layer hears.
    void (*listen)() = nullptr;
    // Once, when chosen: the layer's widgets.
    void (*enable)() = nullptr;
    // Adds the layer's entries to the settings menu, once it is built.
    void (*menu)(QMenu* menu) = nullptr;
    // The selector's entries, in the model list's order (load_models).
    void (*model_names)(QStringList& names) = nullptr;
    // The model of the selector's entry `index` that was picked, if the layer knows it better than
    // by the shown name.
    std::optional<ws_server::ModelRecord> (*pick)(int index) = nullptr;
    // A pick, before its load is asked for.
    void (*before_load)(const ws_server::ModelRecord& model, const QString& shown) = nullptr;
    // After a refresh has built the board.
    void (*refreshed)() = nullptr;
    // A group folded (shown false) or unfolded, by the user or by a refresh.
    void (*folded)(const std::string& hotkey_type, bool shown) = nullptr;
    // A hotkey's button clicked, before the trigger is sent.
    void (*clicked)(const std::string& hotkey_id) = nullptr;
    // An expression state, after the buttons' colours.
    void (*expression_state)(const std::vector<ws_server::ExpressionRecord>& expressions) = nullptr;
    // At the start and whenever the menu switches a setting that applies at once.
    void (*window_settings)(const ws_server::Settings& settings) = nullptr;
};

// The board chosen; the plain one until the settings are known.
const Board& board();
// The window's layers chosen, in the order they were enabled.
const std::vector<const WindowLayer*>& window_layers();

// Calls `slot` of every chosen layer that fills it.
template <typename... Params, typename... Args>
void tell_layers(void (*WindowLayer::*slot)(Params...), Args&&... args) {
    for (const WindowLayer* layer : window_layers()) {
        if (layer->*slot) {
            (layer->*slot)(args...);
        }
    }
}

// For a layer that shows the selector's names otherwise than the host sent them: each as a plain
// line (plain_host_text), and the model of entry `index`, picked by its place, not by its name.
void plain_model_names(QStringList& names);
std::optional<ws_server::ModelRecord> model_in_list(int index);

// start_panel, before the client starts: every layer reset, none chosen, and the client's
// settings_decided hook choosing them.
void prepare_layers();
// UI thread: the layers for `settings`, enabled once; a second call changes nothing but the window
// settings.
void apply_settings(const ws_server::Settings& settings);
// Whether a start with `settings` has a layer of the window, or is the plain panel.
bool has_a_layer(const ws_server::Settings& settings);
// UI thread: a setting switched from the menu that applies at once; `settings` as the file holds
// them now.
void settings_switched(const ws_server::Settings& settings);

// The records, each in its layer's file.
const Board& plain_board();      // hotkey_board.cpp
const Board& live_board();       // live_board.cpp
const WindowLayer& sync_layer(); // sync_status.cpp
const WindowLayer& live_layer(); // live_window.cpp

} // namespace control_panel
