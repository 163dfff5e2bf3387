/*
 * Tests a WebSocket client that runs on its own network thread by pointing it at an in-process
 * TestHost, then checking the frames it sends, the configuration file it keeps, the lines it
 * writes to standard error and the shared state it fills. The Client fixture gives the host a
 * scene of two models with hotkeys and swaps the refresh hook for one that records MODEL_NAME. Its
 * start writes plugin_config.json before it runs the client in the background, since the client
 * reads the file as it starts. Tests then push messages with host->send or send_text, wait with
 * wait_until, and read shared variables through locked(), which takes the lock the network thread
 * writes under. Standalone tests call init_client first, and the death tests run in debug builds
 * only.
 */
#include "client_fixture.h"
#include "log.h"
#include "messages.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTest>
#include <atomic>
#include <regex>
#include <thread>

using namespace test_support;
using namespace ws_server;
using nlohmann::ordered_json;

namespace {

// Counts occurrences of needle in text; with "\n" as the needle it counts lines.
size_t count_lines(const std::string& text, const std::string& needle) {
    size_t n = 0;
    // Each search resumes one byte past the last hit, so overlapping hits count: "aaa" with the
    // needle "aa" gives 2.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace

// Fixture for most tests here: ClientFixture's setup runs first, then the scene the host answers
// from is filled in.
class Client : public ClientFixture {
  protected:
    void SetUp() override {
        ClientFixture::SetUp();
        // Models are (name, ID) pairs; a1 is current, so the start-up fetch names Alpha, and the
        // hotkeys of a1 and b2 are then asked for by ID.
        host->scene.models = {{"Alpha", "a1"}, {"Beta", "b2"}};
        host->scene.current_model_id = "a1";
        host->scene.hotkeys["a1"] = {hotkey("Smile", "ToggleExpression", "Smile.exp3.json"),
                                     hotkey("Wave", "TriggerAnimation", "Wave.motion3.json")};
        // b2's only hotkey shares the name Wave with one of a1's but has its own ID, b-wave.
        host->scene.hotkeys["b2"] = {hotkey("Wave", "TriggerAnimation", "Wave2.motion3.json", "b-wave")};
        // The hook takes STATE_MUTEX itself: it is called without that lock held, as the
        // lock-order death test below requires, and it writes from the network thread while the
        // test thread reads through refreshes().
        refresh_ui = [this] {
            std::lock_guard lock(STATE_MUTEX);
            refresh_names.push_back(MODEL_NAME);
        };
    }

    // nullopt writes a configuration without a token, so the client starts by asking for one; a
    // string is written as the stored token. The wait covers only the first connection, not the
    // start-up fetch.
    void start(const std::optional<std::string>& token) {
        host->write_config(token);
        run_in_background();
        ASSERT_TRUE(wait_until([&] { return host->connections > 0; }, first_connection_ms));
    }

    // Read under the same lock as the hook's push_back, since the two run on different threads.
    size_t refreshes() {
        std::lock_guard lock(STATE_MUTEX);
        return refresh_names.size();
    }

    // The whole start-up fetch has been answered: three catalogue entries (current + two models).
    bool road_done() { return locked(HOTKEYS_VAR).size() == 3 && refreshes() == 1; }

    std::vector<std::string> refresh_names; // MODEL_NAME at each refresh; under STATE_MUTEX
};

// With no stored token the client sends eleven frames for the start-up fetch, and the list below
// is compared frame by frame as exact text, so key order and spacing matter.
TEST_F(Client, FirstRunRoadSendsTheExactFramesInOrder) {
    start(std::nullopt);
    ASSERT_TRUE(wait_until([&] { return road_done() && host->frames.size() == 11; }));

    // The token request carries the plugin icon, encoded by the same helper the client uses.
    const std::string icon = plugin_icon_base64();
    // The order is: token request, authentication with the granted token, three subscriptions, the
    // model list, the current model, the current model's hotkeys under an empty ID, the expression
    // state, then one hotkey request per listed model. The current-model frame is written out
    // whole, with the requestID RequestToken, instead of being built by expected_request.
    const std::vector<std::string> expected = {
        expected_request("AuthenticationTokenRequest",
                         R"({"pluginName": "Quorvex", "pluginDeveloper": "Tamberlow", "pluginIcon": ")" +
                             icon + "\"}"),
        expected_request(
            "AuthenticationRequest",
            R"({"pluginName": "Quorvex", "pluginDeveloper": "Tamberlow", "authenticationToken": "granted-token"})"),
        expected_request(
            "EventSubscriptionRequest",
            R"({"eventName": "HotkeyTriggeredEvent", "subscribe": true, "config": {"ignoreHotkeysTriggeredByAPI": false}})",
            nullptr),
        expected_request(
            "EventSubscriptionRequest",
            R"({"eventName": "ModelAnimationEvent", "subscribe": true, "config": {"ignoreLive2DItems": true, "ignoreIdleAnimations": false}})",
            nullptr),
        expected_request("EventSubscriptionRequest",
                         R"({"eventName": "ModelLoadedEvent", "subscribe": true, "config": {}})", nullptr),
        expected_request("AvailableModelsRequest", "{}"),
        R"({"apiName": "VTubeStudioPublicAPI", "apiVersion": "1.0", "requestID": "RequestToken", "messageType": "CurrentModelRequest", "data": {}})",
        expected_request("HotkeysInCurrentModelRequest", R"({"modelID": ""})"),
        expected_request("ExpressionStateRequest", R"({"details": true, "expressionFile": ""})"),
        expected_request("HotkeysInCurrentModelRequest", R"({"modelID": "a1"})"),
        expected_request("HotkeysInCurrentModelRequest", R"({"modelID": "b2"})"),
    };
    // Compares the whole vector, so an extra, missing or reordered frame fails here.
    EXPECT_EQ(host->frames, expected);

    // The token is stored, and the refresh ran once, after the first expression state.
    EXPECT_EQ(read_config().toStdString(),
              "{\n    \"authenticationToken\": \"granted-token\",\n    \"api_url\": \"" +
                  host->url().toStdString() + "\"\n}");
    // The hook read MODEL_NAME as it ran, so the one refresh saw the current model's name;
    // MODEL_ID and the two-entry model list were filled by then.
    EXPECT_EQ(locked(refresh_names), std::vector<std::string>{"Alpha"});
    EXPECT_EQ(locked(MODEL_ID), "a1");
    EXPECT_EQ(locked(MODEL_LIST_VAR).size(), 2u);
    // The other models' hotkey lists arrived after that refresh: the next one is pending.
    EXPECT_TRUE(locked(ui_refresh_needed));
}

// Parameterised on the configuration text, where URL is replaced by the host's address.
class FirstRun : public Client, public testing::WithParamInterface<const char*> {};

// Whether the token member is absent, null or empty, the client asks for a token in its first
// frame and authenticates with the one the scene grants in its second.
TEST_P(FirstRun, AskForATokenWhenTheFileHasNoUsableOne) {
    QFile file(QString::fromUtf8(CONFIG_FILE));
    // Written before run_in_background, as the client reads the file at start.
    file.open(QIODevice::WriteOnly);
    // Puts the host's URL in place of the placeholder in each parameter.
    file.write(QByteArray(GetParam()).replace("URL", host->url().toUtf8()));
    file.close();
    run_in_background();
    // Two frames are enough to see both requests; the rest of the start-up fetch is not awaited.
    ASSERT_TRUE(wait_until([&] { return host->frames.size() >= 2; }, first_connection_ms));
    EXPECT_EQ(host->types()[0], "AuthenticationTokenRequest");
    EXPECT_EQ(host->request(1)["data"]["authenticationToken"], "granted-token");
}

INSTANTIATE_TEST_SUITE_P(Tokens, FirstRun,
                         testing::Values(R"({"api_url": "URL"})",
                                         R"({"api_url": "URL", "authenticationToken": null})",
                                         R"({"api_url": "URL", "authenticationToken": ""})"));

// A stored token is sent as is, and since no new token was granted the file is not rewritten: its
// compact layout and the unknown member x come back byte for byte.
TEST_F(Client, AStoredTokenAuthenticatesAndLeavesTheFileAlone) {
    const QByteArray original =
        "{\"api_url\":\"" + host->url().toUtf8() + "\",\"authenticationToken\":\"stored\",\"x\":1}";
    QFile file(QString::fromUtf8(CONFIG_FILE));
    file.open(QIODevice::WriteOnly);
    file.write(original);
    file.close();
    run_in_background();
    ASSERT_TRUE(wait_until([&] { return road_done(); }, first_connection_ms));
    // The first frame is the authentication, with no token request before it.
    EXPECT_EQ(
        host->frames[0],
        expected_request(
            "AuthenticationRequest",
            R"({"pluginName": "Quorvex", "pluginDeveloper": "Tamberlow", "authenticationToken": "stored"})"));
    EXPECT_EQ(host->count("AuthenticationTokenRequest"), 0u);
    EXPECT_EQ(read_config(), original);
}

// The script makes the host refuse the stored token and accept only the one it grants, then
// answers each request from the scene as usual.
TEST_F(Client, ARefusedTokenIsReplacedByANewOne) {
    host->scene.token = "new-token";
    host->script = [this](const ordered_json& request) {
        if (request["messageType"] == "AuthenticationRequest") {
            // Set before each answer, so the first AuthenticationRequest is refused and the one
            // after the token request is accepted.
            host->scene.accept_token = request["data"]["authenticationToken"] == "new-token";
        }
        host->answer_from_scene(request);
    };
    capture_stderr();
    start("revoked");
    ASSERT_TRUE(wait_until([&] { return road_done(); }));
    const std::string err = stderr_text();
    // One line for the refusal, with the reason the host gives.
    EXPECT_EQ(err, "Authentication failed: Token invalid.\n");
    const auto types = host->types();
    // Refused, the client asks for a new token and authenticates again before it subscribes to
    // anything.
    EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 4),
              (std::vector<std::string>{"AuthenticationRequest", "AuthenticationTokenRequest",
                                        "AuthenticationRequest", "EventSubscriptionRequest"}));
    // The new token replaces the refused one in the file, written in the same layout as on a first
    // run.
    EXPECT_EQ(read_config().toStdString(),
              "{\n    \"authenticationToken\": \"new-token\",\n    \"api_url\": \"" +
                  host->url().toStdString() + "\"\n}");
}

