// The window with keep_in_sync on: the status line, the disabled buttons and selector, the
// click that asks for access again, and the selector following the loaded model.
#include "keep_in_sync.h"
#include "panel.h"
#include "panel_fixture.h"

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

TEST(StatusLine, TextsNameTheUrlTheWaitAndTheReason) {
    const ws_server::SyncStatus unreachable{ws_server::SyncState::unreachable, "ws://127.0.0.1:9", 4, "", ""};
    EXPECT_EQ(status_text(unreachable),
              "VTube Studio is not reachable at ws://127.0.0.1:9. Trying again in 4 s.");
    const ws_server::SyncStatus config{ws_server::SyncState::config_unreadable, "", 0,
                                       "Cannot load plugin_config.json: it is not a JSON object", ""};
    EXPECT_EQ(status_text(config),
              "Cannot load plugin_config.json: it is not a JSON object. Correct or remove "
              "plugin_config.json, then start Quorvex again.");
    EXPECT_NE(status_text({ws_server::SyncState::refused, "", 0, "", ""}).find("click here"),
              std::string::npos);
}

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

// A file broken by hand around the token: neither the error line nor the status line (which is on
// stream) shows any piece of it, and both say where the file went wrong.
TEST_F(SyncPanel, ABrokenFileNeverShowsTheToken) {
    const std::string token = "Zq8Kx3Vw9Pj2Tb7N";
    const std::string head = R"({"keep_in_sync": true, "authenticationToken": ")";
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"an unterminated token", head + token},
        {"a token followed by junk", head + token + "\" " + token + "}"},
        {"a file cut after the token", head + token + "\""},
        {"a token with a byte that is not UTF-8",
         head + token.substr(0, 8) + "\xff" + token.substr(8) + "\"}"},
        {"a token that is a bare word", R"({"keep_in_sync": true, "authenticationToken": )" + token + "}"},
    };
    for (const auto& c : cases) {
        QFile file(QString::fromUtf8(ws_server::CONFIG_FILE));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(c.bytes));
        file.close();
        testing::internal::CaptureStderr();
        start_panel();
        const bool shown = wait_until([&] { return !status().isEmpty(); });
        ws_server::wait_for_client_end();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string line = status().toStdString();
        EXPECT_TRUE(shown) << c.what;
        EXPECT_NE(line.find("not valid JSON (line 1, column "), std::string::npos) << c.what << ": " << line;
        for (size_t i = 0; i + 3 <= token.size(); ++i) {
            const std::string piece = token.substr(i, 3);
            EXPECT_EQ(err.find(piece), std::string::npos) << c.what << ": " << err;
            EXPECT_EQ(line.find(piece), std::string::npos) << c.what << ": " << line;
        }
        stop_panel();
        delete root;
        root = nullptr;
    }
}

// A new token that cannot be stored: the status line says so, and where, instead of waiting for
// access for ever.
TEST_F(SyncPanel, ATokenThatCannotBeSavedSaysWhere) {
    host->script = [&](const ordered_json& request) {
        if (request.value("messageType", "") == "AuthenticationTokenRequest") {
            // The file's place is taken by a folder before the token arrives.
            QFile::remove(QString::fromUtf8(ws_server::CONFIG_FILE));
            QDir().mkdir(QString::fromUtf8(ws_server::CONFIG_FILE));
        }
        host->answer_from_scene(request);
    };
    testing::internal::CaptureStderr();
    start(std::nullopt);
    ASSERT_TRUE(wait_until([&] { return status().startsWith("Cannot save plugin_config.json"); }))
        << status().toStdString();
    testing::internal::GetCapturedStderr();
    EXPECT_NE(status().indexOf(QString::fromStdString(ws_server::config_path())), -1)
        << status().toStdString();
    EXPECT_EQ(status_role(), "danger");
    EXPECT_EQ(host->count("AuthenticationRequest"), 0u);
}
