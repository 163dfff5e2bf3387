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
std::unordered_set<std::string> active_expression_names;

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

void colour_expression_buttons() {
    for (const auto& [name, entry] : button_dict) {
        if (entry->widget && !is_animation_type(entry->type)) {
            set_role(entry->widget, active_expression_names.count(name) ? "success" : "secondary");
        }
    }
}

void colour_expressions(const std::vector<ws_server::ExpressionRecord>& expressions) {
    active_expression_names.clear();
    for (const auto& expression : expressions) {
        if (expression.active) {
            active_expression_names.insert(expression.usedInHotkeys.begin(), expression.usedInHotkeys.end());
        }
    }
    colour_expression_buttons();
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

std::vector<LiveHighlight> live_highlights() {
    std::vector<LiveHighlight> live;
    for (const auto& [name, entry] : button_dict) {
        if (entry->widget && is_animation_type(entry->type)) {
            const std::string role = role_of(entry->widget);
            if (role == "warning" || role == "danger") {
                live.push_back({name, entry, role});
            }
        }
    }
    return live;
}

// The rebuilt buttons are new widgets; a highlight that was on moves to the new button of the
// same name that plays the same animation, by handing that button the entry the highlight's
// timer and current_trigger_animation already hold. Its End or its timer then ends it there.
void restore_live_state(const std::vector<LiveHighlight>& live) {
    colour_expression_buttons();
    for (const auto& highlight : live) {
        for (auto& [name, entry] : button_dict) {
            if (name == highlight.name && entry->widget && entry->type == highlight.entry->type &&
                entry->file == highlight.entry->file) {
                highlight.entry->widget = entry->widget;
                highlight.entry->hotkeyID = entry->hotkeyID;
                entry = highlight.entry;
                set_role(entry->widget, highlight.role.c_str());
                break;
            }
        }
    }
}

void revert_button_color(const std::shared_ptr<ButtonEntry>& button_info) {
    set_entry_role(*button_info, "secondary");
}

} // namespace control_panel