// Another program of this computer can broadcast as VTube Studio does: picked, it is connected to
// without the token that VTube Studio granted, and is asked for one of its own. Picked back, VTube
// Studio gets its own token again, and no one is asked twice.
TEST_F(Client, ATokenIsSentOnlyToTheEndpointThatGrantedIt) {
    // A second host on its own port; its scene grants a different token.
    TestHost other;
    other.scene.token = "others-token";
    host->scene.token = "streamers-token";
    // keep_in_sync is set so that, after the connection is lost, the client connects again to the
    // endpoint saved last.
    const ordered_json config = {{"authenticationToken", "streamers-token"},
                                 {"api_url", host->url().toStdString()},
                                 {"keep_in_sync", true}};
    QFile file(QString::fromUtf8(CONFIG_FILE));
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray::fromStdString(config.dump()));
    file.close();
    run_in_background();
    // Waiting for the first authentication to the original host makes sure the stored token went
    // there before the pick.
    ASSERT_TRUE(wait_until([&] { return host->count("AuthenticationRequest") == 1; }, first_connection_ms));

    // The pick, then the connection lost: the next one goes to the endpoint picked.
    ASSERT_TRUE(save_endpoint({other.url().toStdString(), "", {}}));
    // Dropping the clients makes the client reconnect, now to the other host picked by
    // save_endpoint.
    host->abort_clients();
    // Ten seconds allow for the reconnect delay.
    ASSERT_TRUE(wait_until([&] { return other.count("AuthenticationRequest") == 1; }, 10000));
    ASSERT_TRUE(save_endpoint({host->url().toStdString(), "", {}}));
    other.abort_clients();
    ASSERT_TRUE(wait_until([&] { return host->count("AuthenticationRequest") == 2; }, 10000));

    // The other host first got a token request, as the client held none for its URL, and then its
    // own token; the original host got its own token both times and never the other's.
    EXPECT_EQ(tokens_sent(other), (std::vector<std::string>{"(asked for one)", "others-token"}));
    EXPECT_EQ(tokens_sent(*host), (std::vector<std::string>{"streamers-token", "streamers-token"}));
    // The file keeps the current endpoint's token and URL at the top level, and each granted token
    // in tokens, keyed by URL.
    const ordered_json saved = ordered_json::parse(read_config().toStdString());
    EXPECT_EQ(saved["authenticationToken"], "streamers-token");
    EXPECT_EQ(saved["api_url"], host->url().toStdString());
    // Converted to nlohmann::json, whose objects sort their keys, so the order the tokens were
    // saved in does not matter.
    EXPECT_EQ(nlohmann::json(saved["tokens"]),
              (nlohmann::json{{other.url().toStdString(), "others-token"},
                              {host->url().toStdString(), "streamers-token"}}));
    shutdown_client(); // keep_in_sync tries no more once this connection ends
}

