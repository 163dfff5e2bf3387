// The keep_in_sync and logging settings: the configuration file keeps what it holds, and with
// keep_in_sync on the client reconnects, reports its status and follows the host.
#include "client_fixture.h"
#include "keep_in_sync.h"
#include "log.h"
#include "messages.h"

#include <QFile>
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

using namespace test_support;
using namespace ws_server;
using nlohmann::ordered_json;

namespace {

QByteArray file_bytes() {
    QFile file(QString::fromUtf8(CONFIG_FILE));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

void write_config_text(const std::string& text) {
    QFile file(QString::fromUtf8(CONFIG_FILE));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QByteArray::fromStdString(text));
}

} // namespace

using SettingsFile = ClientFixture;

TEST_F(SettingsFile, ASaveKeepsTheOtherMembersInTheirOrderOnlyWhenASettingIsOn) {
    struct Case {
        const char* file;
        const char* saved;
    };
    const Case cases[] = {
        // The two members only: written exactly as without the settings.
        {R"({"api_url": "ws://h:1", "authenticationToken": "t"})",
         "{\n    \"authenticationToken\": \"new\",\n    \"api_url\": \"ws://h:1\"\n}"},
        // No setting on: the other members go, as they always have.
        {R"({"keep_in_sync": false, "note": "x", "api_url": "ws://h:1"})",
         "{\n    \"authenticationToken\": \"new\",\n    \"api_url\": \"ws://h:1\"\n}"},
        // A setting on: every other member, in file order, with its value.
        {R"({"zeta": [1, {"b": 2, "a": "é"}], "keep_in_sync": true, "api_url": "ws://h:1", "alpha": null})",
         "{\n    \"authenticationToken\": \"new\",\n    \"api_url\": \"ws://h:1\",\n    \"zeta\": "
         "[1,{\"b\":2,\"a\":\"é\"}],"
         "\n    \"keep_in_sync\": true,\n    \"alpha\": null\n}"},
        {R"({"logging": true, "authenticationToken": "t", "keep_in_sync": false})",
         "{\n    \"authenticationToken\": \"new\",\n    \"api_url\": \"ws://127.0.0.1:8001\",\n    "
         "\"logging\": true,"
         "\n    \"keep_in_sync\": false\n}"},
    };
    for (const auto& c : cases) {
        init_client();
        write_config_text(c.file);
        capture_stderr();
        ASSERT_TRUE(load_config()) << c.file;
        AUTH_TOKEN = "new";
        ASSERT_TRUE(save_config()) << c.file;
        stderr_text();
        EXPECT_EQ(file_bytes().toStdString(), c.saved) << c.file;
        // What was saved reads back as the same settings.
        const bool keep = current_settings().keep_in_sync;
        ASSERT_TRUE(load_config());
        EXPECT_EQ(current_settings().keep_in_sync, keep) << c.file;
    }
}

TEST_F(SettingsFile, LoggingTrueSwitchesTheInfoLinesOn) {
    write_config_text(R"({"logging": true})");
    capture_stderr();
    ASSERT_TRUE(load_config());
    const std::string err = stderr_text();
    EXPECT_TRUE(info_enabled());
    EXPECT_NE(err.find(" - INFO - Loaded configuration from plugin_config.json"), std::string::npos) << err;
}

// The client with keep_in_sync on, against the test host.
class Sync : public ClientFixture {
  protected:
    void SetUp() override {
        ClientFixture::SetUp();
        host->scene.models = {{"Alpha", "a1"}, {"Beta", "b2"}};
        host->scene.current_model_id = "a1";
        host->scene.hotkeys["a1"] = {hotkey("Smile", "ToggleExpression", "Smile.exp3.json")};
        host->scene.hotkeys["b2"] = {hotkey("Wave", "TriggerAnimation", "Wave.motion3.json")};
        refresh_ui = [this] {
            std::lock_guard lock(STATE_MUTEX);
            ++refreshes;
            refreshed_model = MODEL_NAME;
        };
        sync_status_changed = [this](const SyncStatus& status) {
            std::lock_guard lock(STATE_MUTEX);
            statuses.push_back(status);
        };
    }
    void TearDown() override {
        shutdown_client(); // the loop tries no more once this connection ends
        ClientFixture::TearDown();
    }

