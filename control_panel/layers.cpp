// The one place where the panel's layers are chosen: from the settings the client read, once per
// start, as the client chooses its mode.
#include "layers.h"

#include "client_state.h"
#include "host_text.h"
#include "log.h"
#include "mode.h"
#include "panel.h"
#include "settings_menu.h"

namespace control_panel {

namespace {

// Every window layer there is, in the order they are enabled.
const WindowLayer* const ALL_LAYERS[] = {&sync_layer(), &live_layer()};

// UI thread. The network thread reads nothing of these: it hears the settings itself.
const Board* chosen_board = nullptr;
std::vector<const WindowLayer*> chosen_layers;
bool decided = false;

std::vector<const WindowLayer*> layers_for(const ws_server::Settings& settings) {
    std::vector<const WindowLayer*> layers;
    if (settings.keep_in_sync) {
        layers.push_back(&sync_layer());
    }
    if (settings.live_layout) {
        layers.push_back(&live_layer());
    }
    return layers;
}

} // namespace

void plain_model_names(QStringList& names) {
    for (auto& name : names) {
        name = plain_host_text(name, HostText::line);
    }
}

std::optional<ws_server::ModelRecord> model_in_list(int index) {
    ws_server::StateLock lock;
    if (index >= 0 && index < static_cast<int>(ws_server::MODEL_LIST_VAR.size())) {
        return ws_server::MODEL_LIST_VAR[static_cast<size_t>(index)];
    }
    return std::nullopt;
}

const Board& board() {
    return chosen_board ? *chosen_board : plain_board();
}

const std::vector<const WindowLayer*>& window_layers() {
    return chosen_layers;
}

void prepare_layers() {
    chosen_board = nullptr;
    chosen_layers.clear();
    decided = false;
    for (const WindowLayer* layer : ALL_LAYERS) {
        if (layer->reset) {
            layer->reset();
        }
    }
    // Network thread, before anything is sent: the layers' client hooks first, then the window.
    // Not waited for: the connection does not wait for the window. Whatever the client hands over
    // later (a status, a refresh) comes after it.
    ws_server::settings_decided = [](const ws_server::Settings& settings) {
        {
            ws_server::StateLock lock;
            for (const WindowLayer* layer : layers_for(settings)) {
                if (layer->listen) {
                    layer->listen();
                }
            }
        }
        post_to_ui_thread([settings] { apply_settings(settings); });
    };
}

void apply_settings(const ws_server::Settings& settings) {
    expect_ui_thread("apply_settings");
    if (!decided) {
        decided = true;
        chosen_board = settings.live_layout ? &live_board() : &plain_board();
        for (const WindowLayer* layer : layers_for(settings)) {
            chosen_layers.push_back(layer);
            if (layer->enable) {
                layer->enable();
            }
        }
        if (!chosen_layers.empty()) {
            install_settings_menu();
            tell_layers(&WindowLayer::menu, settings_menu());
        } else {
            // The plain panel's one addition: a right click leads to the settings.
            offer_settings_menu();
        }
    }
    tell_layers(&WindowLayer::window_settings, settings);
}

bool has_a_layer(const ws_server::Settings& settings) {
    return !layers_for(settings).empty();
}

void settings_switched(const ws_server::Settings& settings) {
    ws_server::apply_logging(settings);
    tell_layers(&WindowLayer::window_settings, settings);
}

} // namespace control_panel
