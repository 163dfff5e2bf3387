// Models: the list, the current model, hotkey lists and model loads.
#include "harness.h"

#include <QElapsedTimer>
#include <map>

using namespace simtest;

namespace {

// Collects each hotkeyID in the order data.availableHotkeys lists them, so comparing the result
// with a vector checks the order as well as which hotkeys are present.
std::vector<std::string> hotkey_ids(const Json& reply) {
    std::vector<std::string> ids;
    for (const Json& hotkey : reply["data"]["availableHotkeys"])
        ids.push_back(hotkey["hotkeyID"]);
    return ids;
}

// Alpha's hotkey IDs in the order the simulator lists them; index 1 is the entry checked member by
// member below, and index 8 is the hotkey without a name.
const std::vector<std::string> ALPHA_HOTKEYS = {"hk-smile",     "hk-laecheln", "hk-glasses", "hk-wave",
                                                "hk-wave-copy", "hk-idle-b",   "hk-clear",   "hk-to-beta",
                                                "hk-unnamed",   "hk-shot"};

} // namespace

// Started with no options, the simulator offers two models with Alpha loaded; both the list and
// the current-model reply are checked.
TEST(Models, ListsModelsAndTheCurrentModel) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    Client client;
    ASSERT_TRUE(client.openAuthenticated(sim.port()));

    const Json models = client.request("AvailableModelsRequest");
    ASSERT_EQ(error_of(models), "AvailableModelsResponse");
    // The whole data object is compared, so an extra or missing member, or the two models in the
    // other array order, fails the test; Beta carries an empty icon name rather than no member at
    // all.
    EXPECT_EQ(models["data"],
              (Json{{"numberOfModels", 2},
                    {"availableModels", Json::array({Json{{"modelLoaded", true},
                                                          {"modelName", "Alpha"},
                                                          {"modelID", MODEL_A},
                                                          {"vtsModelName", "Alpha.vtube.json"},
                                                          {"vtsModelIconName", "Alpha.png"}},
                                                     Json{{"modelLoaded", false},
                                                          {"modelName", "Beta"},
                                                          {"modelID", MODEL_B},
                                                          {"vtsModelName", "Beta.vtube.json"},
                                                          {"vtsModelIconName", ""}}})}}));

    const Json current = client.request("CurrentModelRequest");
    ASSERT_EQ(error_of(current), "CurrentModelResponse");
    const Json& data = current["data"];
    EXPECT_EQ(data["modelLoaded"], true);
    EXPECT_EQ(data["modelName"], "Alpha");
    EXPECT_EQ(data["modelID"], MODEL_A);
    EXPECT_EQ(data["vtsModelName"], "Alpha.vtube.json");
    EXPECT_EQ(data["vtsModelIconName"], "Alpha.png");
    EXPECT_EQ(data["live2DModelName"], "Alpha.model3.json");
    // These counters and times are only required to be non-negative integers, because their values
    // depend on the scene and on how long the simulator has been running.
    for (const char* key : {"modelLoadTime", "timeSinceModelLoaded", "numberOfLive2DParameters",
                            "numberOfLive2DArtmeshes", "numberOfTextures", "textureResolution"}) {
        EXPECT_TRUE(data[key].is_number_integer()) << key;
        EXPECT_GE(data[key].get<qint64>(), 0) << key;
    }
    // A loaded model must report at least one parameter, so a zero here means the model's data was
    // not filled in.
    EXPECT_GT(data["numberOfLive2DParameters"].get<int>(), 0);
    EXPECT_TRUE(data["hasPhysicsFile"].is_boolean());
    for (const char* key : {"positionX", "positionY", "rotation", "size"})
        EXPECT_TRUE(data["modelPosition"][key].is_number()) << key;
    // The size must fall within -100..100 inclusive; the position and rotation members are only
    // checked to be numbers.
    EXPECT_GE(data["modelPosition"]["size"].get<double>(), -100);
    EXPECT_LE(data["modelPosition"]["size"].get<double>(), 100);
}