// A token longer than VTube Studio makes one is refused with one line: neither stored nor sent.
TEST_F(Client, ATokenLongerThanVTubeStudioGivesIsNeitherStoredNorSent) {
    // One byte over the limit; the expected line below says 65 bytes, so MAX_TOKEN_BYTES is 64
    // here.
    host->scene.token = std::string(MAX_TOKEN_BYTES + 1, 't');
    host->write_config(std::nullopt);
    // The file as written before the run, to show that the refused token changed nothing.
    const QByteArray written = read_config();
    capture_stderr();
    run_in_background();
    ASSERT_TRUE(
        wait_until([&] { return host->count("AuthenticationTokenRequest") == 1; }, first_connection_ms));
    host->close_clients(); // after the token's reply, which the client reads first
    // Waits for the client to end after the host closed, so everything it writes has been written.
    ASSERT_TRUE(wait_until([] { return client_phase() == ClientPhase::ended; }));
    const std::string err = stderr_text();
    // Exactly one such line, and no authentication follows.
    EXPECT_EQ(count_lines(err, "Refused the token that VTube Studio sent: it has 65 bytes"), 1u) << err;
    EXPECT_EQ(host->count("AuthenticationRequest"), 0u);
    EXPECT_EQ(read_config(), written);
}

// The host answers the load request and then announces the loaded model; the client refreshes
// again once it has re-read the model and its expression state.
TEST_F(Client, AModelSwitchRefreshesWithTheNewModel) {
    start("stored");
    ASSERT_TRUE(wait_until([&] { return road_done(); }));
    const size_t before = host->frames.size();

    host->scene.current_model_id = "b2";
    // current_model_id is changed first, so the CurrentModelRequest the event sets off is answered
    // with b2.
    host->send("ModelLoadResponse", {{"modelID", "b2"}});
    host->send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelName", "Beta"}, {"modelID", "b2"}});
    ASSERT_TRUE(wait_until([&] { return refreshes() == 2; }));

    // Only the frames sent after the start-up fetch; the cast turns the size into the iterator's
    // difference type.
    const std::vector<std::string> sent(host->frames.begin() + static_cast<long>(before), host->frames.end());
    // The hotkey request still carries the model ID known before the switch.
    EXPECT_EQ(sent,
              (std::vector<std::string>{
                  expected_request("CurrentModelRequest", "{}"),
                  expected_request("HotkeysInCurrentModelRequest", R"({"modelID": "a1"})"),
                  expected_request("ExpressionStateRequest", R"({"details": true, "expressionFile": ""})")}));
    // The second refresh recorded the new model's name.
    EXPECT_EQ(locked(refresh_names).back(), "Beta");
    EXPECT_EQ(locked(MODEL_ID), "b2");
    // No further refresh is pending after the switch.
    EXPECT_FALSE(locked(ui_refresh_needed));
}

