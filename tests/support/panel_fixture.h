// A test of the real panel, offscreen, against the test host: the client fixture, plus starting
// the panel and tearing its window down as its close does.
#pragma once

#include "client_fixture.h"
#include "panel.h"

#include <QComboBox>

#include <optional>
#include <string>

namespace test_support {

class PanelFixture : public ClientFixture {
  protected:
    void TearDown() override {
        control_panel::stop_panel(); // as the window's close does: no hook waits for this thread any longer
        delete control_panel::root;
        control_panel::root = nullptr;
        ClientFixture::TearDown();
    }

    // Two models, Alpha loaded with an expression, and Beta with an animation.
    void two_model_scene() {
        host->scene.models = {{"Alpha", "a1"}, {"Beta", "b2"}};
        host->scene.current_model_id = "a1";
        host->scene.hotkeys["a1"] = {hotkey("Smile", "ToggleExpression", "Smile.exp3.json")};
        host->scene.hotkeys["b2"] = {hotkey("Wave", "TriggerAnimation", "Wave.motion3.json")};
    }

    // Points the configuration at the host with `token`, starts the panel and waits until it
    // has connected.
    void start_panel_against_host(const std::optional<std::string>& token) {
        host->write_config(token);
        control_panel::start_panel();
        ASSERT_TRUE(wait_until([&] { return host->connections > 0; }, first_connection_ms));
    }
};

// What the model selector shows: its entry, or the text in place of one (a drop-down shows
// "Loading Aria…" so while a load runs).
inline QString selector_text() {
    using control_panel::model_dropdown;
    return model_dropdown->currentIndex() >= 0 || model_dropdown->isEditable()
               ? model_dropdown->currentText()
               : model_dropdown->placeholderText();
}

} // namespace test_support