// Checks which model HotkeysInCurrentModelRequest describes: the loaded one by default, or the one
// its modelID names.
TEST(Models, ListsHotkeysOfTheCurrentOrAGivenModel) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    Client client;
    ASSERT_TRUE(client.openAuthenticated(sim.port()));

    struct Case {
        const char* what;
        Json data;
        std::string expected;
        bool modelLoaded;
        std::string modelID;
        std::vector<std::string> ids;
    };
    // A missing or empty modelID falls back to the loaded model, Alpha. Naming Beta lists Beta's
    // hotkeys with modelLoaded false. An unknown ID, and a model name given in place of an ID,
    // both end in error 152.
    const std::vector<Case> cases = {
        {"no modelID", Json::object(), "HotkeysInCurrentModelResponse", true, MODEL_A, ALPHA_HOTKEYS},
        {"empty modelID", {{"modelID", ""}}, "HotkeysInCurrentModelResponse", true, MODEL_A, ALPHA_HOTKEYS},
        {"loaded model",
         {{"modelID", MODEL_A}},
         "HotkeysInCurrentModelResponse",
         true,
         MODEL_A,
         ALPHA_HOTKEYS},
        {"other model",
         {{"modelID", MODEL_B}},
         "HotkeysInCurrentModelResponse",
         false,
         MODEL_B,
         {"hk-frown", "hk-beta-only", "hk-to-alpha"}},
        {"unknown model", {{"modelID", UNKNOWN_MODEL}}, "APIError 152", false, "", {}},
        {"not an ID", {{"modelID", "Alpha"}}, "APIError 152", false, "", {}},
    };
    // SCOPED_TRACE adds the case name to any failure inside the loop, and ASSERT_EQ stops the
    // whole test at the first case that gets the wrong reply type.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Json reply = client.request("HotkeysInCurrentModelRequest", c.data);
        ASSERT_EQ(error_of(reply), c.expected);
        // Error replies are fully covered by the error_of comparison; only successful replies
        // carry data worth checking.
        if (c.expected != "HotkeysInCurrentModelResponse")
            continue;
        EXPECT_EQ(reply["data"]["modelLoaded"], c.modelLoaded);
        EXPECT_EQ(reply["data"]["modelID"], c.modelID);
        EXPECT_EQ(hotkey_ids(reply), c.ids);
    }

    // A request without data returns the loaded model's hotkeys.
    const Json alpha = client.request("HotkeysInCurrentModelRequest");
    EXPECT_EQ(alpha["data"]["modelName"], "Alpha");
    // The name "Lächeln" must come back with its non-ASCII characters intact. A hotkey without a
    // key combination carries an empty array, and one without an on-screen button carries -1.
    EXPECT_EQ(alpha["data"]["availableHotkeys"][1], (Json{{"name", "Lächeln"},
                                                          {"type", "ToggleExpression"},
                                                          {"description", "Toggles an expression"},
                                                          {"file", "Smile.exp3.json"},
                                                          {"hotkeyID", "hk-laecheln"},
                                                          {"keyCombination", Json::array()},
                                                          {"onScreenButtonID", -1}}));
    // Index 8 is hk-unnamed: its name is empty, and it gets the default description for a hotkey
    // that has no action set.
    EXPECT_EQ(alpha["data"]["availableHotkeys"][8]["name"], "");
    EXPECT_EQ(alpha["data"]["availableHotkeys"][8]["description"], "No action set for hotkey");
}