    void start(const std::optional<std::string>& token) {
        ordered_json config = ordered_json::object();
        if (token) {
            config["authenticationToken"] = *token;
        }
        config["api_url"] = host->url().toStdString();
        config["keep_in_sync"] = true;
        write_config_text(config.dump());
        run_in_background();
        ASSERT_TRUE(wait_until([&] { return host->connections > 0; }, first_connection_ms));
    }

    SyncState last_state() {
        std::lock_guard lock(STATE_MUTEX);
        return statuses.empty() ? SyncState::connecting : statuses.back().state;
    }
    bool settled() {
        std::lock_guard lock(STATE_MUTEX);
        return HOTKEYS_VAR.size() == 2 && refreshes > 0 && MODEL_NAME == "Alpha";
    }
    size_t catalogue_size() { return locked(HOTKEYS_VAR).size(); }

    int refreshes = 0;                          // under STATE_MUTEX
    std::optional<std::string> refreshed_model; // the model at the last refresh; under STATE_MUTEX
    std::vector<SyncStatus> statuses;           // under STATE_MUTEX
};

TEST_F(Sync, AStartFetchesTheCurrentModelsHotkeysWithoutAModelIdAndFollowsConfigChanges) {
    start(std::nullopt);
    ASSERT_TRUE(wait_until([&] { return settled() && last_state() == SyncState::connected; }));
    const auto types = host->types();
    EXPECT_EQ(std::count(types.begin(), types.end(), "EventSubscriptionRequest"), 4);
    bool config_subscribed = false;
    for (size_t i = 0; i < host->frames.size(); ++i) {
        const auto request = host->request(i);
        if (request["messageType"] == "EventSubscriptionRequest" &&
            request["data"]["eventName"] == "ModelConfigChangedEvent") {
            config_subscribed = true;
        }
        if (request["messageType"] == "HotkeysInCurrentModelRequest" && i < 9) {
            EXPECT_EQ(request["data"], ordered_json::object()) << host->frames[i]; // "the current model"
        }
        if (request["messageType"] == "AuthenticationTokenRequest") {
            EXPECT_EQ(request["requestID"], "QuorvexAccessRequest");
        }
    }
    EXPECT_TRUE(config_subscribed);

    // The host's user edits Alpha's hotkeys: its list is replaced, not appended to.
    host->scene.hotkeys["a1"] = {hotkey("Smile", "ToggleExpression", "Smile.exp3.json"),
                                 hotkey("Nod", "TriggerAnimation")};
    // (A refresh owed to the start may still come first: the test waits for Alpha's list to change.)
    const auto alpha_hotkeys = [] {
        std::lock_guard lock(STATE_MUTEX);
        const auto alpha =
            std::find_if(HOTKEYS_VAR.begin(), HOTKEYS_VAR.end(), [](auto& e) { return e.modelID == "a1"; });
        return alpha == HOTKEYS_VAR.end() ? size_t{0} : alpha->availableHotkeys.size();
    };
    host->send("ModelConfigChangedEvent",
               {{"modelID", "a1"}, {"modelName", "Alpha"}, {"hotkeyConfigChanged", true}});
    ASSERT_TRUE(wait_until([&] { return alpha_hotkeys() != 1; }));
    EXPECT_EQ(alpha_hotkeys(), 2u);
    EXPECT_EQ(catalogue_size(), 2u);
}

