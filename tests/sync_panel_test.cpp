// The window with keep_in_sync on: the status line, the disabled buttons and selector, the
// click that asks for access again, and the selector following the loaded model.
#include "keep_in_sync.h"
#include "log.h"
#include "panel.h"
#include "panel_fixture.h"
#include "sync_layer.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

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
    return status_label ? status_label->accessibleName() : QString(); // the whole line, before any cut
}
std::string status_role() {
    return status_label ? role_of(status_label) : "";
}

} // namespace

TEST(StatusLine, TextsNameTheUrlTheWaitTheUsualCauseAndTheFile) {
    const ws_server::SyncStatus unreachable{
        ws_server::SyncState::unreachable, "ws://127.0.0.1:9", 4, "", "", ""};
    EXPECT_EQ(
        status_text(unreachable),
        "VTube Studio is not reachable at ws://127.0.0.1:9. Trying again in 4 s. Is it running, with its "
        "API on? In VTube Studio: Settings, \"Start API\", port 9.");
    const ws_server::SyncStatus config{ws_server::SyncState::config_unreadable,
                                       "",
                                       0,
                                       "Cannot load plugin_config.json: it is not a JSON object",
                                       "/home/streamer/.local/share/quorvex/plugin_config.json",
                                       ""};
    EXPECT_EQ(status_text(config),
              "Cannot load /home/streamer/.local/share/quorvex/plugin_config.json: it is not "
              "a JSON object. Correct or remove it, then start Quorvex again.");
    EXPECT_NE(status_text({ws_server::SyncState::refused, "", 0, "", "", ""}).find("click here"),
              std::string::npos);
    // Connecting to an instance picked, by the window title that its broadcast gave, as plain text:
    // a control that would reorder the line is gone.
    EXPECT_EQ(status_text({ws_server::SyncState::connecting, "ws://127.0.0.1:8002", 0, "", "",
                           "VTube Studio\u202e Window 2"}),
              "Connecting to VTube Studio Window 2 (port 8002)…");
    EXPECT_EQ(status_text({ws_server::SyncState::connecting, "ws://127.0.0.1:8002", 0, "", "", ""}),
              "Connecting to VTube Studio at ws://127.0.0.1:8002 …");
}

class SyncPanel : public PanelFixture {
  protected:
    void SetUp() override {
        PanelFixture::SetUp();
        two_model_scene();
    }
    void TearDown() override {
        ws_server::shutdown_client();
        PanelFixture::TearDown();
    }
    void start(const std::optional<std::string>& token) {
        write_sync_config(host->url(), token);
        start_panel();
        ASSERT_TRUE(wait_until([&] { return host->connections > 0; }, first_connection_ms));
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
    EXPECT_EQ(selector_text(), "Alpha"); // the model loaded, though nobody picked it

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
    // A right click there is the settings menu's, and asks nothing.
    QTest::mouseClick(status_label, Qt::RightButton);
    QTest::qWait(100);
    EXPECT_EQ(host->count("AuthenticationTokenRequest"), 1u);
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
    EXPECT_EQ(selector_text(), "Gamma");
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
    EXPECT_TRUE(status().startsWith(QString::fromStdString("Cannot load " + ws_server::config_path() +
                                                           ": it is not valid JSON (line 1, column ")))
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

// Each click is answered on its button and, when refused, in words on the status line; the host's
// own words only for an error the panel does not know, escaped.
TEST_F(SyncPanel, EveryClickIsAnsweredOnItsButtonAndARefusalSaysWhy) {
    long long refusal = 0;
    std::string message;
    std::set<std::string> ids;
    host->script = [&](const ordered_json& request) {
        ids.insert(request.value("requestID", ""));
        if (request.value("messageType", "") == "HotkeyTriggerRequest" && refusal != 0) {
            host->reply(request, "APIError", {{"errorID", refusal}, {"message", message}});
        } else if (request.value("messageType", "") == "HotkeyTriggerRequest") {
            host->reply(request, "HotkeyTriggerResponse", {{"hotkeyID", request["data"]["hotkeyID"]}});
        } else {
            host->answer_from_scene(request);
        }
    };
    testing::internal::CaptureStderr();
    start("stored");
    ASSERT_TRUE(wait_until([&] { return status().startsWith("Connected") && board_shows("Smile"); }));
    QPushButton* smile = find_button("Smile")->widget;
    const auto mark = [&] { return smile->property("mark").toByteArray().toStdString(); };

    QTest::mouseClick(smile, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return mark() == "taken"; }));
    ASSERT_TRUE(wait_until([&] { return mark().empty(); })); // only for a moment
    EXPECT_TRUE(status().startsWith("Connected"));