TEST(Models, HotkeysCarryTheDocumentedDescriptions) {
    // One hotkey brings its own description; the others get the default of their type.
    Json scene = test_scene();
    // Overrides the description of the first hotkey of the scene's second model. In the expected
    // list below that is hk-frown, so a given description must win over its type's default.
    scene["models"][1]["hotkeys"][0]["description"] = "Frowns, a little";
    Simulator sim;
    ASSERT_TRUE(sim.start({}, scene));
    Client client;
    ASSERT_TRUE(client.openAuthenticated(sim.port()));

    // Keyed by hotkeyID across both models. The IDs of the two models do not overlap, so no entry
    // overwrites another.
    std::map<std::string, std::string> descriptions;
    for (const char* model : {MODEL_A, MODEL_B}) {
        const Json reply = client.request("HotkeysInCurrentModelRequest", {{"modelID", model}});
        for (const Json& hotkey : reply["data"]["availableHotkeys"])
            descriptions[hotkey["hotkeyID"]] = hotkey["description"];
    }
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"hk-smile", "Toggles an expression"},      {"hk-wave", "Triggers an animation"},
        {"hk-to-beta", "Changes the VTS model"},    {"hk-beta-only", "Moves the Live2D model"},
        {"hk-unnamed", "No action set for hotkey"}, {"hk-frown", "Frowns, a little"},
    };
    // std::map::operator[] inserts an empty string for an ID that never arrived, so a missing
    // hotkey fails as a mismatch against "" and does not crash.
    for (const auto& [id, description] : expected)
        EXPECT_EQ(descriptions[id], description) << id;
}

// Malformed load requests are refused, and none of them may start the load cooldown.
TEST(Models, RefusesBadLoadRequests) {
    // A missing or null modelID gives 150. A number, a model name, or MODEL_A with one extra
    // character gives 151. Only UNKNOWN_MODEL gives 152.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::object(), "APIError 150"},
        {{{"modelID", nullptr}}, "APIError 150"},
        {{{"modelID", 42}}, "APIError 151"},
        {{{"modelID", "Alpha"}}, "APIError 151"},
        {{{"modelID", std::string(MODEL_A) + "0"}}, "APIError 151"},
        {{{"modelID", UNKNOWN_MODEL}}, "APIError 152"},
    };
    Simulator sim;
    ASSERT_TRUE(sim.start());
    Client client;
    ASSERT_TRUE(client.openAuthenticated(sim.port()));
    // The request body is dumped on failure so the failing case can be identified.
    for (const auto& [data, expected] : cases)
        EXPECT_EQ(error_of(client.request("ModelLoadRequest", data)), expected) << data.dump();
    // None of them counted as a load, so nothing is cooling down.
    EXPECT_EQ(error_of(client.request("ModelLoadRequest", {{"modelID", MODEL_B}})), "ModelLoadResponse");
}

// A load replies only to its sender, sends ModelLoadedEvent only to subscribers, and blocks
// further loads for the cooldown.
TEST(Models, LoadTellsSubscribersOnlyAndCoolsDown) {
    Simulator sim;
    // --load-cooldown is given in seconds, as the 0.3 and 300 ms pair in the next test shows, so
    // 30 outlasts this whole test.
    ASSERT_TRUE(sim.start({"--load-cooldown", "30"}));
    Client loader;
    Client watcher;
    ASSERT_TRUE(loader.open(sim.port()));
    ASSERT_TRUE(watcher.open(sim.port()));
    // A non-empty return from authenticate() is taken as success.
    ASSERT_FALSE(loader.authenticate().empty());
    ASSERT_FALSE(watcher.authenticate().empty());
    // Only the watcher subscribes; the loader is later checked to have received no event.
    ASSERT_EQ(error_of(watcher.subscribe("ModelLoadedEvent")), "EventSubscriptionResponse");

    const Json loaded = loader.request("ModelLoadRequest", {{"modelID", MODEL_B}});
    ASSERT_EQ(error_of(loaded), "ModelLoadResponse");
    EXPECT_EQ(loaded["data"], (Json{{"modelID", MODEL_B}}));
    const Json event = watcher.waitForType("ModelLoadedEvent");
    // The event is checked to be an object before its data is read.
    ASSERT_TRUE(event.is_object());
    EXPECT_EQ(event["data"], (Json{{"modelLoaded", true}, {"modelName", "Beta"}, {"modelID", MODEL_B}}));
    EXPECT_EQ(loader.request("CurrentModelRequest")["data"]["modelID"], MODEL_B);

    // The cooldown is global: no session may load again, and nothing changes.
    EXPECT_EQ(error_of(loader.request("ModelLoadRequest", {{"modelID", MODEL_A}})), "APIError 153");
    // The watcher, which never loaded anything, is refused too, and so is an unload (empty
    // modelID).
    EXPECT_EQ(error_of(watcher.request("ModelLoadRequest", {{"modelID", ""}})), "APIError 153");
    EXPECT_EQ(loader.request("CurrentModelRequest")["data"]["modelID"], MODEL_B);
    // Each reply came after any event the host sent before it, on the same connection.
    EXPECT_TRUE(loader.ofType("ModelLoadedEvent").empty());
    // Exactly one event reached the watcher, even though three loads were requested; the two
    // refused ones send nothing.
    EXPECT_EQ(watcher.ofType("ModelLoadedEvent").size(), 1u);
}