// Each case sends a run of messages to a fresh client and counts refreshes. A refresh waits for an
// expression state that follows a hotkey list, a model list or a loaded event with modelLoaded
// true; an expression state alone, or after modelLoaded false, brings none. One expression state
// serves several changes: H, H, M, E gives one refresh, while H, E, H, E gives two.
TEST_F(Client, TheRefreshWaitsForTheNextExpressionState) {
    // H: a hotkey list, M: the model list, L1/L0: a model-loaded event true/false, E: expression state.
    struct Case {
        std::vector<std::string> messages;
        size_t refreshes;
    };
    const Case cases[] = {
        {{"E"}, 0},       {{"H", "H", "M", "E"}, 1}, {{"H", "E", "E"}, 1}, {{"L1", "E", "E"}, 1},
        {{"L0", "E"}, 0}, {{"H", "E", "H", "E"}, 2},
    };
    for (const auto& c : cases) {
        // Resets the client's globals, so each case starts with no refresh pending, and the hooks
        // set below replace those of the last case.
        init_client();
        size_t refresh_count = 0;
        std::string hooks; // E: expression hook, R: refresh; read only after the thread is joined
        refresh_ui = [&] {
            ++refresh_count;
            hooks += 'R';
        };
        update_expression_states = [&](const std::vector<ExpressionRecord>&) { hooks += 'E'; };
        host = std::make_unique<TestHost>();
        // The host answers nothing itself, so only the messages sent below reach the client.
        host->script = [](const ordered_json&) {};
        start("stored");
        size_t loads = 0;
        for (const auto& m : c.messages) {
            if (m == "H") {
                host->send("HotkeysInCurrentModelResponse",
                           {{"modelID", "a1"}, {"availableHotkeys", ordered_json::array()}});
            } else if (m == "M") {
                host->send("AvailableModelsResponse", {{"availableModels", ordered_json::array()}});
            } else if (m == "E") {
                host->send("ExpressionStateResponse", {{"expressions", ordered_json::array()}});
            } else {
                // Each loaded event with modelLoaded true makes the client ask for the expression
                // state once, which the wait below counts.
                loads += m == "L1";
                host->send("ModelLoadedEvent", {{"modelLoaded", m == "L1"}, {"modelID", "a1"}});
            }
        }
        // Everything before it has been handled once the event's expression request arrives.
        host->send("HotkeyTriggeredEvent", {{"hotkeyID", "x"}});
        // The triggered event adds one more expression request: for L1, E, E the wait is for 2.
        ASSERT_TRUE(wait_until([&] { return host->count("ExpressionStateRequest") == loads + 1; }));
        // Destroying the host closes the connection; the client's thread then ends and is joined
        // before hooks is read.
        host.reset();
        wait_for_client_end();
        EXPECT_EQ(refresh_count, c.refreshes) << testing::PrintToString(c.messages);
        // A refresh comes right after the expression hook of the same message.
        for (size_t i = 0; i < hooks.size(); ++i) {
            // Each R must directly follow an E.
            EXPECT_TRUE(hooks[i] == 'E' || (i > 0 && hooks[i - 1] == 'E')) << hooks;
        }
    }
}

// The host answers nothing, so the catalogue holds only what the test appends.
TEST_F(Client, TriggerHotkeyByNameSendsTheFirstMatchInCatalogueOrder) {
    host->script = [](const ordered_json&) {};
    start("stored");
    // Waits for the authentication frame before filling the catalogue by hand.
    ASSERT_TRUE(wait_until([&] { return host->frames.size() == 1; }));
    append_hotkeys({"a1",
                    {hotkey("Smile", "ToggleExpression"), hotkey("Wave", "TriggerAnimation", "", "first"),
                     hotkey("Wave", "TriggerAnimation", "", "later in a1")}});
    append_hotkeys({"b2", {hotkey("Wave", "TriggerAnimation", "", "second")}});

    capture_stderr();
    // Of the three hotkeys named Wave, the first appended, in a1, wins over the later one in a1
    // and the one in b2.
    trigger_hotkey_by_name("Wave");
    trigger_hotkey_by_name("wave"); // names match exactly
    // Only one trigger request goes out: the lowercase name finds nothing and writes a warning
    // instead.
    ASSERT_TRUE(wait_until([&] { return host->frames.size() == 2; }));
    EXPECT_EQ(host->frames[1],
              expected_request("HotkeyTriggerRequest", R"({"hotkeyID": "first"})", "TriggerHotkey"));
    EXPECT_EQ(stderr_text(), "Hotkey with name 'wave' not found.\n");
}

