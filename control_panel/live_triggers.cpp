// Triggers on the live board: a click that VTube Studio took but has not run yet (it waits in
// the host's hotkey queue) shows that it waits, with a dashed outline; a hotkey that ran shows a
// solid outline for a moment, whoever fired it.
#include "live_layer.h"
#include "panel.h"

#include <QStyle>
#include <QTimer>
#include <chrono>
#include <map>
#include <set>

namespace control_panel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int RAN_MS = 900;

// By hotkey ID: the last click on its button, and the last time the host said it ran.
std::map<std::string, Clock::time_point> clicked;
std::map<std::string, Clock::time_point> ran;

void show_queue(const std::string& hotkey_id, const char* state) {
    for (const auto& [name, entry] : button_dict) {
        QPushButton* button = entry->widget;
        if (!button || entry->hotkeyID != hotkey_id) {
            continue;
        }
        button->setProperty("queue", state ? QVariant(QByteArray(state)) : QVariant());
        button->style()->unpolish(button);
        button->style()->polish(button);
        show_live_marks(button);
    }
}

// Clicked, taken by the host, and not run since.
std::set<std::string> waiting;

void accepted(const std::string& hotkey_id) {
    const auto click = clicked.find(hotkey_id);
    const auto last_run = ran.find(hotkey_id);
    if (click == clicked.end() || (last_run != ran.end() && last_run->second >= click->second)) {
        return; // not ours, or it ran already (its event came before the reply)
    }
    waiting.insert(hotkey_id);
    show_queue(hotkey_id, "waits");
}

void hotkey_has_run(const std::string& hotkey_id) {
    ran[hotkey_id] = Clock::now();
    waiting.erase(hotkey_id);
    show_queue(hotkey_id, "ran");
    QTimer::singleShot(RAN_MS, root, [hotkey_id] {
        for (const auto& [name, entry] : button_dict) {
            if (entry->widget && entry->hotkeyID == hotkey_id &&
                entry->widget->property("queue").toByteArray() == "ran") {
                show_queue(hotkey_id, nullptr);
                return;
            }
        }
    });
}

} // namespace

void reset_live_triggers() {
    clicked.clear();
    ran.clear();
    waiting.clear();
}

void listen_for_triggers() {
    ws_server::trigger_accepted = [](const std::string& id) { post_to_ui_thread([id] { accepted(id); }); };
    ws_server::hotkey_ran = [](const std::string& id) { post_to_ui_thread([id] { hotkey_has_run(id); }); };
    // Also when the same model is loaded again: its board stays, and what waited never runs.
    ws_server::queue_dropped = [] { post_to_ui_thread(forget_waiting_triggers); };
}

void note_live_click(const std::string& hotkey_id) {
    clicked[hotkey_id] = Clock::now();
}

void forget_waiting_triggers() {
    clicked.clear(); // a load or an unload empties the host's queue
    for (const auto& id : waiting) {
        show_queue(id, nullptr);
    }
    waiting.clear();
}

void restore_live_triggers() {
    const auto now = Clock::now();
    for (const auto& id : waiting) {
        show_queue(id, "waits");
    }
    for (const auto& [id, at] : ran) {
        if (now - at < std::chrono::milliseconds(RAN_MS)) {
            show_queue(id, "ran"); // its timer takes the mark away
        }
    }
}

} // namespace control_panel