TEST_F(Sync, ALostConnectionIsMadeAgainWithTheStoredTokenFromAnEmptyState) {
    start("stored");
    ASSERT_TRUE(wait_until([&] { return settled(); }));
    const size_t first_frames = host->frames.size();
    host->abort_clients();
    ASSERT_TRUE(wait_until([&] { return last_state() == SyncState::unreachable; }));
    {
        std::lock_guard lock(STATE_MUTEX);
        EXPECT_EQ(statuses.back().seconds_to_retry, 1);
    }
    ASSERT_TRUE(wait_until(
        [&] { return host->connections == 2 && last_state() == SyncState::connected && settled(); }));
    EXPECT_EQ(host->count("AuthenticationTokenRequest"), 0u);
    EXPECT_EQ(host->types().at(first_frames), "AuthenticationRequest");
    EXPECT_EQ(catalogue_size(), 2u); // nothing of the old connection kept
}

// The waits before trying again, as told second by second: 1 s after a lost connection, then 2 s,
// 4 s and 5 s while the host refuses; a connection that opened starts them again at 1 s, so each
// connection lost after one waits 1 s.
TEST_F(Sync, TheWaitsGrowWhileTriesFailAndStartAgainAfterAConnection) {
    start("stored");
    ASSERT_TRUE(wait_until([&] { return settled(); }));
    size_t seen = 0;
    // The seconds told while waiting for the next try, up to its start.
    const auto next_wait = [&] {
        std::vector<int> told;
        wait_until(
            [&] {
                std::lock_guard lock(STATE_MUTEX);
                for (; seen < statuses.size(); ++seen) {
                    if (statuses[seen].state == SyncState::unreachable) {
                        told.push_back(statuses[seen].seconds_to_retry);
                    } else if (statuses[seen].state == SyncState::connecting && !told.empty()) {
                        return true;
                    }
                }
                return false;
            },
            10000);
        return told;
    };
    const auto countdown = [](int from) {
        std::vector<int> seconds;
        for (int left = from; left > 0; --left) {
            seconds.push_back(left);
        }
        return seconds;
    };
    capture_stderr(); // a line for each connection lost or refused
    for (int lost = 1; lost <= 2; ++lost) {
        host->abort_clients();
        EXPECT_EQ(next_wait(), countdown(1)) << "after the connection lost " << lost << " time(s)";
        ASSERT_TRUE(wait_until([&] { return host->connections == lost + 1; }));
    }
    host->refuse_handshakes = 3;
    host->abort_clients();
    for (const int wait : {1, 2, 4, 5}) {
        EXPECT_EQ(next_wait(), countdown(wait));
    }
    ASSERT_TRUE(wait_until([&] { return host->connections == 4; }));
    host->abort_clients();
    EXPECT_EQ(next_wait(), countdown(1)) << "after a connection that came after refused tries";
    ASSERT_TRUE(wait_until([&] { return host->connections == 5; }));
    stderr_text();
}

