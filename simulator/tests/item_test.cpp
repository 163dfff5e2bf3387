// Items in the scene: the item list, the hotkeys of Live2D items, and the item events.
#include "harness.h"

#include <QTest>
#include <functional>
#include <memory>
#include <optional>

using namespace simtest;

namespace {

// Both names are also written out literally in the raw JSON of the load-item commands further
// down, so changing either constant means changing those strings too.
const char* const RIBBON = "Ribbon (@denchisoft)";
const char* const CAT = "Cat (@someone)";

// The test scene with four item files (a Live2D ribbon with three hotkeys, a Live2D cat with
// none, a picture and an animation folder) and three items in the scene.
Json item_scene() {
    // Builds one hotkey entry of an item file. The ribbon's IDs all start with "it-", and the
    // trigger test relies on that prefix to tell an item's hotkey from a model's.
    const auto hotkey = [](const char* name, const char* type, const char* file, const char* id) {
        return Json{{"name", name}, {"type", type}, {"file", file}, {"hotkeyID", id}};
    };
    // Assigning to "itemFiles" and "items" replaces whatever those members held in the base scene.
    // Everything else in the base scene, such as its models and their hotkeys, is left as it is.
    Json scene = test_scene();
    // The order of this array is the order the tests expect in availableItemFiles (allFiles), and
    // it decides each file's index there.
    scene["itemFiles"] = Json::array(
        {Json{{"fileName", RIBBON},
              {"type", "Live2D"},
              {"hotkeys",
               Json::array({hotkey("Sparkle", "ToggleExpression", "Sparkle.exp3.json", "it-sparkle"),
                            hotkey("Bounce", "TriggerAnimation", "Bounce.motion3.json", "it-bounce"),
                            hotkey("Swap", "ChangeVTSModel", "", "it-swap")})}},
         Json{{"fileName", CAT}, {"type", "Live2D"}}, Json{{"fileName", "heart.png"}, {"type", "PNG"}},
         Json{{"fileName", "sparkles"}, {"type", "AnimationFolder"}}});
    // Orders 2, -3 and 5 are taken here. That leaves 57 free spots: -30 to 30 is 61 values, minus
    // 0 is 60 (totalItemsAllowedCount), minus these three is 57. Listed by order, the instances
    // come out as heart, ribbon, sparkles. Only the animation folder gives frameCount and
    // framerate.
    scene["items"] =
        Json::array({Json{{"fileName", RIBBON},
                          {"instanceID", "item-ribbon"},
                          {"order", 2},
                          {"pinnedToModel", true},
                          {"pinnedArtMeshID", "D_FACE_00"}},
                     Json{{"fileName", "heart.png"}, {"instanceID", "item-heart"}, {"order", -3}},
                     Json{{"fileName", "sparkles"},
                          {"instanceID", "item-sparkles"},
                          {"order", 5},
                          {"frameCount", 7},
                          {"framerate", 12.5}}});
    return scene;
}

// sim is declared before client, so client is destroyed first and its connection closes while the
// simulator still runs.
struct Connected {
    Simulator sim;
    Client client;

    ::testing::AssertionResult start(const QStringList& arguments = {"--no-hotkey-limits"}) {
        // Stops at the first failure, so a simulator that did not start is reported rather than a
        // failed connect. Passing any list replaces the default "--no-hotkey-limits" entirely,
        // which is how the cooldown test turns the limits back on.
        if (auto started = sim.start(arguments, item_scene()); !started)
            return started;
        return client.openAuthenticated(sim.port());
    }
};

// Keeps the list's order, so every comparison against its result checks the order as well as the
// contents.
std::vector<std::string> strings_of(const Json& list, const char* key) {
    std::vector<std::string> result;
    for (const Json& entry : list)
        result.push_back(entry[key]);
    return result;
}

using Strings = std::vector<std::string>;

} // namespace

