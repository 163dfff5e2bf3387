// The window with keep_in_sync on: the status line, the disabled buttons and selector, the
// click that asks for access again, and the selector following the loaded model.
#include "panel.h"
#include "panel_fixture.h"
#include "sync.h"

#include <QComboBox>
#include <QLabel>
#include <QTest>

using namespace test_support;
using namespace control_panel;
using nlohmann::ordered_json;

namespace {

void write_sync_config(const QString& url, const std::optional<std::string>& token) {
    ordered_json config = ordered_json::object();
    if (token) {
        config["authenticationToken"] = *token;
    }
    config["api_url"] = url.toStdString();
    config["keep_in_sync"] = true;
    QFile file(QString::fromUtf8(ws_server::CONFIG_FILE));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QByteArray::fromStdString(config.dump()));
}

QString status() {
    return status_label ? status_label->text() : QString();
}
std::string status_role() {
    return status_label ? role_of(status_label) : "";
}

} // namespace

class SyncPanel : public PanelFixture {
  protected:
    void SetUp() override {
        PanelFixture::SetUp();
        host->scene.models = {{"Alpha", "a1"}, {"Beta", "b2"}};
        host->scene.current_model_id = "a1";
        host->scene.hotkeys["a1"] = {hotkey("Smile", "ToggleExpression", "Smile.exp3.json")};
        host->scene.hotkeys["b2"] = {hotkey("Wave", "TriggerAnimation", "Wave.motion3.json")};
    }
    void TearDown() override {
        ws_server::shutdown_client();
        PanelFixture::TearDown();
    }
    void start(const std::optional<std::string>& token) {
        write_sync_config(host->url(), token);
        start_panel();
        ASSERT_TRUE(wait_until([&] { return host->connections > 0; }));
    }
    bool board_shows(const std::string& name) {
        auto entry = find_button(name);
        return entry && entry->widget;
    }
};

TEST_F(SyncPanel, TheStatusLineFollowsTheConnectionAndNothingIsClickableWhileDown) {
    start("stored");
    ASSERT_TRUE(wait_until(
        [&] { return status().startsWith("Connected to VTube Studio at ") && board_shows("Smile"); }));
    EXPECT_EQ(status(), "Connected to VTube Studio at " + host->url());
    EXPECT_EQ(status_role(), "success");
    EXPECT_TRUE(model_dropdown->isEnabled());
    EXPECT_TRUE(find_button("Smile")->widget->isEnabled());
    EXPECT_EQ(model_dropdown->currentText(), "Alpha"); // the model loaded, though nobody picked it

    host->abort_clients();
    ASSERT_TRUE(wait_until([&] { return status().startsWith("VTube Studio is not reachable"); }));
    EXPECT_EQ(status_role(), "danger");
    EXPECT_FALSE(model_dropdown->isEnabled());
    EXPECT_FALSE(find_button("Smile")->widget->isEnabled());

    ASSERT_TRUE(wait_until([&] { return status().startsWith("Connected") && host->connections == 2; }));
    EXPECT_TRUE(model_dropdown->isEnabled());
    ASSERT_TRUE(wait_until([&] { return board_shows("Smile"); }));
    EXPECT_TRUE(find_button("Smile")->widget->isEnabled());
}

TEST_F(SyncPanel, ARefusalIsAskedAgainByAClickOnTheStatusLine) {
    bool deny = true;
    host->script = [&](const ordered_json& request) {
        if (request.value("messageType", "") == "AuthenticationTokenRequest" && deny) {
            ordered_json message = {
                {"apiName", "VTubeStudioPublicAPI"},
                {"apiVersion", "1.0"},
                {"requestID", request.value("requestID", "")},
                {"messageType", "APIError"},
                {"data", {{"errorID", 50}, {"message", "User has denied API access for your plugin."}}}};
            host->send_text(QString::fromStdString(message.dump()));
        } else {
            host->answer_from_scene(request);
        }
    };
    testing::internal::CaptureStderr();
    start(std::nullopt);
    ASSERT_TRUE(wait_until([&] { return status().startsWith("Access refused in VTube Studio"); }));
    EXPECT_EQ(status_role(), "warning");
    EXPECT_FALSE(model_dropdown->isEnabled());
    EXPECT_EQ(host->count("AuthenticationTokenRequest"), 1u);

    deny = false;
    QTest::mouseClick(status_label, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return status().startsWith("Connected") && board_shows("Smile"); }));
    EXPECT_EQ(host->count("AuthenticationTokenRequest"), 2u);
    QTest::mouseClick(status_label, Qt::LeftButton); // connected: a click asks nothing
    ASSERT_TRUE(wait_until([&] { return host->count("ExpressionStateRequest") >= 1; }));
    EXPECT_EQ(host->count("AuthenticationTokenRequest"), 2u);
    testing::internal::GetCapturedStderr();
}

// A model added in the host and loaded there: the selector gains it and shows it, and the board
// is its hotkeys, though they come with the model list's reply.
TEST_F(SyncPanel, AModelAddedAndLoadedInTheHostShowsItsBoard) {
    start("stored");
    ASSERT_TRUE(wait_until([&] { return status().startsWith("Connected") && board_shows("Smile"); }));
    host->scene.models.push_back({"Gamma", "c3"});
    host->scene.hotkeys["c3"] = {hotkey("Jump", "TriggerAnimation", "Jump.motion3.json")};
    host->scene.current_model_id = "c3";
    host->send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelName", "Gamma"}, {"modelID", "c3"}});
    ASSERT_TRUE(wait_until([&] { return board_shows("Jump"); })) << "the new model's board never showed";
    EXPECT_FALSE(board_shows("Smile"));
    EXPECT_EQ(model_dropdown->count(), 3);
    EXPECT_EQ(model_dropdown->currentText(), "Gamma");
    EXPECT_EQ(model_name_label->text(), "Model: Gamma");
}

TEST_F(SyncPanel, AnUnreadableFileThatAsksToKeepInSyncSaysWhy) {
    QFile file(QString::fromUtf8(ws_server::CONFIG_FILE));
    file.open(QIODevice::WriteOnly);
    file.write(R"({"keep_in_sync": true, "api_url": )");
    file.close();
    testing::internal::CaptureStderr();
    start_panel();
    ASSERT_TRUE(wait_until([&] { return !status().isEmpty(); }));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(status().startsWith("Cannot load plugin_config.json: it is not valid JSON"))
        << status().toStdString();
    EXPECT_EQ(status_role(), "danger");
    EXPECT_FALSE(model_dropdown->isEnabled());
}

TEST_F(SyncPanel, WithTheSettingOffThereIsNoStatusLine) {
    host->write_config("stored");
    start_panel();
    ASSERT_TRUE(wait_until([&] { return board_shows("Smile"); }));
    EXPECT_EQ(status_label, nullptr);
    EXPECT_EQ(root->findChild<QLabel*>(QStringLiteral("status_label")), nullptr);
    EXPECT_TRUE(model_dropdown->isEnabled());
}