TEST_F(Sync, ModelEventsFollowTheHost) {
    start("stored");
    ASSERT_TRUE(wait_until([&] { return settled(); }));
    // A model added in the host, then loaded: the list is fetched again, with its hotkeys.
    host->scene.models.push_back({"Gamma", "c3"});
    host->scene.hotkeys["c3"] = {hotkey("Jump", "TriggerAnimation")};
    host->scene.current_model_id = "c3";
    const size_t lists = host->count("AvailableModelsRequest");
    host->send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelName", "Gamma"}, {"modelID", "c3"}});
    ASSERT_TRUE(wait_until([&] { return locked(MODEL_NAME) == "Gamma" && catalogue_size() == 3; }));
    EXPECT_GE(host->count("AvailableModelsRequest"), lists + 1); // the list is also asked for every 10 s
    EXPECT_EQ(locked(MODEL_LIST_VAR).size(), 3u);

    // A switch to a known model asks for that model's hotkeys, not the previous one's.
    host->scene.current_model_id = "b2";
    host->send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelName", "Beta"}, {"modelID", "b2"}});
    ASSERT_TRUE(wait_until([&] { return locked(MODEL_NAME) == "Beta"; }));
    const auto last_hotkeys = [&] {
        for (size_t i = host->frames.size(); i-- > 0;) {
            if (host->types()[i] == "HotkeysInCurrentModelRequest") {
                return host->request(i)["data"];
            }
        }
        return ordered_json();
    };
    ASSERT_TRUE(wait_until([&] { return last_hotkeys() == ordered_json{{"modelID", "b2"}}; }));

    // An unload of another model changes nothing. Events are handled in the order sent, so once the
    // hotkey edit after it has been asked about, the unload has been handled.
    const size_t hotkey_requests = host->count("HotkeysInCurrentModelRequest");
    host->send("ModelLoadedEvent", {{"modelLoaded", false}, {"modelName", "Alpha"}, {"modelID", "a1"}});
    host->send("ModelConfigChangedEvent",
               {{"modelID", "b2"}, {"modelName", "Beta"}, {"hotkeyConfigChanged", true}});
    ASSERT_TRUE(wait_until([&] { return host->count("HotkeysInCurrentModelRequest") > hotkey_requests; }));
    EXPECT_EQ(locked(MODEL_NAME), "Beta");
    EXPECT_EQ(locked(MODEL_ID), "b2");

    // An unload of the current one empties the model, and the window is refreshed for it (a refresh
    // owed to the requests before may come first).
    host->send("ModelLoadedEvent", {{"modelLoaded", false}, {"modelName", "Beta"}, {"modelID", "b2"}});
    ASSERT_TRUE(wait_until([&] { return locked(refreshed_model) == std::optional<std::string>(""); }));
    EXPECT_EQ(locked(MODEL_ID), "");
}

TEST_F(Sync, ARevokedTokenAsksOnceAndARefusalWaitsForTheUser) {
    start("stored");
    ASSERT_TRUE(wait_until([&] { return settled(); }));
    bool deny = true;
    host->script = [&](const ordered_json& request) {
        const std::string type = request.value("messageType", "");
        if (type == "AuthenticationTokenRequest" && deny) {
            ordered_json error = {{"errorID", 50},
                                  {"message", "User has denied API access for your plugin."}};
            ordered_json message = {{"apiName", "VTubeStudioPublicAPI"},
                                    {"apiVersion", "1.0"},
                                    {"requestID", request.value("requestID", "")},
                                    {"messageType", "APIError"},
                                    {"data", error}};
            host->send_text(QString::fromStdString(message.dump()));
        } else {
            host->answer_from_scene(request);
        }
    };
    // Three requests after the revocation, each refused with 50: one token request only.
    capture_stderr();
    for (int i = 0; i < 3; ++i) {
        host->send("APIError", {{"errorID", 50}, {"message", "Plugin permissions were revoked."}});
    }
    // The errors came before the refusal, so the count is final once it is seen.
    ASSERT_TRUE(wait_until([&] { return last_state() == SyncState::refused; }));
    EXPECT_EQ(host->count("AuthenticationTokenRequest"), 1u);
    stderr_text();

    // The user clicks "ask again", and allows it this time.
    deny = false;
    ask_for_access_again();
    ask_for_access_again(); // a second click while asking asks nothing more
    ASSERT_TRUE(wait_until([&] { return last_state() == SyncState::connected; }));
    EXPECT_EQ(host->count("AuthenticationTokenRequest"), 2u);
    EXPECT_EQ(locked(AUTH_TOKEN), "granted-token");
}