// Each case sends one ItemListRequest and compares the instance IDs, the file names and the number
// of free spots against what it expects.
TEST(Items, TheListShowsWhatItIsAskedForAndFilters) {
    struct Case {
        Json data;
        Strings instances; // by order
        Strings files;
        size_t spots;
    };
    const Json all{{"includeAvailableSpots", true},
                   {"includeItemInstancesInScene", true},
                   {"includeAvailableItemFiles", true}};
    // Starts from all three include flags and lets the given members override or add to them.
    // Filter cases therefore still ask for every list.
    const auto with = [&](const Json& more) {
        Json data = all;
        data.update(more);
        return data;
    };
    const Strings allFiles{RIBBON, CAT, "heart.png", "sparkles"};
    // The file-name filter narrows both lists. The instance-ID filter narrows only the instances,
    // so the file list stays whole. With both filters, an instance must match both: item-heart is
    // not a ribbon, so no instance is left, yet the file list still narrows to RIBBON. Empty
    // filter strings filter nothing. An empty request gets empty lists but still the counts.
    const std::vector<Case> cases = {
        {Json::object(), {}, {}, 0},
        {all, {"item-heart", "item-ribbon", "item-sparkles"}, allFiles, 57},
        {{{"includeItemInstancesInScene", true}}, {"item-heart", "item-ribbon", "item-sparkles"}, {}, 0},
        {{{"includeAvailableItemFiles", true}}, {}, allFiles, 0},
        {{{"includeAvailableSpots", true}}, {}, {}, 57},
        {with({{"onlyItemsWithFileName", "heart.png"}}), {"item-heart"}, {"heart.png"}, 57},
        {with({{"onlyItemsWithFileName", "HEART.PNG"}}), {}, {}, 57}, // file names are case-sensitive
        {with({{"onlyItemsWithFileName", CAT}}), {}, {CAT}, 57},
        {with({{"onlyItemsWithInstanceID", "item-sparkles"}}), {"item-sparkles"}, allFiles, 57},
        {with({{"onlyItemsWithInstanceID", "item-nothing"}}), {}, allFiles, 57},
        {with({{"onlyItemsWithInstanceID", "item-heart"}, {"onlyItemsWithFileName", RIBBON}}),
         {},
         {RIBBON},
         57},
        {with({{"onlyItemsWithFileName", ""}, {"onlyItemsWithInstanceID", ""}}),
         {"item-heart", "item-ribbon", "item-sparkles"},
         allFiles,
         57},
    };
    // One connection serves every case. ItemListRequest changes nothing, so the cases cannot
    // affect one another.
    Connected c;
    ASSERT_TRUE(c.start());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.data.dump());
        const Json reply = c.client.request("ItemListRequest", k.data);
        ASSERT_EQ(error_of(reply), "ItemListResponse");
        const Json& data = reply["data"];
        // All six members come back whatever the flags; a list that was not asked for is present
        // and empty.
        EXPECT_EQ(member_names(data),
                  (Strings{"itemsInSceneCount", "totalItemsAllowedCount", "canLoadItemsRightNow",
                           "availableSpots", "itemInstancesInScene", "availableItemFiles"}));
        // The three counts ignore both filters and the include flags.
        EXPECT_EQ(data["itemsInSceneCount"], 3);
        EXPECT_EQ(data["totalItemsAllowedCount"], 60);
        EXPECT_EQ(data["canLoadItemsRightNow"], true);
        EXPECT_EQ(strings_of(data["itemInstancesInScene"], "instanceID"), k.instances);
        EXPECT_EQ(strings_of(data["availableItemFiles"], "fileName"), k.files);
        EXPECT_EQ(data["availableSpots"].size(), k.spots);
    }

    // Asks for everything once more, so the content of each entry can be checked beyond what the
    // table covers.
    const Json data = c.client.request("ItemListRequest", all)["data"];
    // The free spots: -30 to 30 but 0 and the three taken.
    for (const int taken : {0, -3, 2, 5})
        EXPECT_EQ(std::count(data["availableSpots"].begin(), data["availableSpots"].end(), taken), 0)
            << taken;
    // The first and last entries show that the spots run in ascending order from -30 to 30.
    EXPECT_EQ(data["availableSpots"].front(), -30);
    EXPECT_EQ(data["availableSpots"].back(), 30);
    // Every member of an item in the scene, in the documented order; a pinned one is pinned to
    // the model loaded now.
    EXPECT_EQ(data["itemInstancesInScene"][1], (Json{{"fileName", RIBBON},
                                                     {"instanceID", "item-ribbon"},
                                                     {"order", 2},
                                                     {"type", "Live2D"},
                                                     {"censored", false},
                                                     {"flipped", false},
                                                     {"locked", false},
                                                     {"smoothing", 0.0},
                                                     {"framerate", 0.0},
                                                     {"frameCount", -1},
                                                     {"currentFrame", -1},
                                                     {"pinnedToModel", true},
                                                     {"pinnedModelID", MODEL_A},
                                                     {"pinnedArtMeshID", "D_FACE_00"},
                                                     {"groupName", ""},
                                                     {"sceneName", ""},
                                                     {"fromWorkshop", false}}));
    // Index 2 is the animation folder because instances are listed by order (-3, 2, 5). An
    // animation starts at frame 0, while the other items report -1 for frameCount and
    // currentFrame.
    const Json& sparkles = data["itemInstancesInScene"][2];
    EXPECT_EQ(sparkles["type"], "AnimationFolder");
    EXPECT_EQ(sparkles["framerate"], 12.5);
    EXPECT_EQ(sparkles["frameCount"], 7);
    EXPECT_EQ(sparkles["currentFrame"], 0);
    // loadedCount counts the instances of a file in the scene: one ribbon, and no cat.
    EXPECT_EQ(data["availableItemFiles"][0],
              (Json{{"fileName", RIBBON}, {"type", "Live2D"}, {"loadedCount", 1}}));
    EXPECT_EQ(data["availableItemFiles"][1]["loadedCount"], 0);

    // With no model loaded, a pinned item names no model.
    ASSERT_EQ(c.sim.command("unload"), "ok");
    // Only the ribbon is asked for, so index 0 below is the ribbon.
    const Json ribbon = c.client.request("ItemListRequest", {{"includeItemInstancesInScene", true},
                                                             {"onlyItemsWithInstanceID", "item-ribbon"}});
    EXPECT_EQ(ribbon["data"]["itemInstancesInScene"][0]["pinnedModelID"], "");
}

