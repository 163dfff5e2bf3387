// The live layout's requests of the Live2D items in the scene, against the test host: the item
// list, then the hotkeys of each item file.
#include "client_fixture.h"
#include "live_requests.h"

#include <map>
#include <mutex>

using namespace test_support;
using namespace ws_server;
using nlohmann::ordered_json;

namespace {

ordered_json item(const std::string& instance, const std::string& file, const std::string& type = "Live2D") {
    return {{"fileName", file}, {"instanceID", instance}, {"type", type}};
}

} // namespace

class LiveItems : public ClientFixture {
  protected:
    void SetUp() override {
        ClientFixture::SetUp();
        host->scene.models = {{"Alpha", "a1"}};
        host->scene.current_model_id = "a1";
        host->scene.item_hotkeys["Cat"] = {hotkey("Meow", "TriggerAnimation")};
        host->scene.item_hotkeys["Dog"] = {hotkey("Woof", "TriggerAnimation"),
                                           hotkey("Sit", "TriggerAnimation")};
        host->scene.item_hotkeys["Hat"] = {hotkey("Tip", "TriggerAnimation")};
        host->echo_ids = true;
        items_changed = [this](const std::vector<LiveItem>& items) {
            std::lock_guard lock(STATE_MUTEX);
            told.push_back(items);
        };
        update_expression_states = [this](const std::vector<ExpressionRecord>& expressions) {
            std::lock_guard lock(STATE_MUTEX);
            smiles = !expressions.empty() && expressions[0].active;
        };
    }
    void TearDown() override {
        shutdown_client(); // with keep_in_sync, the loop tries no more once this connection ends
        ClientFixture::TearDown();
    }

    void start(bool keep_in_sync = false) {
        const ordered_json config = {{"authenticationToken", "stored"},
                                     {"api_url", host->url().toStdString()},
                                     {"live_layout", true},
                                     {"keep_in_sync", keep_in_sync}};
        QFile file(QString::fromUtf8(CONFIG_FILE));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(config.dump()));
        file.close();
        run_in_background();
        ASSERT_TRUE(wait_until([&] { return host->connections > 0; }, first_connection_ms));
    }

    // The item files whose hotkeys the host was asked for, in the order asked.
    std::vector<std::string> files_asked() const {
        std::vector<std::string> files;
        for (size_t i = 0; i < host->frames.size(); ++i) {
            const ordered_json request = host->request(i);
            if (request.value("messageType", "") == "HotkeysInCurrentModelRequest" &&
                request["data"].contains("live2DItemFileName")) {
                files.push_back(request["data"]["live2DItemFileName"]);
            }
        }
        return files;
    }

    // The instances told last, each with the IDs of its hotkeys.
    std::map<std::string, std::vector<std::string>> last_told() {
        std::map<std::string, std::vector<std::string>> items;
        std::lock_guard lock(STATE_MUTEX);
        for (const auto& item : told.empty() ? std::vector<LiveItem>() : told.back()) {
            auto& ids = items[item.instance_id];
            for (const auto& h : item.hotkeys) {
                ids.push_back(h.hotkeyID);
            }
        }
        return items;
    }

    // An item added; an expression turned on by a hotkey not of this panel.
    std::vector<HostChange> changes() {
        const ordered_json added = {
            {"itemEventType", "Added"}, {"itemInstanceID", "hat-1"}, {"itemFileName", "Hat"}};
        return {{"ItemEvent", added, "ItemListRequest",
                 [this] { host->scene.items->push_back(item("hat-1", "Hat")); },
                 [this] { return last_told()["hat-1"] == std::vector<std::string>{"id-Tip"}; }},
                expression_turned_on(*host, [this] { return locked(smiles); })};
    }

    std::vector<std::vector<LiveItem>> told; // each time the items were told; under STATE_MUTEX
    bool smiles = false;                     // the first expression on, in the last state; under STATE_MUTEX
};

// Two instances of one file, with another file's between them: one hotkey request a file, in
// the order of the list, and every instance gets its file's hotkeys. Items of other types have
// none and are not asked about. An item added asks again, as few times.
TEST_F(LiveItems, OneHotkeyRequestForEachItemFileHoweverManyInstancesItHas) {
    host->scene.items = ordered_json::array({item("cat-1", "Cat"), item("dog-1", "Dog"), item("cat-2", "Cat"),
                                             item("heart", "heart.png", "PNG")});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(wait_until([&] { return !locked(told).empty(); }));
    EXPECT_EQ(files_asked(), (std::vector<std::string>{"Cat", "Dog"}));
    const auto items = locked(told).back();
    ASSERT_EQ(items.size(), 3u);
    const std::pair<const char*, size_t> expected[] = {{"cat-1", 1}, {"dog-1", 2}, {"cat-2", 1}};
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].instance_id, expected[i].first);
        EXPECT_EQ(items[i].hotkeys.size(), expected[i].second) << items[i].instance_id;
    }

    host->scene.items->push_back(item("cat-3", "Cat"));
    host->send("ItemEvent",
               {{"itemEventType", "Added"}, {"itemInstanceID", "cat-3"}, {"itemFileName", "Cat"}});
    ASSERT_TRUE(wait_until([&] { return locked(told).size() == 2; }));
    EXPECT_EQ(files_asked(), (std::vector<std::string>{"Cat", "Dog", "Cat", "Dog"}));
    EXPECT_EQ(locked(told).back().size(), 4u);
}

