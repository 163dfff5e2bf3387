// Live state on the buttons: success while an expression that uses the hotkey is active,
// warning while a triggered animation plays, danger once an idle animation has started.
#include "panel.h"

#include "client_state.h"
#include "layers.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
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

// What the host last reported of animations, kept for the buttons that a later rebuild creates:
// an animation's last Start (its order among the Starts, and when its length has passed), until
// its End; and the animations that an idle button shows as running. An idle event resets those,
// as it resets the idle buttons; a Start adds its animation and an End takes it away.
using Clock = std::chrono::steady_clock;
struct Played {
    std::uint64_t order = 0;
    Clock::time_point until;
};
std::map<std::string, Played> triggered;
std::map<std::string, std::uint64_t> idle_running;
std::uint64_t starts = 0;
// A host that starts ever new animations that never end cannot make these grow without bound:
// beyond this many, the earliest started is forgotten.
constexpr size_t MAX_RECORDED = 256;

template <typename Map, typename Order> void forget_earliest_beyond_bound(Map& map, Order order) {
    if (map.size() > MAX_RECORDED) {
        map.erase(std::min_element(map.begin(), map.end(),
                                   [&](const auto& a, const auto& b) { return order(a) < order(b); }));
    }
}

void record_animation(const ws_server::AnimationEvent& data) {
    const auto now = Clock::now();
    std::erase_if(triggered, [&](const auto& played) { return played.second.until <= now; });
    if (data.isIdleAnimation) {
        idle_running.clear();
    }
    if (data.animationEventType == "Start") {
        ++starts;
        triggered[data.animationName] = {starts,
                                         now + std::chrono::milliseconds(delay_ms(data.animationLength))};
        idle_running[data.animationName] = starts;
        forget_earliest_beyond_bound(triggered, [](const auto& played) { return played.second.order; });
        forget_earliest_beyond_bound(idle_running, [](const auto& running) { return running.second; });
    } else if (data.animationEventType == "End") {
        triggered.erase(data.animationName);
        idle_running.erase(data.animationName);
    }
}

void colour_expression_buttons() {
    for (const auto& [name, entry] : button_dict) {
        if (entry->widget && !is_animation_type(entry->type)) {
            set_role(entry->widget, active_expression_names.count(name) ? "success" : "secondary");
        }
    }
}

void colour_expressions(const std::vector<ws_server::ExpressionRecord>& expressions) {
    expect_ui_thread("update_expression_states");
    active_expression_names.clear();
    for (const auto& expression : expressions) {
        if (expression.active) {
            active_expression_names.insert(expression.usedInHotkeys.begin(), expression.usedInHotkeys.end());
        }
    }
    colour_expression_buttons();
}

void colour_animation(const ws_server::AnimationEvent& data) {
    expect_ui_thread("update_animation_states");
    record_animation(data);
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
void reset_highlighting() {
    current_trigger_animation.reset();
    active_expression_names.clear();
    triggered.clear();
    idle_running.clear();
    starts = 0;
}

void update_expression_states(const std::vector<ws_server::ExpressionRecord>& expressions) {
    run_on_ui_thread([expressions] {
        colour_expressions(expressions);
        tell_layers(&WindowLayer::expression_state, expressions);
    });
}

// Network thread: the dispatcher has written the animation state; the buttons on the UI thread.
void update_animation_states(const ws_server::AnimationEvent& data) {
    run_on_ui_thread([data] { colour_animation(data); });
}

// The rebuilt buttons are new widgets: they show what the host last reported, as the buttons
// that were there when it reported it showed it. A triggered animation that still plays (no End
// yet, its length not passed) is current again and ends when the rest of its length has passed.
void restore_live_state() {
    colour_expression_buttons();
    const auto now = Clock::now();
    std::shared_ptr<ButtonEntry> playing;
    const Played* playing_record = nullptr;
    for (const auto& [name, entry] : button_dict) {
        if (!entry->widget) {
            continue;
        }
        if (entry->type == "ChangeIdleAnimation" && idle_running.count(entry->file)) {
            set_role(entry->widget, "danger");
        } else if (entry->type == "TriggerAnimation") {
            // Of two started animations, the later Start reverted the earlier one's button; of
            // two buttons of one animation, the later in the registry stays on.
            const auto record = triggered.find(entry->file);
            if (record != triggered.end() && record->second.until > now &&
                (!playing_record || record->second.order >= playing_record->order)) {
                playing = entry;
                playing_record = &record->second;
            }
        }
    }
    if (playing) {
        current_trigger_animation = playing;
        set_role(playing->widget, "warning");
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(playing_record->until - now);
        QTimer::singleShot(static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX)),
                           QCoreApplication::instance(), [playing] { revert_button_color(playing); });
    }
}

namespace {

// What a button's colour says, for those who do not see it.
const char* state_description(const char* role) {
    return std::strcmp(role, "success") == 0   ? "Expression on"
           : std::strcmp(role, "warning") == 0 ? "Animation playing"
           : std::strcmp(role, "danger") == 0  ? "Idle animation running"
                                               : "";
}

bool showing_checked = false; // set while the highlight, not a user, changes a checked state

void show_checked(QPushButton* button) {
    if (!button->isCheckable()) {
        if (button->isDown()) {
            return; // its release shows it
        }
        button->setCheckable(true); // it lost the focus while Space held it down
    }
    const bool on = *state_description(role_of(button)) != '\0';
    if (button->isChecked() != on) {
        showing_checked = true;
        button->setChecked(on);
        showing_checked = false;
    }
}

} // namespace

// A checkable button toggles on every click, before it signals the click. While it is down it
// is therefore made not checkable, so the click toggles nothing, and its release shows the
// highlight again. An assistive tool's toggle action, which toggles without a click, is taken
// back and made a click.
void show_live_state_to_assistive_tools(QPushButton* button) {
    button->setProperty("live_state", true);
    button->setCheckable(true);
    QObject::connect(button, &QAbstractButton::pressed, button, [button] { button->setCheckable(false); });
    QObject::connect(button, &QAbstractButton::released, button, [button] {
        button->setCheckable(true);
        show_checked(button);
    });
    QObject::connect(button, &QAbstractButton::toggled, button, [button](bool) {
        if (!showing_checked) {
            show_checked(button);
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        }
    });
}

void show_button_state(QPushButton* button) {
    if (!button->property("live_state").toBool()) {
        return;
    }
    QString description = QString::fromLatin1(state_description(role_of(button)));
    // The words of a layer's marks (the live layout's), after the colour's.
    const QString note = button->property("state_note").toString();
    if (!note.isEmpty()) {
        description = description.isEmpty() ? note.left(1).toUpper() + note.mid(1)
                                            : description + QStringLiteral(", ") + note;
    }
    if (button->accessibleDescription() != description) {
        button->setAccessibleDescription(description);
    }
    show_checked(button);
}

void revert_button_color(const std::shared_ptr<ButtonEntry>& button_info) {
    expect_ui_thread("revert_button_color");
    set_entry_role(*button_info, "secondary");
}

} // namespace control_panel