// The same request serves both models and Live2D item files. The item file is used only when no
// modelID is given.
TEST(Items, ALive2DItemFileListsItsOwnHotkeys) {
    struct Case {
        Json data;
        std::string expected; // the response's modelName, or the error
        Strings hotkeys;
        bool loaded;
    };
    // File names match case-sensitively, and a non-Live2D file is refused just like an unknown
    // one, with 207. modelLoaded is true for the ribbon, which is in the scene, and false for the
    // cat file, which is not. It is also false for Beta and true for Alpha, which shows Alpha is
    // the model loaded now.
    const std::vector<Case> cases = {
        {{{"live2DItemFileName", RIBBON}}, RIBBON, {"it-sparkle", "it-bounce", "it-swap"}, true},
        {{{"live2DItemFileName", CAT}}, CAT, {}, false},
        {{{"live2DItemFileName", "ribbon (@denchisoft)"}}, "APIError 207", {}, false},
        {{{"live2DItemFileName", "heart.png"}}, "APIError 207", {}, false},
        {{{"live2DItemFileName", "nothing"}}, "APIError 207", {}, false},
        // A modelID wins over the item; an empty file name asks for the model.
        {{{"live2DItemFileName", RIBBON}, {"modelID", MODEL_B}},
         "Beta",
         {"hk-frown", "hk-beta-only", "hk-to-alpha"},
         false},
        {{{"live2DItemFileName", ""}}, "Alpha", {}, true},
    };
    Connected c;
    ASSERT_TRUE(c.start());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.data.dump());
        const Json reply = c.client.request("HotkeysInCurrentModelRequest", k.data);
        // Error cases check only the error and skip the rest.
        if (k.expected.starts_with("APIError")) {
            EXPECT_EQ(error_of(reply), k.expected);
            continue;
        }
        ASSERT_EQ(error_of(reply), "HotkeysInCurrentModelResponse");
        EXPECT_EQ(reply["data"]["modelName"], k.expected);
        EXPECT_EQ(reply["data"]["modelLoaded"], k.loaded);
        // Alpha's hotkey list belongs to the base scene, so the case leaves it unchecked.
        if (k.expected != "Alpha") {
            EXPECT_EQ(strings_of(reply["data"]["availableHotkeys"], "hotkeyID"), k.hotkeys);
        }
    }
    // An item file has no model ID. The reply adds description, keyCombination and
    // onScreenButtonID to each hotkey beyond what the scene gave it.
    const Json ribbon =
        c.client.request("HotkeysInCurrentModelRequest", {{"live2DItemFileName", RIBBON}})["data"];
    EXPECT_EQ(ribbon["modelID"], "");
    EXPECT_EQ(ribbon["availableHotkeys"][1], (Json{{"name", "Bounce"},
                                                   {"type", "TriggerAnimation"},
                                                   {"description", "Triggers an animation"},
                                                   {"file", "Bounce.motion3.json"},
                                                   {"hotkeyID", "it-bounce"},
                                                   {"keyCombination", Json::array()},
                                                   {"onScreenButtonID", -1}}));
}