// Two item files asked about at once, answered the last first: each file's instances get the
// hotkeys of that file's answer, matched by its requestID, not by the order the answers came.
TEST_F(LiveItems, EachItemFileGetsTheAnswerToItsOwnRequest) {
    host->scene.items = ordered_json::array({item("cat-1", "Cat"), item("hat-1", "Hat")});
    host->hold = [](const ordered_json& request) { return request["data"].contains("live2DItemFileName"); };
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(wait_until([&] { return host->held.size() == 2; }));
    host->hold = nullptr;
    host->release_held(true);
    ASSERT_TRUE(wait_until([&] { return !locked(told).empty(); }));
    EXPECT_EQ(last_told(), (std::map<std::string, std::vector<std::string>>{{"cat-1", {"id-Meow"}},
                                                                            {"hat-1", {"id-Tip"}}}));
}

// Only a hotkey of the loaded model, which has a button, is told that it ran; the expression state
// is asked for either way.
TEST_F(LiveItems, OnlyAHotkeyOfTheModelIsToldThatItRan) {
    host->scene.hotkeys["a1"] = {hotkey("Wave", "TriggerAnimation")};
    std::vector<std::string> ran; // under STATE_MUTEX
    hotkey_ran = [&](const std::string& id) {
        std::lock_guard lock(STATE_MUTEX);
        ran.push_back(id);
    };
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(wait_until([&] { return locked(MODEL_ID) == "a1" && !locked(HOTKEYS_VAR).empty(); }));
    const size_t states = host->count("ExpressionStateRequest");
    for (const char* id : {"not-a-hotkey-of-ours", "id-Wave"}) {
        host->send("HotkeyTriggeredEvent", {{"hotkeyID", id}});
    }
    ASSERT_TRUE(host->handled_mark());
    EXPECT_EQ(locked(ran), std::vector<std::string>{"id-Wave"});
    EXPECT_GT(host->count("ExpressionStateRequest"), states);
}

// A flood of the host's events is answered by a request, and one more once its answer has come,
// not by one (or, for items, three) an event; then the client shows the host's state after it.
TEST_F(LiveItems, AFloodOfEventsIsAnsweredByAFewRequests) {
    host->scene.items = ordered_json::array({item("cat-1", "Cat"), item("dog-1", "Dog")});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(wait_until([&] { return !locked(told).empty(); }));
    const auto kinds = changes();
    // The list twice, and each file's hotkeys once, of the second list.
    EXPECT_TRUE(
        flood_answered(*host, kinds[0], 2000, {{"ItemListRequest", 2}, {"HotkeysInCurrentModelRequest", 3}}));
    EXPECT_TRUE(flood_answered(*host, kinds[1], 20000, {{"ExpressionStateRequest", 2}}));
}

// The answer to the first request of a burst is the host's state when it was asked: the events
// that came meanwhile ask once more after it, and the client shows the state after the last one.
// An answer lost with its connection leaves nothing out: the next connection asks anew; one that
// never comes while the connection stays is asked for again.
class LiveBurst : public LiveItems, public testing::WithParamInterface<std::tuple<int, HeldAnswer>> {};

TEST_P(LiveBurst, TheLastEventIsAnsweredWithTheStateAfterIt) {
    const auto [kind, fate] = GetParam();
    host->scene.items = ordered_json::array({item("cat-1", "Cat")});
    // keep_in_sync where the lost connection must be made again; else the live layout alone, which
    // never connects again, so that only asking anew shows what a host never answered.
    ASSERT_NO_FATAL_FAILURE(start(fate == HeldAnswer::lost));
    ASSERT_TRUE(wait_until([&] { return !locked(told).empty(); }));
    // The next connection has settled once it told the items again.
    EXPECT_TRUE(burst_answered(*host, changes()[kind], fate, [&] { return locked(told).size() >= 2; }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, LiveBurst,
                         testing::Combine(testing::Range(0, 2),
                                          testing::Values(HeldAnswer::sent_late, HeldAnswer::lost,
                                                          HeldAnswer::never_sent)));