    struct Case {
        long long error;
        const char* words;
    };
    const Case cases[] = {
        {203, "Smile: too soon."},
        {200, "Smile: VTube Studio's hotkey queue is full."},
        {201, "Smile: no model is loaded in VTube Studio."},
        {202, "Smile is no longer a hotkey of this model."},
        {205, "Smile: a window open in VTube Studio blocks hotkeys."},
        {299, "Smile: VTube Studio refused it (odd\\nthing)."},
    };
    for (const auto& c : cases) {
        refusal = c.error;
        message = "odd\nthing";
        QTest::mouseClick(smile, Qt::LeftButton);
        ASSERT_TRUE(wait_until([&] { return mark() == "refused"; })) << c.error;
        EXPECT_TRUE(status().startsWith(c.words)) << c.error << ": " << status().toStdString();
        EXPECT_EQ(status_role(), "warning");
        ASSERT_TRUE(wait_until([&] { return mark().empty(); }));
    }
    ASSERT_TRUE(wait_until([&] { return status().startsWith("Connected"); }, 10000)); // the reason goes
    testing::internal::GetCapturedStderr();
    // Every request had an ID of its own, but the token request's.
    size_t requests = 0;
    for (const auto& type : host->types()) {
        requests += type != "AuthenticationTokenRequest";
    }
    EXPECT_EQ(ids.size(), requests);
}

// A board button whose hotkey loads a model says "Loading" as a pick does: the status line and the
// selector, the board dimmed, a click refused meanwhile says the model is loading; the model's
// event ends it. Its click refused ends it at once, back on the model loaded.
// However long a reason and however narrow the window, the status line holds two lines: the rest
// is cut with "…", and the tooltip (and a screen reader) has it whole. Wider, more of it shows.
TEST_F(SyncPanel, TheStatusLineHoldsTwoLinesAtMost) {
    const std::string words = std::string(40, 'x') + " " + std::string(30, 'y') + " words words words words";
    host->script = [&](const ordered_json& request) {
        if (request.value("messageType", "") == "HotkeyTriggerRequest") {
            host->reply(request, "APIError", {{"errorID", 999}, {"message", words}});
        } else {
            host->answer_from_scene(request);
        }
    };
    start("stored");
    ASSERT_TRUE(wait_until([&] { return status().startsWith("Connected") && board_shows("Smile"); }));
    root->show();
    const QString reason = QStringLiteral("Smile: VTube Studio refused it (") +
                           QString::fromStdString(words) + QStringLiteral(").");
    for (const int width : {260, 420, 790}) {
        SCOPED_TRACE(width);
        root->resize(width, 500);
        QCoreApplication::processEvents();
        find_button("Smile")->widget->click();
        ASSERT_TRUE(wait_until([&] { return QString(status()).remove(QChar(0x200B)) == reason; }))
            << status().toStdString();
        QCoreApplication::processEvents();
        const QMargins margins = status_label->contentsMargins();
        const int lines =
            (status_label->heightForWidth(status_label->width()) - margins.top() - margins.bottom()) /
            status_label->fontMetrics().lineSpacing();
        EXPECT_LE(lines, 2) << status_label->text().toStdString();
        if (status_label->text() != status()) {
            EXPECT_TRUE(status_label->text().endsWith(QChar(0x2026))) << status_label->text().toStdString();
            EXPECT_TRUE(QString(status_label->toolTip()).remove(QChar(0x200B)).startsWith(reason))
                << status_label->toolTip().toStdString();
        }
    }
    EXPECT_EQ(status_label->text(), status()) << "790 pixels hold it whole";
}

