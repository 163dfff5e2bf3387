// The live layout's window: its first size and the streamer's size kept, the compact look, always
// on top; and the layer's record, which ties the live layout's parts to the base's moments.
#include "client_state.h"
#include "host_text.h"
#include "layers.h"
#include "live_layer.h"
#include "live_widgets.h"
#include "panel.h"
#include "selector.h"
#include "settings_menu.h"
#include "single_instance.h"
#include "title.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <algorithm>

namespace control_panel {

void fit_live_board() {
    QScrollArea* scroll = live_scroll();
    const int scroll_bar = scroll->verticalScrollBar()->sizeHint().width();
    // One column, its group's edge and margins, and room for the scroll bar. The window's size
    // is the streamer's (window_place.cpp), whatever the model.
    scroll->setMinimumSize(cell_width() + 2 * SPACING + 2 + scroll_bar, 0);
}

void apply_window_settings(const ws_server::Settings& settings) {
    expect_ui_thread("apply_window_settings");
    if (settings.compact != compact_cells()) {
        set_compact_cells(settings.compact);
        root->setProperty("compact", settings.compact);
        qApp->setStyleSheet(qApp->styleSheet()); // the compact rules of the theme, everywhere
        relayout_live_groups();
        fit_live_board();
    }
    model_name_label->setVisible(!settings.compact);
    if (info_frame) {
        info_frame->setVisible(!settings.compact);
    }
    Qt::WindowFlags flags = root->windowFlags();
    if (settings.always_on_top != flags.testFlag(Qt::WindowStaysOnTopHint)) {
        flags.setFlag(Qt::WindowStaysOnTopHint, settings.always_on_top);
        if (QWindow* window = root->windowHandle()) {
            // Told to the window as it stands. New flags on the widget would hide it and make its
            // window anew, which the window system then placed with the inside where the frame
            // had been: the title bar above the screen's top edge.
            root->overrideWindowFlags(flags);
            window->setFlags(flags);
        } else {
            root->setWindowFlags(flags);
        }
    }
}

namespace {

void reset() {
    reset_live_window_place();
    set_compact_cells(false);
    reset_live_triggers();
    reset_title();
}

// Network thread: the items in the scene, the triggers, the title and a later start.
void listen() {
    ws_server::items_changed = [](const std::vector<ws_server::LiveItem>& items) {
        post_to_ui_thread([items] { show_scene_items(items); });
    };
    listen_for_triggers();
    follow_connection_in_title();
    hand_over_later_starts(); // and this one to a panel running already
}

// The model's name above the board and in the selector: host text, which never widens the window.
void show_model_name() {
    std::string name;
    {
        ws_server::StateLock lock;
        name = ws_server::MODEL_NAME;
    }
    model_name_label->setText(QStringLiteral("Model: ") + plain_host_text(name, HostText::line, 60));
}

void refreshed() {
    show_model_name();
    show_loaded_model_in_selector();
    update_title();
}

void enable() {
    make_selector_a_drop_down();
    model_name_label->setSizePolicy(QSizePolicy::Ignored, model_name_label->sizePolicy().verticalPolicy());
    model_dropdown->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    enable_live_layout();
    place_live_window();
    refreshed();
}

const WindowLayer LIVE_LAYER{
    .reset = reset,
    .listen = listen,
    .enable = enable,
    .menu = add_instances_menu,
    .model_names =
        [](QStringList& names) {
            plain_model_names(names);
            names_while_loading(names);
        },
    .pick = model_in_list,
    .refreshed = refreshed,
    .clicked = note_live_click,
    .expression_state = show_expression_timers,
    .window_settings = apply_window_settings,
};

} // namespace

const WindowLayer& live_layer() {
    return LIVE_LAYER;
}

} // namespace control_panel