// Each case triggers one hotkey and checks the HotkeyTriggeredEvent that follows, or the error
// when the trigger is refused.
TEST(Items, HotkeysRunInsideALive2DItemByItsInstanceID) {
    struct Case {
        Json data;
        std::string expected; // the hotkeyID that ran, or the error
    };
    // A hotkey can be named in any case ("bOuNcE" runs the one named Bounce). Inside an item, a
    // ChangeVTSModel hotkey is refused with 208. A hotkey that is missing, or that belongs to the
    // model, gets 202. An instance ID that is unknown, miscased or not a Live2D item gets 207. An
    // empty instance ID means the model, whose hotkeys do not include it-sparkle.
    const std::vector<Case> cases = {
        {{{"hotkeyID", "it-sparkle"}, {"itemInstanceID", "item-ribbon"}}, "it-sparkle"},
        {{{"hotkeyID", "bOuNcE"}, {"itemInstanceID", "item-ribbon"}}, "it-bounce"},
        {{{"hotkeyID", "it-swap"}, {"itemInstanceID", "item-ribbon"}}, "APIError 208"},
        {{{"hotkeyID", "hk-smile"}, {"itemInstanceID", "item-ribbon"}}, "APIError 202"}, // the model's
        {{{"hotkeyID", "it-nothing"}, {"itemInstanceID", "item-ribbon"}}, "APIError 202"},
        {{{"itemInstanceID", "item-ribbon"}}, "APIError 202"},
        {{{"hotkeyID", "it-sparkle"}, {"itemInstanceID", "item-heart"}}, "APIError 207"}, // no Live2D item
        {{{"hotkeyID", "it-sparkle"}, {"itemInstanceID", "item-nothing"}}, "APIError 207"},
        {{{"hotkeyID", "it-sparkle"}, {"itemInstanceID", "ITEM-RIBBON"}}, "APIError 207"},
        {{{"hotkeyID", "it-sparkle"}, {"itemInstanceID", ""}}, "APIError 202"}, // the model's hotkeys
        {{{"hotkeyID", "hk-wave"}, {"itemInstanceID", ""}}, "hk-wave"},
    };
    Connected c;
    ASSERT_TRUE(c.start());
    ASSERT_EQ(error_of(c.client.subscribe("HotkeyTriggeredEvent")), "EventSubscriptionResponse");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.data.dump());
        // For refusals the returned event is not looked at.
        const Json event = trigger_expecting(c.client, k.data, k.expected);
        if (k.expected.starts_with("APIError"))
            continue;
        EXPECT_EQ(event["data"]["hotkeyID"], k.expected);
        // Only hotkeys of the item carry isLive2DItem; hk-wave belongs to the model.
        EXPECT_EQ(event["data"]["isLive2DItem"], k.expected.starts_with("it-"));
    }
    // Waiting for this reply lets every earlier event arrive first, so the count below is
    // complete.
    EXPECT_EQ(error_of(c.client.request("APIStateRequest")), "APIStateResponse");
    const auto events = c.client.ofType("HotkeyTriggeredEvent");
    // Three cases succeed: it-sparkle, it-bounce (as "bOuNcE") and hk-wave.
    ASSERT_EQ(events.size(), 3u); // none for the refusals
    // For an item's hotkey, modelID holds the item's instance ID and modelName the item's file
    // name.
    EXPECT_EQ(events[0]["data"], (Json{{"hotkeyID", "it-sparkle"},
                                       {"hotkeyName", "Sparkle"},
                                       {"hotkeyAction", "ToggleExpression"},
                                       {"hotkeyFile", "Sparkle.exp3.json"},
                                       {"hotkeyTriggeredByAPI", true},
                                       {"modelID", "item-ribbon"},
                                       {"modelName", RIBBON},
                                       {"isLive2DItem", true}}));
    // An item hotkey changes nothing of the model's.
    const Json expressions = c.client.request("ExpressionStateRequest")["data"]["expressions"];
    EXPECT_EQ(expressions[0]["active"], false);

    // Items stay in the scene with no model loaded: their hotkeys still run, the model's get 201.
    ASSERT_EQ(c.sim.command("unload"), "ok");
    // With the model unloaded, the item's hotkey is still accepted, while the next line shows the
    // model's own hotkey is refused.
    EXPECT_EQ(error_of(c.client.request("HotkeyTriggerRequest",
                                        {{"hotkeyID", "it-sparkle"}, {"itemInstanceID", "item-ribbon"}})),
              "HotkeyTriggerResponse");
    EXPECT_EQ(error_of(c.client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-wave"}})), "APIError 201");
}

// Passing these arguments drops "--no-hotkey-limits", so cooldown and queueing apply here.
TEST(Items, ItemHotkeysHaveTheCooldownAndTheQueueOfTheModelsOwn) {
    Connected c;
    ASSERT_TRUE(c.start({"--hotkey-cooldown", "30", "--hotkey-interval", "30"}));
    ASSERT_EQ(error_of(c.client.subscribe("HotkeyTriggeredEvent")), "EventSubscriptionResponse");
    const Json sparkle{{"hotkeyID", "it-sparkle"}, {"itemInstanceID", "item-ribbon"}};
    ASSERT_EQ(error_of(c.client.request("HotkeyTriggerRequest", sparkle)), "HotkeyTriggerResponse");
    // The same hotkey of the same item, triggered again at once, falls within the cooldown and
    // gets 203.
    EXPECT_EQ(error_of(c.client.request("HotkeyTriggerRequest", sparkle)), "APIError 203");
    // Another item's hotkey of the same ID is another hotkey; it waits in the queue.
    ASSERT_EQ(
        c.sim.command(
            R"j(load-item {"fileName":"Ribbon (@denchisoft)","instanceID":"item-ribbon-2","order":9})j"),
        "ok");
    // Accepted at once, but it runs only after the interval. The wait below is for the first
    // trigger's event alone.
    ASSERT_EQ(error_of(c.client.request("HotkeyTriggerRequest",
                                        {{"hotkeyID", "it-sparkle"}, {"itemInstanceID", "item-ribbon-2"}})),
              "HotkeyTriggerResponse");
    ASSERT_TRUE(wait_for([&] { return c.client.ofType("HotkeyTriggeredEvent").size() == 1; }));
    // Unloaded while it waits, its item's hotkey is dropped.
    ASSERT_EQ(c.sim.command("unload-item item-ribbon-2"), "ok");
    // Gives the queued hotkey well over its interval to run; the event count staying at 1 shows it
    // was dropped.
    QTest::qWait(200);
    EXPECT_EQ(c.client.ofType("HotkeyTriggeredEvent").size(), 1u);
    // The unloaded instance is gone, so its hotkeys now get the same 207 as an unknown instance.
    EXPECT_EQ(error_of(c.client.request("HotkeyTriggerRequest",
                                        {{"hotkeyID", "it-sparkle"}, {"itemInstanceID", "item-ribbon-2"}})),
              "APIError 207");
}

// Six sessions subscribe with different filters. Then two items are loaded and two unloaded, and
// each session's ItemEvents are compared with the ones its filter should let through.
TEST(Items, LoadingAndUnloadingSendItemEventsToTheSessionsTheyMatch) {
    Connected c;
    ASSERT_TRUE(c.start());
    struct Listener {
        const char* what;
        std::optional<Json> config; // nothing: not subscribed
        Strings seen;               // "Added item-cat", ...
        // Each listener gets its own client. The shared_ptr keeps a client at one address while
        // Listener values are copied into the vector and the vector grows.
        std::shared_ptr<Client> client = std::make_shared<Client>();
    };
    std::vector<Listener> listeners;
    // Instance IDs must match exactly, while a file name matches by a part of it ("heart",
    // ".png"). Matching either list is enough, and the part must match case ("HEART" matches
    // nothing).
    listeners.push_back({"every item",
                         Json::object(),
                         {"Added item-cat", "Added item-heart-2", "Removed item-cat", "Removed item-heart"}});
    listeners.push_back({"by instance ID",
                         Json{{"itemInstanceIDs", Json::array({"item-cat"})}},
                         {"Added item-cat", "Removed item-cat"}});
    listeners.push_back({"by part of the file name",
                         Json{{"itemFileNames", Json::array({"heart"})}},
                         {"Added item-heart-2", "Removed item-heart"}});
    listeners.push_back(
        {"by either list",
         Json{{"itemInstanceIDs", Json::array({"item-cat"})}, {"itemFileNames", Json::array({".png"})}},
         {"Added item-cat", "Added item-heart-2", "Removed item-cat", "Removed item-heart"}});
    listeners.push_back(
        {"matching none",
         Json{{"itemInstanceIDs", Json::array({"item-nothing"})}, {"itemFileNames", Json::array({"HEART"})}},
         {}});
    listeners.push_back({"not subscribed", std::nullopt, {}});
    for (Listener& l : listeners) {
        ASSERT_TRUE(l.client->openAuthenticated(c.sim.port()));
        if (l.config) {
            ASSERT_EQ(error_of(l.client->subscribe("ItemEvent", *l.config)), "EventSubscriptionResponse");
        }
    }

    // Order 7 is free. The position given here comes back as itemPosition in the Added event.
    ASSERT_EQ(
        c.sim.command(
            R"j(load-item {"fileName":"Cat (@someone)","instanceID":"item-cat","order":7,"positionX":0.25,"positionY":-0.5})j"),
        "ok");
    // Order -30 is the lowest free spot and is accepted.
    ASSERT_EQ(
        c.sim.command(R"j(load-item {"fileName":"heart.png","instanceID":"item-heart-2","order":-30})j"),
        "ok");
    ASSERT_EQ(c.sim.command("unload-item item-cat"), "ok");
    // item-heart came from the scene rather than a load-item, yet its removal is reported the same
    // way.
    ASSERT_EQ(c.sim.command("unload-item item-heart"), "ok");
    for (Listener& l : listeners)
        EXPECT_EQ(error_of(l.client->request("APIStateRequest")),
                  "APIStateResponse"); // the events came first

    for (Listener& l : listeners) {
        SCOPED_TRACE(l.what);
        Strings seen;
        for (const Json& event : l.client->ofType("ItemEvent"))
            seen.push_back(event["data"]["itemEventType"].get<std::string>() + " " +
                           event["data"]["itemInstanceID"].get<std::string>());
        EXPECT_EQ(seen, l.seen);
    }
    // The unfiltered listener saw all four events, in the order they happened.
    const auto events = listeners[0].client->ofType("ItemEvent");
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]["data"], (Json{{"itemEventType", "Added"},
                                       {"itemInstanceID", "item-cat"},
                                       {"itemFileName", CAT},
                                       {"itemPosition", {{"x", 0.25}, {"y", -0.5}}}}));
    // A Removed event still carries the file name of the unloaded item.
    EXPECT_EQ(events[2]["data"]["itemFileName"], CAT);

    // The list follows.
    const Json list = c.client.request("ItemListRequest", {{"includeItemInstancesInScene", true}})["data"];
    EXPECT_EQ(strings_of(list["itemInstancesInScene"], "instanceID"),
              (Strings{"item-heart-2", "item-ribbon", "item-sparkles"}));
    EXPECT_EQ(list["itemsInSceneCount"], 3);
}