TEST_F(SyncPanel, ABoardButtonThatLoadsAModelSaysLoadingAsAPickDoes) {
    host->scene.models = {{"Alpha", "a1", "alpha.vtube.json"}, {"Beta", "b2", "beta.vtube.json"}};
    host->scene.hotkeys["a1"] = {hotkey("Smile", "ToggleExpression", "Smile.exp3.json"),
                                 hotkey("To Beta", "ChangeVTSModel", "beta.vtube.json", "to-beta")};
    bool refuse = false;
    host->script = [&](const ordered_json& request) {
        if (request.value("messageType", "") != "HotkeyTriggerRequest") {
            host->answer_from_scene(request);
        } else if (refuse || request["data"]["hotkeyID"] != "to-beta") {
            host->reply(request, "APIError", {{"errorID", refuse ? 205 : 201}, {"message", "no"}});
        } else {
            host->reply(request, "HotkeyTriggerResponse", {{"hotkeyID", "to-beta"}});
        }
    };
    start("stored");
    ASSERT_TRUE(wait_until([&] { return status().startsWith("Connected") && board_shows("To Beta"); }));
    QWidget* board = board_column->parentWidget();

    find_button("To Beta")->widget->click();
    EXPECT_EQ(status(), "Loading Beta…");
    EXPECT_EQ(selector_text(), "Loading Beta…");
    EXPECT_FALSE(board->isEnabled());
    control_panel::trigger_hotkey(find_button("Smile")->hotkeyID); // as a click that came just before
    ASSERT_TRUE(wait_until([&] { return status() == "Smile: the model is still loading."; }))
        << status().toStdString();
    host->scene.current_model_id = "b2";
    host->send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelName", "Beta"}, {"modelID", "b2"}});
    ASSERT_TRUE(wait_until([&] { return selector_text() == "Beta" && board->isEnabled(); }))
        << selector_text().toStdString();

    host->scene.hotkeys["b2"] = {hotkey("To Beta", "ChangeVTSModel", "beta.vtube.json", "to-beta")};
    host->send("ModelConfigChangedEvent",
               {{"modelID", "b2"}, {"modelName", "Beta"}, {"hotkeyConfigChanged", true}});
    ASSERT_TRUE(
        wait_until([&] { return board_shows("To Beta") && find_button("To Beta")->widget->isEnabled(); }));
    refuse = true;
    find_button("To Beta")->widget->click();
    ASSERT_TRUE(wait_until([&] { return status().startsWith("To Beta: a window open"); }))
        << status().toStdString();
    EXPECT_EQ(selector_text(), "Beta");
    EXPECT_TRUE(board->isEnabled());
}

