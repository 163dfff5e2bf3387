// The live layout's tests: the panel started offscreen with "live_layout": true against the test
// host, and what they read of its board.
#pragma once

#include "panel.h"
#include "panel_fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

using nlohmann::ordered_json;

// The file is truncated, so no earlier configuration survives. update lets `more` add keys or
// replace any of the three, so {"live_layout", false} would turn the layout off.
inline void write_live_config(const QString& url, const ordered_json& more = ordered_json::object()) {
    ordered_json config = {
        {"authenticationToken", "stored"}, {"api_url", url.toStdString()}, {"live_layout", true}};
    config.update(more);
    QFile file(QString::fromUtf8(ws_server::CONFIG_FILE));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QByteArray::fromStdString(config.dump()));
}

// Only headings whose parent would be visible within root are kept, so the heading of a hidden
// section is left out. They are sorted top to bottom by their position mapped into root.
inline std::vector<QToolButton*> headings() {
    auto found = control_panel::root->findChildren<QToolButton*>(QStringLiteral("live_heading"));
    std::vector<QToolButton*> shown;
    for (auto* heading : found) {
        if (heading->parentWidget()->isVisibleTo(control_panel::root)) {
            shown.push_back(heading);
        }
    }
    std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) {
        return a->mapTo(control_panel::root, QPoint()).y() < b->mapTo(control_panel::root, QPoint()).y();
    });
    return shown;
}

// The accessible names of the shown headings, in that same top-to-bottom order.
inline std::vector<std::string> heading_words() {
    std::vector<std::string> words;
    for (auto* heading : headings()) {
        words.push_back(heading->accessibleName().toStdString());
    }
    return words;
}

// The hotkey buttons shown, in reading order (top to bottom, left to right).
inline std::vector<QPushButton*> shown_buttons() {
    std::vector<QPushButton*> shown;
    // Entries with no widget are skipped. isVisibleTo(root) asks whether the button would show if
    // root did, so this works offscreen.
    for (const auto& [name, entry] : control_panel::button_dict) {
        if (entry->widget && entry->widget->isVisibleTo(control_panel::root)) {
            shown.push_back(entry->widget);
        }
    }
    std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) {
        const QPoint pa = a->mapTo(control_panel::root, QPoint()),
                     pb = b->mapTo(control_panel::root, QPoint());
        // Pairs compare y first, so buttons on one row are ordered by x: (10, 40) comes before
        // (10, 90), which comes before (50, 0).
        return std::pair(pa.y(), pa.x()) < std::pair(pb.y(), pb.x());
    });
    return shown;
}

// The last of `parent`'s buttons that `is` the one, or null.
inline QPushButton* child_button(QWidget* parent, const std::function<bool(QPushButton*)>& is) {
    // The loop keeps scanning after a match, so when several buttons match, the last in
    // findChildren order wins.
    QPushButton* found = nullptr;
    for (auto* button : parent->findChildren<QPushButton*>()) {
        if (is(button)) {
            found = button;
        }
    }
    return found;
}

inline std::vector<std::string> shown_names() {
    std::vector<std::string> names;
    for (auto* button : shown_buttons()) {
        names.push_back(button->accessibleName().toStdString());
    }
    return names;
}

inline QLineEdit* search() {
    return control_panel::root->findChild<QLineEdit*>(QStringLiteral("search_field"));
}

inline QString empty_note() {
    auto* note = control_panel::root->findChild<QLabel*>(QStringLiteral("empty_note"));
    // Returns empty both when there is no note and when it is hidden, so a single comparison with
    // "" covers both cases.
    return note && note->isVisibleTo(control_panel::root) ? note->text() : QString();
}

// An expression that is on and that no hotkey uses, as the host's expression state lists it.
inline ordered_json on_and_in_no_hotkey(const std::string& name, const std::string& file) {
    return {{"name", name},
            {"file", file},
            {"active", true},
            {"deactivateWhenKeyIsLetGo", false},
            {"autoDeactivateAfterSeconds", false},
            {"secondsRemaining", 0},
            {"usedInHotkeys", ordered_json::array()}};
}

class LiveBoard : public PanelFixture {
  protected:
    void SetUp() override {
        PanelFixture::SetUp();
        // Alpha has two hotkeys named Wave with different ids (wave-1, wave-2) and one with no
        // name. Beta has two. Empty has none at all.
        host->scene.models = {{"Alpha", "a1"}, {"Beta", "b2"}, {"Empty", "e3"}};
        host->scene.current_model_id = "a1";
        host->scene.hotkeys["a1"] = {hotkey("Bg", "ChangeBackground", "", "bg"),
                                     hotkey("Wave", "TriggerAnimation", "Wave.motion3.json", "wave-1"),
                                     hotkey("Smile", "ToggleExpression", "Smile.exp3.json", "smile"),
                                     hotkey("Wave", "TriggerAnimation", "Wave2.motion3.json", "wave-2"),
                                     hotkey("", "Unset", "", "unnamed"),
                                     hotkey("Calm", "ChangeIdleAnimation", "Calm.motion3.json", "calm")};
        host->scene.hotkeys["b2"] = {hotkey("Snap", "TakeScreenshot", "", "snap"),
                                     hotkey("Grin", "ToggleExpression", "Grin.exp3.json", "grin")};
        host->scene.hotkeys["e3"] = {};
    }
    void start(const ordered_json& more = ordered_json::object()) {
        write_live_config(host->url(), more);
        control_panel::start_panel();
        // The first connection of a process may take seconds on a busy machine (and in the
        // sanitizer builds): it gets the first connection's generous wait.
        ASSERT_TRUE(wait_until([&] { return search() && !shown_buttons().empty(); }, first_connection_ms));
        // The board must not start on its empty note. The fixed size and the processed events let
        // the layout settle before tests read positions.
        ASSERT_EQ(empty_note(), "");
        control_panel::root->resize(700, 600);
        QCoreApplication::processEvents();
    }
    // The host's current model changes before the event is sent, so any request the panel makes on
    // hearing it finds the host already on that model.
    void load(const std::string& id, const std::string& name) {
        host->scene.current_model_id = id;
        host->send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelName", name}, {"modelID", id}});
    }
    // The requests of a type sent so far whose data `matches`.
    size_t sent(const std::string& type, const std::function<bool(const ordered_json& data)>& matches) const {
        size_t n = 0;
        for (size_t i = 0; i < host->frames.size(); ++i) {
            // Each frame the host received is parsed in turn. value() with a default counts a
            // frame without messageType as no match, and the bool adds 0 or 1.
            const auto request = host->request(i);
            n += request.value("messageType", "") == type && matches(request["data"]);
        }
        return n;
    }
    // Matches on hotkeyID alone, so triggers_of("wave-1") ignores wave-2 even though both are
    // named Wave.
    size_t triggers_of(const std::string& id) const {
        return sent("HotkeyTriggerRequest",
                    [&](const ordered_json& data) { return data.value("hotkeyID", "") == id; });
    }
};

} // namespace test_support