TEST_F(Client, AnUnreachableEndpointEndsTheClientAndLaterSendsAreDropped) {
    // A port that was free a moment ago: port 0 lets the system pick one, and closing the server
    // leaves nothing listening there when the client connects.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    QFile file(QString::fromUtf8(CONFIG_FILE));
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral(R"({"api_url": "ws://127.0.0.1:%1"})").arg(port).toUtf8());
    file.close();

    run_in_background();
    // The refused connection ends the client without any frame exchanged.
    ASSERT_TRUE(wait_until([] { return client_phase() == ClientPhase::ended; }, first_connection_ms));
    capture_stderr();
    // Once the client has ended, each send returns false and writes one line naming the request.
    EXPECT_FALSE(request_model_load("a1"));
    EXPECT_FALSE(trigger_hotkey("id"));
    EXPECT_EQ(stderr_text(), "Cannot send ModelLoadRequest: the connection is not open\n"
                             "Cannot send HotkeyTriggerRequest: the connection is not open\n");
}

// A JSON array is valid JSON but not an object, so loading fails and the client ends without
// connecting.
TEST_F(Client, AConfigurationFileThatCannotBeReadMeansNoConnection) {
    QFile file(QString::fromUtf8(CONFIG_FILE));
    file.open(QIODevice::WriteOnly);
    file.write("[\"" + host->url().toUtf8() + "\"]");
    file.close();
    capture_stderr();
    run_in_background();
    ASSERT_TRUE(wait_until([] { return client_phase() == ClientPhase::ended; }));
    EXPECT_EQ(stderr_text(), "Cannot load plugin_config.json: it is not a JSON object\n");
    // Gives a late connection attempt time to reach the host before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(host->connections, 0);
}

// The state read during the run survives the close: the model name and the three catalogue entries
// stay, while sends are refused.
TEST_F(Client, TheHostClosingMidRunEndsTheClientAndKeepsItsState) {
    start("stored");
    ASSERT_TRUE(wait_until([&] { return road_done(); }));
    host->close_clients();
    ASSERT_TRUE(wait_until([] { return client_phase() == ClientPhase::ended; }));
    capture_stderr();
    EXPECT_FALSE(trigger_hotkey("id-Smile"));
    EXPECT_EQ(stderr_text(), "Cannot send HotkeyTriggerRequest: the connection is not open\n");
    EXPECT_EQ(locked(MODEL_NAME), "Alpha");
    EXPECT_EQ(locked(HOTKEYS_VAR).size(), 3u);
}

// Each case sends a bad message between a good animation event and a CurrentModelResponse with a
// new name. Messages are handled in order, so seeing that name means the bad one was handled; the
// client must log exactly one line for it and stay open.
TEST_F(Client, MalformedMessagesLogOneErrorAndTheNextMessageIsHandled) {
    struct Case {
        std::string text;
        std::string error; // a part of the one error line
    };
    // 100 nested arrays, past the depth limit of 64.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // A message nested `levels` deep in all, its object and `data` included.
    const auto nested = [](int levels) {
        return R"({"messageType": "CurrentModelResponse", "data": {"modelName": "X", "x": )" +
               std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}}";
    };
    // Error texts are searched as substrings, so a case may give only part of the line.
    std::vector<Case> cases = {
        {"not json", "not JSON"},
        {"{\"messageType\": \"CurrentModelResponse\", ", "not JSON"},
        {"[1, 2]", "not a JSON object"},
        {"{}", "'messageType' is missing"},
        {R"({"messageType": 7, "data": {}})", "'messageType' is missing or not a string"},
        {R"({"messageType": "CurrentModelResponse"})", "CurrentModelResponse: 'data' is missing"},
        {R"({"messageType": "CurrentModelResponse", "data": []})",
         "CurrentModelResponse: 'data' is not an object"},
        {R"({"messageType": "CurrentModelResponse", "data": {"modelName": "X"}})",
         "CurrentModelResponse: 'data.modelID' is missing"},
        {R"({"messageType": "CurrentModelResponse", "data": {"modelName": 1, "modelID": "x"}})",
         "'data.modelName' is not a string"},
        {R"({"messageType": "AvailableModelsResponse", "data": {"availableModels": {}}})",
         "'data.availableModels' is not a list"},
        {R"({"messageType": "AvailableModelsResponse", "data": {"availableModels": [{"modelName": "A"}]}})",
         "'data.availableModels[0].modelID' is missing"},
        {R"({"messageType": "HotkeysInCurrentModelResponse", "data": {"modelID": "m", "availableHotkeys": [1]}})",
         "'data.availableHotkeys[0].' is not an object"},
        {R"({"messageType": "ExpressionStateResponse", "data": {"expressions": [{"usedInHotkeys": []}]}})",
         "'data.expressions[0].active' is missing"},
        {R"({"messageType": "ExpressionStateResponse", "data": {"expressions": [{"active": true, "usedInHotkeys": [{"id": "x"}]}]}})",
         "'data.expressions[0].usedInHotkeys[0].name' is missing"},
        {R"({"messageType": "ModelAnimationEvent", "data": {"animationEventType": "Start", "animationName": "a", "animationLength": 1}})",
         "ModelAnimationEvent: 'data.isIdleAnimation' is missing"},
        {R"({"messageType": "ModelAnimationEvent", "data": {"animationEventType": "Start", "animationName": "a", "animationLength": "1", "isIdleAnimation": false}})",
         "'data.animationLength' is not a number"},
        {R"({"messageType": "AuthenticationResponse", "data": {"authenticated": "yes"}})",
         "'data.authenticated' is not a boolean"},
        {R"({"messageType": "ModelLoadedEvent", "data": {}})", "'data.modelLoaded' is missing"},
        {R"({"messageType": "APIError", "data": {"errorID": 8}})", "APIError: 'data.message' is missing"},
        {deep, "nested deeper than 64"},
        // 64 levels are read, 65 are not; a quote escaped inside a text does not end it.
        {nested(64), "CurrentModelResponse: 'data.modelID' is missing"},
        {nested(65), "nested deeper than 64"},
        {R"({"messageType": "CurrentModelResponse", "data": {"modelName": "\")" + std::string(100, '[') +
             "\"}}",
         "CurrentModelResponse: 'data.modelID' is missing"},
        // Of an inactive expression nothing beyond `active` is required.
        {R"({"messageType": "ExpressionStateResponse", "data": {"expressions": [{"active": false},
            {"active": false, "usedInHotkeys": [{"id": 1}, 2]}, {"usedInHotkeys": []}]}})",
         "'data.expressions[2].active' is missing"},
    };
    // Every kind that reads `data` refuses a message without it.
    for (const char* kind :
         {"AuthenticationTokenResponse", "AuthenticationResponse", "AvailableModelsResponse",
          "CurrentModelResponse", "HotkeysInCurrentModelResponse", "ExpressionStateResponse",
          "ModelAnimationEvent", "ModelLoadedEvent", "APIError"}) {
        // For each of these kinds, a message with only messageType must fail on data.
        cases.push_back({R"({"messageType": ")" + std::string(kind) + R"("})",
                         std::string(kind) + ": 'data' is missing"});
    }
    // No answers from the host, so nothing but the test's messages changes MODEL_NAME.
    host->script = [](const ordered_json&) {};
    start("stored");
    int round = 0;
    for (const auto& c : cases) {
        // A good animation event first, so that a bad one is seen to empty the animation state.
        host->send("ModelAnimationEvent", {{"animationEventType", "Start"},
                                           {"animationName", "x"},
                                           {"animationLength", 1},
                                           {"isIdleAnimation", false}});
        // The good event must land first, so that an empty ANIMATION_STATE afterwards shows the
        // bad event cleared it.
        ASSERT_TRUE(wait_until([&] { return locked(ANIMATION_STATE).size() == 1; }));
        capture_stderr();
        host->send_text(QString::fromStdString(c.text));
        const std::string name = "model " + std::to_string(++round);
        host->send("CurrentModelResponse", {{"modelName", name}, {"modelID", "id"}});
        // A unique name per round, so the wait cannot pass on a name left from an earlier case.
        ASSERT_TRUE(wait_until([&] { return locked(MODEL_NAME) == name; })) << c.text;
        const std::string err = stderr_text();
        // Exactly one line per bad message, whatever the fault in it.
        EXPECT_EQ(count_lines(err, "\n"), 1u) << c.text << "\n" << err;
        EXPECT_NE(err.find(c.error), std::string::npos) << c.text << "\n" << err;
        if (c.text.find("ModelAnimationEvent") != std::string::npos) {
            // A bad animation event leaves no earlier animation behind.
            EXPECT_TRUE(locked(ANIMATION_STATE).empty()) << c.text;
        }
    }
    // No bad message closed the connection.
    EXPECT_EQ(client_phase(), ClientPhase::open);
}