// A pick says "Loading" until the model has loaded; a refused pick puts the selector back and
// says why. Two models of one name are told apart, and each can be loaded.
TEST_F(SyncPanel, APickSaysLoadingAndARefusedOneSaysWhy) {
    host->scene.models = {{"Alpha", "a1"}, {"Beta", "b2"}, {"Beta", "b3"}};
    host->scene.hotkeys["b3"] = {hotkey("Jump", "TriggerAnimation", "Jump.motion3.json")};
    long long refusal = 0;
    bool hold = false; // the load "takes time": its event comes when the test says
    host->script = [&](const ordered_json& request) {
        const std::string type = request.value("messageType", "");
        if (type == "ModelLoadRequest" && refusal != 0) {
            host->reply(request, "APIError", {{"errorID", refusal}, {"message", "no"}});
        } else if (type == "ModelLoadRequest" && hold) {
            host->reply(request, "ModelLoadResponse", {{"modelID", request["data"]["modelID"]}});
        } else {
            host->answer_from_scene(request);
        }
    };
    testing::internal::CaptureStderr();
    start("stored");
    ASSERT_TRUE(wait_until([&] { return status().startsWith("Connected") && board_shows("Smile"); }));
    ASSERT_EQ(model_dropdown->count(), 3);
    EXPECT_EQ(model_dropdown->itemText(1), "Beta");
    EXPECT_EQ(model_dropdown->itemText(2), "Beta (2)");

    const auto pick = [&](int index) {
        model_dropdown->showPopup();
        QAbstractItemView* view = model_dropdown->view();
        const QModelIndex entry = view->model()->index(index, 0);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(entry).center());
    };
    hold = true;
    pick(2);
    ASSERT_TRUE(wait_until([&] { return status() == "Loading Beta (2)…"; })) << status().toStdString();
    EXPECT_EQ(selector_text(), "Loading Beta (2)…");
    EXPECT_FALSE(board_column->parentWidget()->isEnabled());
    // A report of the connection meanwhile (the client's hook) leaves the board of the model going
    // away dimmed.
    show_sync_status({ws_server::SyncState::connected, host->url().toStdString(), 0, "", "", ""});
    EXPECT_FALSE(board_column->parentWidget()->isEnabled()) << "a status report made the board clickable";
    EXPECT_TRUE(model_dropdown->isEnabled());
    host->scene.current_model_id = "b3";
    host->send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelName", "Beta"}, {"modelID", "b3"}});
    ASSERT_TRUE(wait_until([&] { return board_shows("Jump"); }));
    EXPECT_EQ(selector_text(), "Beta (2)");
    EXPECT_TRUE(board_column->parentWidget()->isEnabled());
    EXPECT_TRUE(status().startsWith("Connected")) << "still " << status().toStdString();

    for (const auto& [error, words] : {std::pair<long long, const char*>{153, "Cannot load Alpha yet:"},
                                       {154, "Cannot load Alpha now: a model is loading already"}}) {
        refusal = error;
        pick(0);
        ASSERT_TRUE(wait_until([&] { return status().startsWith(words); })) << status().toStdString();
        EXPECT_EQ(selector_text(), "Beta (2)"); // back on the model loaded
        EXPECT_TRUE(board_column->parentWidget()->isEnabled());
    }

    // A pick refused while an earlier one loads: that load goes on, and the window keeps saying so.
    refusal = 0;
    const auto loads = [&] {
        const auto types = host->types();
        return std::count(types.begin(), types.end(), "ModelLoadRequest");
    };
    const auto before = loads();
    pick(1);
    EXPECT_EQ(status(), "Loading Beta…");
    ASSERT_TRUE(wait_until([&] { return loads() == before + 1; })); // and the host has accepted it
    refusal = 154;
    pick(0);
    ASSERT_TRUE(wait_until([&] { return status().startsWith("Cannot load Alpha now"); }))
        << status().toStdString();
    EXPECT_EQ(selector_text(), "Loading Beta…");
    EXPECT_FALSE(board_column->parentWidget()->isEnabled());
    host->scene.current_model_id = "b2";
    host->send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelName", "Beta"}, {"modelID", "b2"}});
    ASSERT_TRUE(wait_until([&] { return selector_text() == "Beta"; })) << selector_text().toStdString();
    EXPECT_TRUE(board_column->parentWidget()->isEnabled());
    testing::internal::GetCapturedStderr();
}

// A revoked token is noticed without a click: the session's state is asked for every few seconds.
TEST_F(SyncPanel, ARevokedTokenIsNoticedWithoutAClick) {
    bool revoked = false;
    host->script = [&](const ordered_json& request) {
        if (request.value("messageType", "") == "APIStateRequest") {
            host->reply(request, "APIStateResponse",
                        {{"active", true},
                         {"vTubeStudioVersion", "1.28.15"},
                         {"currentSessionAuthenticated", !revoked}});
        } else if (request.value("messageType", "") == "AuthenticationTokenRequest" && revoked) {
            // The user has not answered VTube Studio's pop-up yet.
        } else {
            host->answer_from_scene(request);
        }
    };
    testing::internal::CaptureStderr();
    start("stored");
    ASSERT_TRUE(wait_until([&] { return status().startsWith("Connected") && board_shows("Smile"); }));
    revoked = true;
    ASSERT_TRUE(wait_until([&] { return host->count("AuthenticationTokenRequest") == 1; }, 10000));
    EXPECT_TRUE(status().startsWith("Waiting for access")) << status().toStdString();
    testing::internal::GetCapturedStderr();
}