// Each malformed or conflicting load-item or unload-item command must return an error line
// beginning with the expected text.
TEST(Items, LoadItemAndUnloadItemRefuseWhatCannotBe) {
    struct Case {
        std::string command;
        std::string answer; // what the error line starts with
    };
    // A missing order is refused the same way as 0 or 31. A taken order names the item that holds
    // it. A duplicate instance ID is refused even when its order is free. unload-item takes
    // exactly one ID.
    const std::vector<Case> cases = {
        {"load-item", "error: load-item needs an item, as a JSON object"},
        {"load-item {", "error: not valid JSON"},
        {"load-item []", "error: must be a JSON object"},
        {R"j(load-item {"instanceID":"x","order":9})j", "error: missing member \"fileName\""},
        {R"j(load-item {"fileName":"nothing.png","instanceID":"x","order":9})j",
         "error: fileName: no item file \"nothing.png\""},
        {R"j(load-item {"fileName":"heart.png","order":9})j", "error: missing member \"instanceID\""},
        {R"j(load-item {"fileName":"heart.png","instanceID":"","order":9})j",
         "error: instanceID: must not be empty"},
        {R"j(load-item {"fileName":"heart.png","instanceID":"item-heart","order":9})j",
         "error: instanceID: an item with instanceID \"item-heart\" is in the scene"},
        {R"j(load-item {"fileName":"heart.png","instanceID":"x","order":2})j",
         "error: order: order 2 is taken by \"item-ribbon\""},
        {R"j(load-item {"fileName":"heart.png","instanceID":"x","order":0})j",
         "error: order: must be -30 to 30 but 0"},
        {R"j(load-item {"fileName":"heart.png","instanceID":"x","order":31})j",
         "error: order: must be -30 to 30 but 0"},
        {R"j(load-item {"fileName":"heart.png","instanceID":"x"})j", "error: order: must be -30 to 30 but 0"},
        {R"j(load-item {"fileName":"heart.png","instanceID":"x","order":9,"locked":"yes"})j",
         "error: locked: must be true or false"},
        {"unload-item", "error: unload-item needs one instanceID"},
        {"unload-item item-heart item-ribbon", "error: unload-item needs one instanceID"},
        {"unload-item item-nothing", "error: no item with instanceID \"item-nothing\" in the scene"},
    };
    Connected c;
    ASSERT_TRUE(c.start());
    // The subscription lets the test show that no refused command sent an ItemEvent.
    ASSERT_EQ(error_of(c.client.subscribe("ItemEvent")), "EventSubscriptionResponse");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        const std::string answer = c.sim.command(k.command);
        // Only the start of the answer is compared, so anything the simulator adds after the
        // expected text does not matter.
        EXPECT_TRUE(answer.starts_with(k.answer)) << answer;
    }
    // None of them changed the scene or told anyone of an item.
    const Json list = c.client.request("ItemListRequest", {{"includeItemInstancesInScene", true}})["data"];
    EXPECT_EQ(list["itemsInSceneCount"], 3);
    EXPECT_TRUE(c.client.ofType("ItemEvent").empty());
}
