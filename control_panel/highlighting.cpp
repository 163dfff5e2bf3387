// Live state on the buttons: success while an expression that uses the hotkey is active,
// warning while a triggered animation plays, danger once an idle animation has started.
#include "panel.h"

#include "client_state.h"

#include <QCoreApplication>
#include <QTimer>
#include <climits>
#include <cmath>
#include <unordered_set>

namespace control_panel {

std::shared_ptr<ButtonEntry> current_trigger_animation;

namespace {

bool is_animation_type(const std::string& type) {
    return type == "TriggerAnimation" || type == "ChangeIdleAnimation";
}

void set_entry_role(const ButtonEntry& entry, const char* role) {
    if (entry.widget) {
        set_role(entry.widget, role);
    }
}

// Seconds to a timer delay: zero or less fires at once; the longest delay a timer takes caps it.
int delay_ms(double seconds) {
    const double ms = std::ceil(seconds * 1000.0);
    return ms <= 0 ? 0 : ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void colour_expressions(const std::vector<ws_server::ExpressionRecord>& expressions) {
    std::unordered_set<std::string> active;
    for (const auto& expression : expressions) {
        if (expression.active) {
            active.insert(expression.usedInHotkeys.begin(), expression.usedInHotkeys.end());
        }
    }
    for (const auto& [name, entry] : button_dict) {
        if (entry->widget && !is_animation_type(entry->type)) {
            set_role(entry->widget, active.count(name) ? "success" : "secondary");
        }
    }
}

void colour_animation(const ws_server::AnimationEvent& data) {
    if (data.isIdleAnimation) {
        for (const auto& [name, entry] : button_dict) {
            if (entry->type == "ChangeIdleAnimation") {
                set_entry_role(*entry, "secondary");
            }
        }
    }
    const bool start = data.animationEventType == "Start";
    const bool end = data.animationEventType == "End";
    for (const auto& [name, entry] : button_dict) {
        if (entry->file != data.animationName) {
            continue;
        }
        if (entry->type == "TriggerAnimation") {
            if (start) {
                if (current_trigger_animation) {
                    revert_button_color(current_trigger_animation);
                }
                current_trigger_animation = entry;
                set_entry_role(*entry, "warning");
                // One-shot, never cancelled; it ends at the button only if that still exists.
                QTimer::singleShot(delay_ms(data.animationLength), QCoreApplication::instance(),
                                   [entry] { revert_button_color(entry); });
            } else if (end) {
                if (current_trigger_animation == entry) {
                    current_trigger_animation.reset();
                }
                set_entry_role(*entry, "secondary");
            }
        } else if (entry->type == "ChangeIdleAnimation") {
            if (start) {
                set_entry_role(*entry, "danger");
            } else if (end) {
                set_entry_role(*entry, "secondary");
            }
        }
    }
}

} // namespace

// Network thread.
void update_expression_states(const std::vector<ws_server::ExpressionRecord>& expressions) {
    run_on_ui_thread([expressions] { colour_expressions(expressions); });
}

// Network thread: the animation state is written here, the buttons on the UI thread.
void update_animation_states(const ws_server::AnimationEvent& data) {
    ws_server::set_animation_state(&data);
    run_on_ui_thread([data] { colour_animation(data); });
}

void revert_button_color(const std::shared_ptr<ButtonEntry>& button_info) {
    set_entry_role(*button_info, "secondary");
}

} // namespace control_panel