// A folded group stays folded across rebuilds and restarts: the file keeps it, beside the token.
TEST_F(SyncPanel, FoldedGroupsStayFoldedAcrossRebuildsAndRestarts) {
    testing::internal::CaptureStderr();
    start("stored");
    ASSERT_TRUE(wait_until([&] { return status().startsWith("Connected") && board_shows("Smile"); }));
    const auto heading = [] {
        return type_frames.at("ToggleExpression")->findChild<QLabel*>(QStringLiteral("heading"));
    };
    QTest::mouseClick(heading(), Qt::LeftButton);
    EXPECT_FALSE(find_button("Smile")->widget->isVisible());
    ASSERT_TRUE(wait_until([&] {
        return read_config().contains("\"folded_groups\": [\"ToggleExpression\"]");
    })) << read_config().toStdString();
    EXPECT_TRUE(read_config().contains("\"authenticationToken\": \"stored\""));

    refresh_ui(); // a rebuild
    EXPECT_FALSE(find_button("Smile")->widget->isVisible());
    EXPECT_FALSE(frame_visibility["ToggleExpression"]);

    stop_panel();
    delete root;
    root = nullptr;
    ws_server::shutdown_client();
    host->close_clients();
    ws_server::wait_for_client_end();
    start_panel(); // the file as the first run left it
    ASSERT_TRUE(wait_until([&] { return host->connections > 1 && board_shows("Smile"); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(find_button("Smile")->widget->isVisible());
    QTest::mouseClick(heading(), Qt::LeftButton); // unfolded, and kept so
    EXPECT_TRUE(find_button("Smile")->widget->isVisible());
    ASSERT_TRUE(wait_until([&] { return read_config().contains("\"folded_groups\": []"); }));
    testing::internal::GetCapturedStderr();
}

// A model added in the host shows in the selector without being loaded: the list is asked for
// again when the window is activated (and every few seconds).
TEST_F(SyncPanel, AModelAddedInTheHostShowsWhenTheWindowIsActivated) {
    testing::internal::CaptureStderr();
    start("stored");
    ASSERT_TRUE(wait_until([&] { return status().startsWith("Connected") && board_shows("Smile"); }));
    host->scene.models.push_back({"Gamma", "c3"});
    host->scene.hotkeys["c3"] = {hotkey("Jump", "TriggerAnimation", "Jump.motion3.json")};
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(root, &activate);
    ASSERT_TRUE(wait_until([&] { return model_dropdown->count() == 3; }, 5000));
    EXPECT_EQ(model_dropdown->itemText(2), "Gamma");
    EXPECT_EQ(selector_text(), "Alpha"); // the loaded model is still shown
    testing::internal::GetCapturedStderr();
}

// Warnings and errors also go to quorvex.log beside the file: readable by the user only, never
// the token, started anew at 1 MiB with the earlier file kept; the status line says where.
TEST_F(SyncPanel, WarningsAndErrorsGoToALogFileBesideTheConfiguration) {
    testing::internal::CaptureStderr();
    start("Zq8Kx3Vw9Pj2Tb7N");
    ASSERT_TRUE(wait_until([&] { return status().startsWith("Connected") && board_shows("Smile"); }));
    const QString log_path = QString::fromStdString(ws_server::log_file_path());
    EXPECT_EQ(QFileInfo(log_path).absolutePath(),
              QFileInfo(QString::fromStdString(ws_server::config_path())).absolutePath());
    EXPECT_NE(status_label->toolTip().indexOf(log_path), -1);
    host->send("APIError", {{"errorID", 99}, {"message", "something odd"}});
    const auto log_text = [&] {
        QFile file(log_path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    };
    ASSERT_TRUE(wait_until([&] { return log_text().contains("ERROR - API Error: something odd"); }))
        << log_text().toStdString();
    EXPECT_FALSE(log_text().contains("Zq8"));
    // POSIX modes: owner-only. Windows has no such modes: the folder's access control list holds.
#if !defined(_WIN32)
    EXPECT_EQ(QFileInfo(log_path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                   QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());
#endif
    // Past 1 MiB it starts anew, and the earlier file is kept.
    const std::string long_line(4000, 'x');
    for (int i = 0; i < 300; ++i) {
        ws_server::log_warning(long_line);
    }
    EXPECT_TRUE(QFileInfo::exists(log_path + QStringLiteral(".1")));
    EXPECT_LE(QFileInfo(log_path).size(), ws_server::MAX_LOG_FILE_BYTES);
    EXPECT_LE(QFileInfo(log_path + QStringLiteral(".1")).size(), ws_server::MAX_LOG_FILE_BYTES);
    testing::internal::GetCapturedStderr();
}

// A refusal names the hotkey or the model as the host sent it, on a line that neither widens the
// window (a name of 10,000 letters made it 32,767 pixels wide) nor lets the name reorder the words
// after it; the line's tooltip, never rich text, has the whole name.
TEST_F(SyncPanel, ARefusalNamesTheHostsTextWithoutWideningTheWindow) {
    const std::vector<std::pair<const char*, std::string>> names = {
        {"rich text", "<b>x</b> <img src=\"x.png\" width=\"100000\" height=\"100000\">"},
        {"an override", "Smile\u202E"},
        {"a long word", std::string(300, 'W')},
        {"a longer word", std::string(10000, 'W')},
        {"long words", "Wave " + std::string(500, 'M') + " " + std::string(500, 'W')},
    };
    host->scene.models = {{"Alpha", "a1"}, {"\u202E" + names.back().second, "b2"}};
    host->scene.hotkeys["a1"].clear();
    for (size_t i = 0; i < names.size(); ++i) {
        host->scene.hotkeys["a1"].push_back(
            hotkey(names[i].second, "TriggerAnimation", "", "h" + std::to_string(i)));
    }
    host->script = [&](const ordered_json& request) {
        const std::string type = request.value("messageType", "");
        if (type == "HotkeyTriggerRequest" || type == "ModelLoadRequest") {
            host->reply(request, "APIError",
                        {{"errorID", type == "ModelLoadRequest" ? 154 : 203}, {"message", "no"}});
        } else {
            host->answer_from_scene(request);
        }
    };
    write_sync_config(host->url(), "stored");
    {
        QFile file(QString::fromUtf8(ws_server::CONFIG_FILE));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        auto config = ordered_json::parse(file.readAll().toStdString());
        file.close();
        config["live_layout"] = true; // its board keeps every name within the window: the line is tested
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(config.dump()));
    }
    testing::internal::CaptureStderr();
    start_panel();
    ASSERT_TRUE(wait_until([&] { return status().startsWith("Connected") && board_shows(names[0].second); }));
    const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
    const auto check_line = [&](const char* what) {
        QCoreApplication::processEvents();
        EXPECT_LE(root->width(), screen) << what;
        EXPECT_LE(root->minimumSizeHint().width(), screen) << what;
        EXPECT_LE(status().size(), 400) << what;
        EXPECT_FALSE(status().contains(QChar(0x202E))) << what;
        EXPECT_FALSE(Qt::mightBeRichText(status_label->toolTip())) << what;
    };
    for (const auto& [what, name] : names) {
        QPushButton* button = find_button(name)->widget;
        const auto mark = [&] { return button->property("mark").toByteArray().toStdString(); };
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(wait_until([&] { return mark() == "refused"; })) << what;
        EXPECT_TRUE(status().contains(": too soon.")) << what << ": " << status().left(120).toStdString();
        check_line(what);
        const QString whole = QString::fromStdString(name).remove(QChar(0x202E)).left(900);
        QString tip = status_label->toolTip();
        tip.remove(QChar(0x200B)).remove(QChar(0x2060));
        EXPECT_TRUE(name.size() <= 80 || tip.startsWith(whole))
            << what << ": the tooltip lacks the whole name";
        ASSERT_TRUE(wait_until([&] { return mark().empty(); })) << what;
    }
    EXPECT_FALSE(model_dropdown->itemText(1).contains(QChar(0x202E))) << "the selector's entry reorders";
    model_dropdown->setCurrentIndex(1);
    on_model_selected();
    ASSERT_TRUE(wait_until([&] { return status().startsWith("Cannot load Wave"); }))
        << status().toStdString();
    check_line("the model");
    testing::internal::GetCapturedStderr();
}