// Checks that host text is quoted on a single line: control and line-breaking characters become
// escapes, so host text cannot start a new log line, and long text is cut.
TEST_F(Client, HostTextInErrorLinesIsEscapedAndCut) {
    const auto api_error = [](const std::string& message) {
        // Builds an APIError frame around the given message.
        return ordered_json{{"messageType", "APIError"}, {"data", {{"errorID", 8}, {"message", message}}}}
            .dump();
    };
    struct Case {
        std::string frame;
        std::string line; // the one line written, or with `whole` false its beginning
        bool whole = true;
    };
    // Five million bytes, enough to push both the quoted message and the parse error past their
    // limits.
    const std::string huge(5'000'000, 'm');
    // Newline, carriage return, escape, bell, U+009B and U+202E all appear as backslash escapes;
    // the huge message keeps its first 256 bytes, followed by its full size.
    const Case cases[] = {
        {api_error("Denied\n2026-01-01 00:00:00,000 - ERROR - forged"),
         "API Error: Denied\\n2026-01-01 00:00:00,000 - ERROR - forged\n"},
        {api_error("\x1b]0;owned\x07\x1b[2J\u009b"), "API Error: \\x1b]0;owned\\x07\\x1b[2J\\u009b\n"},
        {ordered_json{{"messageType", "AuthenticationResponse"},
                      {"data", {{"authenticated", false}, {"reason", "no\rway\u202e"}}}}
             .dump(),
         "Authentication failed: no\\rway\\u202e\n"},
        {api_error(huge), "API Error: " + std::string(256, 'm') + "... (5000000 bytes)\n"},
        // A frame that is not JSON: the library's account, without the text it last read.
        {"\"" + huge,
         "Ignored a message that is not JSON: [json.exception.parse_error.101] parse error at line 1, "
         "column 5000002: ",
         false},
    };
    host->script = [](const ordered_json&) {};
    start("stored");
    int round = 0;
    for (const auto& c : cases) {
        capture_stderr();
        host->send_text(QString::fromStdString(c.frame));
        const std::string name = "model " + std::to_string(++round);
        host->send("CurrentModelResponse", {{"modelName", name}, {"modelID", "id"}});
        // Generous: a 5 MB frame under a sanitizer on a busy machine takes seconds.
        ASSERT_TRUE(wait_until([&] { return locked(MODEL_NAME) == name; }, 30000));
        const std::string err = stderr_text();
        if (c.whole) {
            EXPECT_EQ(err, c.line) << c.frame.substr(0, 80);
        } else {
            // rfind from position 0 tests that the line starts with the expected prefix.
            EXPECT_EQ(err.rfind(c.line, 0), 0u) << err.substr(0, 400);
            EXPECT_EQ(count_lines(err, "\n"), 1u);
            // Whatever follows the prefix stays shorter than MAX_QUOTED_TEXT.
            EXPECT_LT(err.size(), c.line.size() + MAX_QUOTED_TEXT) << err.substr(0, 400);
            // The frame is a quote and then 5,000,000 m's, 5,000,001 bytes in all, so the parser
            // fails at column 5,000,002, one past the end; no run of the frame's m's may appear in
            // the line.
            EXPECT_EQ(err.find("mmm"), std::string::npos) << err.substr(0, 400);
        }
    }
}