TEST(Models, LoadWorksAgainOnceTheCooldownIsOver) {
    // Matches the "0.3" seconds passed to --load-cooldown below.
    const int cooldownMs = 300;
    Simulator sim;
    // A load time of 0 makes the first load finish at once, so the second request cannot be
    // refused with 154 for a load still under way.
    ASSERT_TRUE(sim.start({"--load-cooldown", "0.3", "--load-time", "0"}));
    Client client;
    ASSERT_TRUE(client.openAuthenticated(sim.port()));
    ASSERT_EQ(error_of(client.request("ModelLoadRequest", {{"modelID", MODEL_B}})), "ModelLoadResponse");
    // The host's cooldown began before this timer did, so it is over once this one is.
    QElapsedTimer sinceLoad;
    sinceLoad.start();
    // wait_for's result is ignored: the local timer always expires before the limit of cooldownMs
    // plus 2000 ms.
    wait_for([&] { return sinceLoad.hasExpired(cooldownMs); }, cooldownMs + 2000);
    EXPECT_EQ(error_of(client.request("ModelLoadRequest", {{"modelID", MODEL_A}})), "ModelLoadResponse");
    EXPECT_EQ(client.request("CurrentModelRequest")["data"]["modelID"], MODEL_A);
}

// An unload sends ModelLoadedEvent with modelLoaded false. A subscription filtered on model IDs
// only passes events for those models.
TEST(Models, ModelLoadedEventFilterAndUnload) {
    Simulator sim;
    // With no cooldown and no load time, back-to-back loads and an unload are all accepted at
    // once.
    ASSERT_TRUE(sim.start({"--load-cooldown", "0", "--load-time", "0"}));
    Client client;
    Client filtered;
    ASSERT_TRUE(client.open(sim.port()));
    ASSERT_TRUE(filtered.open(sim.port()));
    ASSERT_FALSE(client.authenticate().empty());
    ASSERT_FALSE(filtered.authenticate().empty());
    ASSERT_EQ(error_of(client.subscribe("ModelLoadedEvent")), "EventSubscriptionResponse");
    // The filter is a modelID array holding only MODEL_A, so the Beta load and its unload must not
    // reach this client.
    ASSERT_EQ(error_of(filtered.subscribe("ModelLoadedEvent", {{"modelID", Json::array({MODEL_A})}})),
              "EventSubscriptionResponse");

    ASSERT_EQ(error_of(client.request("ModelLoadRequest", {{"modelID", MODEL_B}})), "ModelLoadResponse");
    // An empty modelID unloads the current model.
    ASSERT_EQ(error_of(client.request("ModelLoadRequest", {{"modelID", ""}})), "ModelLoadResponse");
    // Waits for two events: the Beta load, then the unload.
    ASSERT_TRUE(wait_for([&] { return client.ofType("ModelLoadedEvent").size() == 2; }));
    // The unload event names the model that was just unloaded, here Beta, rather than an empty
    // model.
    EXPECT_EQ(client.ofType("ModelLoadedEvent")[1]["data"],
              (Json{{"modelLoaded", false}, {"modelName", "Beta"}, {"modelID", MODEL_B}}));

    // Nothing loaded now.
    const Json hotkeys = client.request("HotkeysInCurrentModelRequest");
    EXPECT_EQ(hotkeys["data"], (Json{{"modelLoaded", false},
                                     {"modelName", ""},
                                     {"modelID", ""},
                                     {"availableHotkeys", Json::array()}}));
    EXPECT_EQ(client.request("CurrentModelRequest")["data"]["modelLoaded"], false);
    EXPECT_EQ(client.request("ExpressionStateRequest")["data"]["expressions"], Json::array());
    // Triggering a hotkey with no model loaded is error 201, even for an ID that exists in Alpha.
    EXPECT_EQ(error_of(client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-smile"}})), "APIError 201");
    // Naming a model that is not loaded still lists it, with modelLoaded false.
    EXPECT_EQ(client.request("HotkeysInCurrentModelRequest", {{"modelID", MODEL_A}})["data"]["modelLoaded"],
              false);

    // The filter lets only Alpha's events through.
    ASSERT_EQ(error_of(client.request("ModelLoadRequest", {{"modelID", MODEL_A}})), "ModelLoadResponse");
    const Json alpha = filtered.waitForType("ModelLoadedEvent");
    EXPECT_EQ(alpha["data"]["modelID"], MODEL_A);
    // This round trip on the filtered connection makes sure any event queued for it before the
    // reply has arrived, so the count of 1 shows the Beta events were really filtered out.
    EXPECT_EQ(error_of(filtered.request("APIStateRequest")), "APIStateResponse");
    EXPECT_EQ(filtered.ofType("ModelLoadedEvent").size(), 1u);
}

// With --load-time set, the load reply comes at once, but the model stays unloaded until
// ModelLoadedEvent arrives after the given seconds.
TEST(Models, ALoadTakesItsTimeAndNoModelIsLoadedMeanwhile) {
    const int loadMs = 2000;
    Simulator sim;
    // A load time of 2 seconds, matching loadMs; with no cooldown, only the load in progress can
    // block a second request.
    ASSERT_TRUE(sim.start({"--load-cooldown", "0", "--load-time", "2"}));
    Client client;
    ASSERT_TRUE(client.openAuthenticated(sim.port()));
    ASSERT_EQ(error_of(client.subscribe("ModelLoadedEvent")), "EventSubscriptionResponse");
    // Kept to compare the member names while loading, so the empty state must keep every member
    // the loaded state has.
    const Json before = client.request("CurrentModelRequest")["data"];

    QElapsedTimer sinceRequest;
    sinceRequest.start();
    const Json reply = client.request("ModelLoadRequest", {{"modelID", MODEL_B}});
    ASSERT_EQ(error_of(reply), "ModelLoadResponse");
    EXPECT_EQ(reply["data"], (Json{{"modelID", MODEL_B}}));

    // While it loads, nothing is loaded: every member is there, empty or zero.
    const Json loading = client.request("CurrentModelRequest")["data"];
    EXPECT_EQ(member_names(loading), member_names(before));
    EXPECT_EQ(loading["modelLoaded"], false);
    for (const char* key : {"modelName", "modelID", "vtsModelName", "vtsModelIconName", "live2DModelName"})
        EXPECT_EQ(loading[key], "") << key;
    for (const char* key : {"modelLoadTime", "timeSinceModelLoaded", "numberOfLive2DParameters",
                            "numberOfLive2DArtmeshes", "numberOfTextures", "textureResolution"})
        EXPECT_EQ(loading[key], 0) << key;
    const Json models = client.request("AvailableModelsRequest");
    ASSERT_EQ(models["data"]["availableModels"].size(), 2u);
    for (const Json& model : models["data"]["availableModels"])
        EXPECT_EQ(model["modelLoaded"], false) << model["modelID"];
    EXPECT_EQ(client.request("HotkeysInCurrentModelRequest")["data"]["availableHotkeys"], Json::array());
    // Beta's hotkeys can be listed by ID while it loads, but it is reported as not loaded.
    const Json beta = client.request("HotkeysInCurrentModelRequest", {{"modelID", MODEL_B}})["data"];
    EXPECT_EQ(beta["modelLoaded"], false);
    EXPECT_EQ(beta["availableHotkeys"].size(), 3u);
    EXPECT_EQ(client.request("ExpressionStateRequest")["data"]["modelLoaded"], false);
    EXPECT_EQ(error_of(client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-frown"}})), "APIError 201");
    // No other load, nor an unload, while one is under way.
    EXPECT_EQ(error_of(client.request("ModelLoadRequest", {{"modelID", MODEL_A}})), "APIError 154");
    EXPECT_EQ(error_of(client.request("ModelLoadRequest", {{"modelID", ""}})), "APIError 154");
    EXPECT_TRUE(client.ofType("ModelLoadedEvent").empty());

    // Waits from the first received message onward, with a timeout of loadMs plus 5 s so that a
    // slow machine does not fail the test.
    const Json loaded = client.waitForType("ModelLoadedEvent", 0, loadMs + 5000);
    const qint64 elapsed = sinceRequest.elapsed();
    ASSERT_TRUE(loaded.is_object());
    // Measured from before the request was sent, so at least the full 2000 ms must have passed.
    EXPECT_GE(elapsed, loadMs);
    EXPECT_EQ(loaded["data"], (Json{{"modelLoaded", true}, {"modelName", "Beta"}, {"modelID", MODEL_B}}));
    const Json current = client.request("CurrentModelRequest")["data"];
    EXPECT_EQ(current["modelLoaded"], true);
    EXPECT_EQ(current["modelID"], MODEL_B);
    // modelLoadTime reports the configured load time in milliseconds: 2 s gives 2000.
    EXPECT_EQ(current["modelLoadTime"], loadMs);
    // timeSinceModelLoaded counts from the end of the load, so it must be less than the time
    // elapsed since the request.
    EXPECT_LT(current["timeSinceModelLoaded"].get<qint64>(), elapsed);
    EXPECT_EQ(error_of(client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-frown"}})),
              "HotkeyTriggerResponse");
    // An unload takes no time.
    ASSERT_EQ(error_of(client.request("ModelLoadRequest", {{"modelID", ""}})), "ModelLoadResponse");
    ASSERT_TRUE(wait_for([&] { return client.ofType("ModelLoadedEvent").size() == 2; }));
    EXPECT_EQ(client.ofType("ModelLoadedEvent")[1]["data"]["modelLoaded"], false);
}

// Without --load-time, a load takes 500 ms and modelLoadTime reports 500.
TEST(Models, ALoadTakesHalfASecondByDefault) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    Client client;
    ASSERT_TRUE(client.openAuthenticated(sim.port()));
    ASSERT_EQ(error_of(client.subscribe("ModelLoadedEvent")), "EventSubscriptionResponse");
    QElapsedTimer sinceRequest;
    sinceRequest.start();
    ASSERT_EQ(error_of(client.request("ModelLoadRequest", {{"modelID", MODEL_B}})), "ModelLoadResponse");
    ASSERT_TRUE(client.waitForType("ModelLoadedEvent").is_object());
    EXPECT_GE(sinceRequest.elapsed(), 500);
    EXPECT_EQ(client.request("CurrentModelRequest")["data"]["modelLoadTime"], 500);
}