// The host's events of keep_in_sync against a host whose answers carry the requestID of their
// request: a hotkey not of this panel ran and turned an expression on; Alpha's hotkeys edited.
class SyncEvents : public Sync {
  protected:
    void SetUp() override {
        Sync::SetUp();
        host->echo_ids = true;
        update_expression_states = [this](const std::vector<ExpressionRecord>& expressions) {
            std::lock_guard lock(STATE_MUTEX);
            smiles = !expressions.empty() && expressions[0].active;
        };
        refresh_ui = [this] {
            const size_t alpha = alpha_hotkeys();
            std::lock_guard lock(STATE_MUTEX);
            ++refreshes;
            refreshed_alpha.push_back(alpha);
        };
    }
    size_t alpha_hotkeys() {
        std::lock_guard lock(STATE_MUTEX);
        for (const auto& entry : HOTKEYS_VAR) {
            if (entry.modelID == "a1") {
                return entry.availableHotkeys.size();
            }
        }
        return 0;
    }
    std::vector<HostChange> changes() {
        return {expression_turned_on(*host, [this] { return locked(smiles); }),
                {"ModelConfigChangedEvent",
                 {{"modelID", "a1"}, {"modelName", "Alpha"}, {"hotkeyConfigChanged", true}},
                 "HotkeysInCurrentModelRequest",
                 [this] { host->scene.hotkeys["a1"].push_back(hotkey("Nod", "TriggerAnimation")); },
                 [this] { return alpha_hotkeys() == 2; }}};
    }

    bool smiles = false;                 // the first expression on, in the last state; under STATE_MUTEX
    std::vector<size_t> refreshed_alpha; // Alpha's hotkeys at each refresh; under STATE_MUTEX
};

// A flood of the host's events is answered by a request of each kind, and one more once its answer
// has come, not by one an event; then the client shows the host's state after it.
TEST_F(SyncEvents, AFloodOfEventsIsAnsweredByAFewRequests) {
    start("stored");
    ASSERT_TRUE(wait_until([&] { return settled(); }));
    const auto kinds = changes();
    EXPECT_TRUE(flood_answered(*host, kinds[0], 20000, {{"ExpressionStateRequest", 2}}));
    EXPECT_TRUE(flood_answered(*host, kinds[1], 300,
                               {{"HotkeysInCurrentModelRequest", 2}, {"ExpressionStateRequest", 2}}));
}

// A burst of hotkey edits rebuilds the board once, with the hotkeys after it: the answers to the
// first hotkey list and expression state, asked for again meanwhile, are not read.
TEST_F(SyncEvents, ABurstOfHotkeyEditsRebuildsTheBoardOnceWithTheHotkeysAfterIt) {
    start("stored");
    ASSERT_TRUE(wait_until([&] { return settled(); }));
    const HostChange edit = changes()[1];
    host->hold = [](const ordered_json& request) {
        const std::string type = request.value("messageType", "");
        return type == "HotkeysInCurrentModelRequest" || type == "ExpressionStateRequest";
    };
    host->send(edit.event, edit.data);
    ASSERT_TRUE(wait_until([&] { return host->held.size() == 2; })); // its hotkey list and expression state
    host->hold = nullptr;
    edit.make();
    host->flood(edit.event, edit.data, 3);
    const size_t before = locked(refreshed_alpha).size();
    host->release_held();
    ASSERT_TRUE(wait_until(
        [&] { return locked(refreshed_alpha).size() > before && locked(refreshed_alpha).back() == 2; }));
    const auto refreshed = locked(refreshed_alpha);
    EXPECT_EQ(std::vector<size_t>(refreshed.begin() + before, refreshed.end()), std::vector<size_t>{2});
}

// The answer to the first request of a burst is the host's state when it was asked: the events
// that came meanwhile ask once more after it, and the client shows the state after the last one.
// An answer lost with its connection leaves nothing out: the next connection asks anew; one that
// never comes while the connection stays is asked for again.
class SyncBurst : public SyncEvents, public testing::WithParamInterface<std::tuple<int, HeldAnswer>> {};

TEST_P(SyncBurst, TheLastEventIsAnsweredWithTheStateAfterIt) {
    const auto [kind, fate] = GetParam();
    start("stored");
    ASSERT_TRUE(wait_until([&] { return settled(); }));
    EXPECT_TRUE(burst_answered(*host, changes()[kind], fate, [&] { return settled(); }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SyncBurst,
                         testing::Combine(testing::Range(0, 2),
                                          testing::Values(HeldAnswer::sent_late, HeldAnswer::lost,
                                                          HeldAnswer::never_sent)));