// With the default hooks left in place, expression and animation messages fill EXPRESSION_STATE
// and ANIMATION_STATE.
TEST_F(Client, DefaultHooksKeepExpressionAndAnimationState) {
    host->script = [](const ordered_json&) {};
    start("stored");
    host->send("ExpressionStateResponse",
               {{"expressions",
                 {{{"active", true},
                   {"usedInHotkeys", {{{"name", "Smile"}, {"id", "1"}}, {{"name", "Grin"}, {"id", "2"}}}}},
                  {{"active", false}, {"usedInHotkeys", {{{"name", "Sad"}}}}}}}});
    host->send("ModelAnimationEvent", {{"animationEventType", "End"},
                                       {"animationName", "Wave.motion3.json"},
                                       {"animationLength", 1.5},
                                       {"isIdleAnimation", true},
                                       {"modelID", "m"}});
    ASSERT_TRUE(wait_until([&] { return locked(ANIMATION_STATE).size() == 1; }));
    // One pair per usedInHotkeys entry: the active expression with two hotkeys gives Smile and
    // Grin, both active, and the inactive one gives Sad, so three in all.
    const auto pairs = locked(EXPRESSION_STATE);
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].name, "Smile");
    EXPECT_TRUE(pairs[1].active);
    EXPECT_EQ(pairs[2].name, "Sad");
    EXPECT_FALSE(pairs[2].active);
    // The animation entry keeps the event's name, type, length and idle flag.
    const auto animation = locked(ANIMATION_STATE)[0];
    EXPECT_EQ(animation.name, "Wave.motion3.json");
    EXPECT_EQ(animation.eventType, "End");
    EXPECT_EQ(animation.animationLength, 1.5);
    EXPECT_TRUE(animation.isIdleAnimation);
}

// Runs the client with logging on in a temporary working directory, where the relative
// plugin_config.json is written and read, then checks that every line has the timestamped format
// and that the granted token is masked.
TEST(ClientLogging, LinesHaveTheFormatAndNeverShowTheToken) {
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    // Restored at the end, so that later tests find their files where they expect them.
    QDir::setCurrent(dir.path());
    LOGGING_ENABLED = true;
    init_client();
    {
        // The host lives only in this block; its end closes the connection, so the client ends and
        // its thread can be joined.
        TestHost host;
        host.scene.models = {{"Alpha", "a1"}};
        host.scene.current_model_id = "a1";
        host.scene.token = "s3cr3t-t0ken";
        host.write_config(std::nullopt);
        testing::internal::CaptureStderr();
        run_in_background();
        // Waits for the hotkey catalogue of the one-model scene before triggering a name that does
        // not exist.
        ASSERT_TRUE(wait_until([&] { return locked(HOTKEYS_VAR).size() == 2; }));
        trigger_hotkey_by_name("missing");
    }
    wait_for_client_end();
    // Read after the client thread has ended, so no line is still being written.
    const std::string err = testing::internal::GetCapturedStderr();
    LOGGING_ENABLED = false;
    QDir::setCurrent(previous);

    EXPECT_EQ(err.find("s3cr3t-t0ken"), std::string::npos);
    // A date, a time with milliseconds after a comma, then INFO, WARNING or ERROR, then the
    // message.
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - (INFO|WARNING|ERROR) - .+)");
    std::istringstream lines(err);
    for (std::string l; std::getline(lines, l);) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
    }
    // The token shows only as eight asterisks in the logged request, and each step of the start-up
    // fetch logs its own line.
    for (const char* expected :
         {" - INFO - WebSocket client running in background thread.\n",
          " - INFO - Loaded configuration from plugin_config.json\n",
          " - INFO - WebSocket connection opened\n",
          " - INFO - AuthenticationTokenRequest has been requested!\n",
          "\"authenticationToken\": \"********\"", " - INFO - Saved configuration to plugin_config.json\n",
          " - INFO - Authentication successful!\n", " - INFO - HotkeyTriggeredEvent has been subscribed!\n",
          " - INFO - ModelLoadedEvent has been subscribed!\n",
          " - INFO - ExpressionStateRequest has been requested!\n",
          " - INFO - Received message: {\"apiName\": \"VTubeStudioPublicAPI\"",
          " - WARNING - Hotkey with name 'missing' not found.\n"}) {
        EXPECT_NE(err.find(expected), std::string::npos) << expected;
    }
}

// Calls on_message directly, with no connection, to check how a received message is logged: as it
// arrived, with line breaks escaped and long text cut, while the message is still read in full.
TEST(ClientLogging, TheReceivedLineShowsTheTextAsSentEscapedAndCut) {
    LOGGING_ENABLED = true;
    // Fresh globals, so MODEL_NAME reflects only the two messages below.
    init_client();
    // Members in the host's order, not in name order; line breaks between them.
    const std::string text = "{\n  \"zz\": 1,\n  \"messageType\": \"CurrentModelResponse\",\n"
                             "  \"data\": {\"modelName\": \"A\", \"modelID\": \"a\"}\n}";
    // One object of 100,000 members, with the two that are read at its end.
    std::string big = R"({"messageType": "CurrentModelResponse", "data": {)";
    for (int i = 0; i < 100'000; ++i) {
        // Names count down, so the logged text must keep the sent order rather than a sorted one.
        big += "\"m" + std::to_string(99'999 - i) + "\": " + std::to_string(i) + ", ";
    }
    big += R"("modelName": "B", "modelID": "b"}})";

    testing::internal::CaptureStderr();
    on_message(nullptr, text);
    const std::string first = testing::internal::GetCapturedStderr();
    const std::string first_model = locked(MODEL_NAME);
    testing::internal::CaptureStderr();
    on_message(nullptr, big);
    const std::string second = testing::internal::GetCapturedStderr();
    LOGGING_ENABLED = false;

    // Compared from the level onward, skipping the timestamp.
    EXPECT_EQ(first.substr(first.find(" - INFO - ")),
              " - INFO - Received message: {\\n  \"zz\": 1,\\n  \"messageType\": \"CurrentModelResponse\",\\n"
              "  \"data\": {\"modelName\": \"A\", \"modelID\": \"a\"}\\n}\n");
    EXPECT_EQ(first_model, "A");
    // Only the first MAX_LOGGED_MESSAGE bytes are logged, followed by the total size.
    EXPECT_EQ(second.substr(second.find(" - INFO - ")),
              " - INFO - Received message: " + big.substr(0, MAX_LOGGED_MESSAGE) + "... (" +
                  std::to_string(big.size()) + " bytes)\n");
    // The two members at the end of the big message are still read.
    EXPECT_EQ(locked(MODEL_NAME), "B");
    EXPECT_EQ(locked(MODEL_ID), "b");
}

// The lock order (SEND_MUTEX before STATE_MUTEX, no hook run under STATE_MUTEX) is checked in
// debug builds, which the sanitizer builds are: the whole suite runs under the check there.
TEST(LockOrder, SendingOrRunningAHookUnderTheStateLockEndsTheProcessInDebugBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "release builds do not check the lock order";
#else
    // The threadsafe style starts a fresh process for each death test, which suits a program with
    // other threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Sending while STATE_MUTEX is held breaks the lock order, so the process ends with this
    // message.
    EXPECT_DEATH(
        {
            StateLock lock;
            send_message("HotkeyTriggerRequest", [] { return ordered_json::object(); });
        },
        "Lock order broken: STATE_MUTEX is held while taking SEND_MUTEX");
    // Calling a hook under STATE_MUTEX ends the process too.
    EXPECT_DEATH(
        {
            StateLock lock;
            hook_of(refresh_ui)();
        },
        "Lock order broken: STATE_MUTEX is held while taking a hook");
    // Released, the same calls go on: a send on no connection is refused with its line.
    { StateLock lock; }
    // No client is connected in this test, so the send is refused with its line instead of sent.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(send_message("HotkeyTriggerRequest", [] { return ordered_json::object(); }));
    // With the lock free, the hook runs without ending the process.
    hook_of(refresh_ui)();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot send HotkeyTriggerRequest"),
              std::string::npos);
#endif
}

// The WebSocket library's tracing is switched off before the network thread starts, by a filter
// chained to Qt's: a category made afterwards, on any thread, still gets Qt's defaults.
TEST_F(Client, CategoriesMadeAfterTheStartKeepQtsDefaultsAndTheLibrarysTracingIsOff) {
    // Categories are made only after the client has started, so they see the filter already in
    // place.
    start("stored");
    ASSERT_TRUE(wait_until([&] { return road_done(); }));
    const QLoggingCategory qt_category("qt.quorvex.later");
    EXPECT_FALSE(qt_category.isDebugEnabled()); // Qt's own categories: no debug lines by default
    EXPECT_TRUE(qt_category.isWarningEnabled());
    const QLoggingCategory ours("quorvex.later");
    // A category outside qt. has debug lines on by default.
    EXPECT_TRUE(ours.isDebugEnabled());
    bool made_elsewhere_debug = true;
    // Made on another thread, a qt. category still starts with debug off.
    std::thread([&] {
        made_elsewhere_debug = QLoggingCategory("qt.quorvex.elsewhere").isDebugEnabled();
    }).join();
    EXPECT_FALSE(made_elsewhere_debug);
    // The WebSocket library's categories are silenced: neither warnings nor critical lines are
    // enabled.
    const QLoggingCategory library("qt.websockets.later");
    EXPECT_FALSE(library.isWarningEnabled());
    EXPECT_FALSE(library.isCriticalEnabled());
}

// The dispatcher runs on the network thread only; debug builds (the sanitizer builds) check it.
TEST_F(Client, TheDispatcherCalledFromAnotherThreadEndsTheProcessInDebugBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "release builds do not check threads";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The client must be open, so that the network thread exists.
    start("stored");
    ASSERT_TRUE(wait_until([&] { return client_phase() == ClientPhase::open; }));
    // Called from the test thread, the dispatcher's thread check ends the process.
    EXPECT_DEATH(on_message(nullptr, "{}"), "Wrong thread: on_message runs on the network thread only");
#endif
}
