// Hotkey triggers and what they do: expressions, animations, idle animations, model changes.
#include "harness.h"

#include <QElapsedTimer>
#include <map>

using namespace simtest;

namespace {

// An authenticated client of a simulator running the test scene. Unless `limits`, every
// triggered hotkey runs at once: the rate limits have tests of their own.
struct Connected {
    Simulator sim;
    Client client;

    ::testing::AssertionResult start(const QStringList& arguments = {}, bool limits = false) {
        // With limits false, --no-hotkey-limits goes first and the caller's arguments follow it.
        // With limits true the arguments pass alone, so the test sets the cooldown, interval or
        // queue itself. Each step returns the first failure, so ASSERT_TRUE(c.start()) reports
        // which step went wrong.
        if (auto started = sim.start(limits ? arguments : QStringList{"--no-hotkey-limits"} + arguments);
            !started)
            return started;
        if (auto opened = client.open(sim.port()); !opened)
            return opened;
        // authenticate() signals failure with an empty token rather than an AssertionResult, so
        // the failure is built here.
        if (client.authenticate().empty())
            return ::testing::AssertionFailure() << "authentication failed";
        return ::testing::AssertionSuccess();
    }
};

// Maps each expression file of the loaded model to its active flag, from an ExpressionStateRequest
// without details. A std::map makes the comparisons in the tests independent of the order the
// reply lists expressions in.
std::map<std::string, bool> active_expressions(Client& client) {
    std::map<std::string, bool> result;
    const Json reply = client.request("ExpressionStateRequest");
    for (const Json& expression : reply["data"]["expressions"])
        result[expression["file"]] = expression["active"];
    return result;
}

// The data a ModelAnimationEvent is expected to carry for one of Alpha's animations;
// animationEventData is "Anim_" followed by the event type. ordered_json equality is used against
// it, so the members are listed in the order the host is expected to send them.
Json animation_event(const char* type, double time, const char* file, double length, bool idle) {
    return Json{{"animationEventType", type},
                {"animationEventTime", time},
                {"animationEventData", std::string("Anim_") + type},
                {"animationName", file},
                {"animationLength", length},
                {"isIdleAnimation", idle},
                {"modelID", MODEL_A},
                {"modelName", "Alpha"},
                {"isLive2DItem", false}};
}

} // namespace

// Hotkeys are found by their exact ID or by their name in any case, including a non-ASCII name
// (LÄCHELN). "HK-GLASSES" shows that IDs are case-sensitive. "Wave" names both hk-wave and
// hk-wave-copy, and a lookup by that name is expected to give hk-wave. An empty ID, a missing ID,
// and names not found among Alpha's hotkeys give 202. An itemInstanceID gives 207 even with a
// valid hotkey.
TEST(Hotkeys, TriggersByIdOrByNameIgnoringCase) {
    struct Case {
        Json data;
        // For a success this is the hotkeyID the reply and event must name; for a refusal it is
        // the error string error_of() gives.
        std::string expected; // resolved hotkeyID, or the error
        const char* name;
        const char* type;
        const char* file;
    };
    // hk-unnamed has an empty name and file and the action Unset, yet its trigger still succeeds
    // and sends an event.
    const std::vector<Case> cases = {
        {{{"hotkeyID", "hk-glasses"}}, "hk-glasses", "Glasses", "ToggleExpression", "Glasses.exp3.json"},
        {{{"hotkeyID", "GLASSES"}}, "hk-glasses", "Glasses", "ToggleExpression", "Glasses.exp3.json"},
        {{{"hotkeyID", "wAvE"}}, "hk-wave", "Wave", "TriggerAnimation", "Wave.motion3.json"},
        {{{"hotkeyID", "hk-wave-copy"}}, "hk-wave-copy", "Wave", "TriggerAnimation", "Wave.motion3.json"},
        {{{"hotkeyID", "LÄCHELN"}}, "hk-laecheln", "Lächeln", "ToggleExpression", "Smile.exp3.json"},
        {{{"hotkeyID", "hk-unnamed"}}, "hk-unnamed", "", "Unset", ""},
        {{{"hotkeyID", ""}}, "APIError 202", "", "", ""},
        {{{"hotkeyID", "Frown"}}, "APIError 202", "", "", ""},
        {{{"hotkeyID", "hk-frown"}}, "APIError 202", "", "", ""},
        {{{"hotkeyID", "HK-GLASSES"}}, "APIError 202", "", "", ""},
        {Json::object(), "APIError 202", "", "", ""},
        {{{"hotkeyID", "hk-glasses"}, {"itemInstanceID", "item-1"}}, "APIError 207", "", "", ""},
    };
    Connected c;
    ASSERT_TRUE(c.start());
    ASSERT_EQ(error_of(c.client.subscribe("HotkeyTriggeredEvent")), "EventSubscriptionResponse");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.data.dump());
        const Json event = trigger_expecting(c.client, k.data, k.expected);
        // For a refusal trigger_expecting has already checked the error and returned null, so
        // there is no event to compare.
        if (k.expected.starts_with("APIError"))
            continue;
        EXPECT_EQ(event["data"], (Json{{"hotkeyID", k.expected},
                                       {"hotkeyName", k.name},
                                       {"hotkeyAction", k.type},
                                       {"hotkeyFile", k.file},
                                       {"hotkeyTriggeredByAPI", true},
                                       {"modelID", MODEL_A},
                                       {"modelName", "Alpha"},
                                       {"isLive2DItem", false}}));
    }
    // The APIStateResponse arrives after every event sent before it, so ofType now holds all
    // HotkeyTriggeredEvents. There are 6, one for each successful case and none for the refusals.
    EXPECT_EQ(error_of(c.client.request("APIStateRequest")), "APIStateResponse");
    EXPECT_EQ(c.client.ofType("HotkeyTriggeredEvent").size(), 6u); // none for the failures
}

// Three sessions subscribe with different configs; c.client sends both triggers. The default
// subscriber gets both events. ignoresAPI gets none, because both triggers came through the API.
// onlyAnimations gets only hk-wave, the TriggerAnimation hotkey, and not hk-smile, an expression
// toggle.
TEST(Hotkeys, TriggeredEventFollowsEachSessionsConfig) {
    Connected c;
    ASSERT_TRUE(c.start());
    Client ignoresAPI;
    Client onlyAnimations;
    for (Client* client : {&ignoresAPI, &onlyAnimations}) {
        ASSERT_TRUE(client->open(c.sim.port()));
        ASSERT_FALSE(client->authenticate().empty());
    }
    ASSERT_EQ(error_of(c.client.subscribe("HotkeyTriggeredEvent")), "EventSubscriptionResponse");
    ASSERT_EQ(error_of(ignoresAPI.subscribe("HotkeyTriggeredEvent", {{"ignoreHotkeysTriggeredByAPI", true}})),
              "EventSubscriptionResponse");
    ASSERT_EQ(
        error_of(onlyAnimations.subscribe("HotkeyTriggeredEvent", {{"onlyForAction", "TriggerAnimation"}})),
        "EventSubscriptionResponse");

    ASSERT_EQ(error_of(c.client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-smile"}})),
              "HotkeyTriggerResponse");
    ASSERT_EQ(error_of(c.client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-wave"}})),
              "HotkeyTriggerResponse");
    // The events reach c.client asynchronously after the replies, so they are waited for before
    // the other sessions are checked.
    ASSERT_TRUE(wait_for([&] { return c.client.ofType("HotkeyTriggeredEvent").size() == 2; }));
    // A reply on each connection comes after every event sent to it before.
    for (Client* client : {&ignoresAPI, &onlyAnimations})
        ASSERT_EQ(error_of(client->request("APIStateRequest")), "APIStateResponse");
    EXPECT_TRUE(ignoresAPI.ofType("HotkeyTriggeredEvent").empty());
    const auto animations = onlyAnimations.ofType("HotkeyTriggeredEvent");
    ASSERT_EQ(animations.size(), 1u);
    EXPECT_EQ(animations[0]["data"]["hotkeyID"], "hk-wave");
}

// --load-cooldown 30 would refuse any second ModelLoadRequest for 30 s, and --load-time 0 makes
// loads complete at once. The first load to Beta is still accepted. "To Alpha" is a name of one of
// Beta's hotkeys, resolved to hk-to-alpha, and its model change goes through despite the running
// cooldown.
TEST(Hotkeys, ChangeVTSModelLoadsTheModelWithThatFileEvenDuringTheCooldown) {
    Connected c;
    ASSERT_TRUE(c.start({"--load-cooldown", "30", "--load-time", "0"}));
    ASSERT_EQ(error_of(c.client.subscribe("HotkeyTriggeredEvent")), "EventSubscriptionResponse");
    ASSERT_EQ(error_of(c.client.subscribe("ModelLoadedEvent")), "EventSubscriptionResponse");
    ASSERT_EQ(error_of(c.client.request("ModelLoadRequest", {{"modelID", MODEL_B}})), "ModelLoadResponse");

    // Messages from this index on come after the trigger, so Beta's own ModelLoadedEvent from the
    // request above is skipped.
    const size_t from = c.client.received();
    const Json reply = c.client.request("HotkeyTriggerRequest", {{"hotkeyID", "To Alpha"}});
    ASSERT_EQ(error_of(reply), "HotkeyTriggerResponse");
    EXPECT_EQ(reply["data"]["hotkeyID"], "hk-to-alpha");
    const Json loaded = c.client.waitFor(
        [](const Json& m) {
            return m["messageType"] == "ModelLoadedEvent" && m["data"]["modelID"] == MODEL_A;
        },
        from);
    EXPECT_EQ(loaded["data"], (Json{{"modelLoaded", true}, {"modelName", "Alpha"}, {"modelID", MODEL_A}}));
    const Json triggered = c.client.waitForType("HotkeyTriggeredEvent", from);
    EXPECT_EQ(triggered["data"]["modelID"], MODEL_B); // the hotkey belongs to the model it was run in
    EXPECT_EQ(triggered["data"]["hotkeyFile"], "Alpha.vtube.json");
    EXPECT_EQ(c.client.request("CurrentModelRequest")["data"]["modelID"], MODEL_A);
    // The hotkey's load started the cooldown again.
    EXPECT_EQ(error_of(c.client.request("ModelLoadRequest", {{"modelID", MODEL_B}})), "APIError 153");
}

// Alpha starts with Glasses on and Smile off. Each step triggers one hotkey by ID or by name in
// any case and then reads the state. Lächeln toggles the same Smile expression as hk-smile.
// hk-clear turns every expression off. hk-shot, triggered with both already off, leaves them off.
TEST(Expressions, ToggleAndRemoveAllShowInTheState) {
    Connected c;
    ASSERT_TRUE(c.start());
    // With details, every member of an expression is present, and Smile is listed before Glasses.
    const Json state = c.client.request("ExpressionStateRequest", {{"details", true}});
    ASSERT_EQ(error_of(state), "ExpressionStateResponse");
    EXPECT_EQ(state["data"]["modelLoaded"], true);
    EXPECT_EQ(state["data"]["modelName"], "Alpha");
    EXPECT_EQ(state["data"]["modelID"], MODEL_A);
    ASSERT_EQ(state["data"]["expressions"].size(), 2u);
    EXPECT_EQ(state["data"]["expressions"][0],
              (Json{{"name", "Smile"},
                    {"file", "Smile.exp3.json"},
                    {"active", false},
                    {"deactivateWhenKeyIsLetGo", false},
                    {"autoDeactivateAfterSeconds", false},
                    {"secondsRemaining", 0},
                    {"usedInHotkeys", Json::array({Json{{"name", "Smile"}, {"id", "hk-smile"}},
                                                   Json{{"name", "Lächeln"}, {"id", "hk-laecheln"}}})},
                    {"parameters", Json::array({Json{{"name", "ParamMouthForm"}, {"value", 1}},
                                                Json{{"name", "ParamEyeLSmile"}, {"value", 0.5}}})}}));
    EXPECT_EQ(state["data"]["expressions"][1]["active"], true);
    EXPECT_EQ(state["data"]["expressions"][1]["parameters"],
              Json::array({Json{{"name", "ParamGlasses"}, {"value", -1}}}));

    using State = std::map<std::string, bool>;
    const std::vector<std::pair<const char*, State>> steps = {
        {"hk-smile", {{"Smile.exp3.json", true}, {"Glasses.exp3.json", true}}},
        {"Lächeln", {{"Smile.exp3.json", false}, {"Glasses.exp3.json", true}}},
        {"glasses", {{"Smile.exp3.json", false}, {"Glasses.exp3.json", false}}},
        {"hk-smile", {{"Smile.exp3.json", true}, {"Glasses.exp3.json", false}}},
        {"hk-glasses", {{"Smile.exp3.json", true}, {"Glasses.exp3.json", true}}},
        {"hk-clear", {{"Smile.exp3.json", false}, {"Glasses.exp3.json", false}}},
        {"hk-shot", {{"Smile.exp3.json", false}, {"Glasses.exp3.json", false}}},
    };
    for (const auto& [hotkey, expected] : steps) {
        ASSERT_EQ(error_of(c.client.request("HotkeyTriggerRequest", {{"hotkeyID", hotkey}})),
                  "HotkeyTriggerResponse");
        EXPECT_EQ(active_expressions(c.client), expected) << "after " << hotkey;
    }
}

// Details are listed only when details is the boolean true; "yes" counts as no details. An empty
// expressionFile acts like an absent one. A file name without the .exp3.json ending gives 600. A
// well-formed name that is not among the loaded model's expressions gives 601.
TEST(Expressions, StateRequestOptions) {
    struct Case {
        Json data;
        std::string expected;
        std::vector<std::string> files;
        // Expected counts are 0 when the reply lists no hotkeys or parameters for it, as without
        // details.
        size_t usedInHotkeys; // of the first expression
        size_t parameters;    // of the first expression
    };
    const std::vector<Case> cases = {
        {Json::object(), "ExpressionStateResponse", {"Smile.exp3.json", "Glasses.exp3.json"}, 0, 0},
        {{{"details", false}}, "ExpressionStateResponse", {"Smile.exp3.json", "Glasses.exp3.json"}, 0, 0},
        {{{"details", true}}, "ExpressionStateResponse", {"Smile.exp3.json", "Glasses.exp3.json"}, 2, 2},
        {{{"details", "yes"}}, "ExpressionStateResponse", {"Smile.exp3.json", "Glasses.exp3.json"}, 0, 0},
        {{{"expressionFile", ""}}, "ExpressionStateResponse", {"Smile.exp3.json", "Glasses.exp3.json"}, 0, 0},
        {{{"details", true}, {"expressionFile", "Glasses.exp3.json"}},
         "ExpressionStateResponse",
         {"Glasses.exp3.json"},
         1,
         1},
        {{{"expressionFile", "Glasses"}}, "APIError 600", {}, 0, 0},
        {{{"expressionFile", "Glasses.png"}}, "APIError 600", {}, 0, 0},
        {{{"expressionFile", "Missing.exp3.json"}}, "APIError 601", {}, 0, 0},
        {{{"expressionFile", "Frown.exp3.json"}}, "APIError 601", {}, 0, 0}, // Beta's, not loaded
    };
    Connected c;
    ASSERT_TRUE(c.start());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.data.dump());
        const Json reply = c.client.request("ExpressionStateRequest", k.data);
        ASSERT_EQ(error_of(reply), k.expected);
        // A refusal carries no expressions to check.
        if (k.files.empty())
            continue;
        std::vector<std::string> files;
        for (const Json& expression : reply["data"]["expressions"])
            files.push_back(expression["file"]);
        EXPECT_EQ(files, k.files);
        EXPECT_EQ(reply["data"]["expressions"][0]["usedInHotkeys"].size(), k.usedInHotkeys);
        EXPECT_EQ(reply["data"]["expressions"][0]["parameters"].size(), k.parameters);
    }
}

// active defaults to false when absent: the fourth case turns Smile off. fadeTime is accepted with
// any of these values. A file that is not a string ending in .exp3.json, or no file at all, gives
// 650. A well-formed name not in the loaded model gives 651.
TEST(Expressions, ActivationTurnsAnExpressionOnOrOff) {
    using State = std::map<std::string, bool>;
    struct Case {
        Json data;
        std::string expected;
        State after;
    };
    const std::vector<Case> cases = {
        {{{"expressionFile", "Smile.exp3.json"}, {"active", true}},
         "ExpressionActivationResponse",
         {{"Smile.exp3.json", true}, {"Glasses.exp3.json", true}}},
        {{{"expressionFile", "Smile.exp3.json"}, {"active", true}, {"fadeTime", 0.5}},
         "ExpressionActivationResponse",
         {{"Smile.exp3.json", true}, {"Glasses.exp3.json", true}}},
        {{{"expressionFile", "Glasses.exp3.json"}, {"active", false}, {"fadeTime", 7}},
         "ExpressionActivationResponse",
         {{"Smile.exp3.json", true}, {"Glasses.exp3.json", false}}},
        {{{"expressionFile", "Smile.exp3.json"}},
         "ExpressionActivationResponse",
         {{"Smile.exp3.json", false}, {"Glasses.exp3.json", false}}},
        {{{"expressionFile", "Smile"}, {"active", true}}, "APIError 650", {}},
        {{{"expressionFile", 7}, {"active", true}}, "APIError 650", {}},
        {{{"active", true}}, "APIError 650", {}},
        {{{"expressionFile", "Missing.exp3.json"}, {"active", true}}, "APIError 651", {}},
        {{{"expressionFile", "Frown.exp3.json"}, {"active", true}}, "APIError 651", {}}, // Beta's
    };
    Connected c;
    // --load-cooldown 0 lets the unload near the end of this test succeed at once, after the
    // scene's initial load.
    ASSERT_TRUE(c.start({"--load-cooldown", "0"}));
    ASSERT_EQ(error_of(c.client.subscribe("HotkeyTriggeredEvent")), "EventSubscriptionResponse");
    // The expected state starts from the scene's own: Glasses on, Smile off.
    State state = active_expressions(c.client);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.data.dump());
        const Json reply = c.client.request("ExpressionActivationRequest", k.data);
        ASSERT_EQ(error_of(reply), k.expected);
        if (k.expected == "ExpressionActivationResponse") {
            // A successful activation answers with an empty data object.
            EXPECT_EQ(reply["data"], Json::object());
            state = k.after;
        }
        EXPECT_EQ(active_expressions(c.client), state); // a refusal changes nothing
    }
    // A hotkey toggles from where the request left the expression; the request is no hotkey.
    ASSERT_EQ(error_of(c.client.request("ExpressionActivationRequest",
                                        {{"expressionFile", "Glasses.exp3.json"}, {"active", true}})),
              "ExpressionActivationResponse");
    // Glasses was just turned on by the request, so the hotkey turns it off. Exactly one
    // HotkeyTriggeredEvent follows, which shows that the request itself sent none.
    ASSERT_EQ(error_of(c.client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-glasses"}})),
              "HotkeyTriggerResponse");
    EXPECT_EQ(active_expressions(c.client)["Glasses.exp3.json"], false);
    EXPECT_EQ(c.client.ofType("HotkeyTriggeredEvent").size(), 1u);

    // With no model loaded, a good file name gets 652, a bad one still 650.
    ASSERT_EQ(error_of(c.client.request("ModelLoadRequest", {{"modelID", ""}})), "ModelLoadResponse");
    EXPECT_EQ(error_of(c.client.request("ExpressionActivationRequest",
                                        {{"expressionFile", "Smile.exp3.json"}, {"active", true}})),
              "APIError 652");
    EXPECT_EQ(error_of(c.client.request("ExpressionActivationRequest",
                                        {{"expressionFile", "Smile.png"}, {"active", true}})),
              "APIError 650");
}

// --load-cooldown 0 and --load-time 0 make each ModelLoadRequest take effect before its reply, so
// the state read right after shows the new model.
TEST(Expressions, LoadingAnotherModelTurnsTheOldModelsExpressionsOff) {
    Connected c;
    ASSERT_TRUE(c.start({"--load-cooldown", "0", "--load-time", "0"}));
    ASSERT_EQ(error_of(c.client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-smile"}})),
              "HotkeyTriggerResponse");
    EXPECT_EQ(active_expressions(c.client),
              (std::map<std::string, bool>{{"Smile.exp3.json", true}, {"Glasses.exp3.json", true}}));

    ASSERT_EQ(error_of(c.client.request("ModelLoadRequest", {{"modelID", MODEL_B}})), "ModelLoadResponse");
    const Json beta = c.client.request("ExpressionStateRequest");
    EXPECT_EQ(beta["data"]["modelName"], "Beta");
    // Beta's only expression, Frown, starts off.
    EXPECT_EQ(active_expressions(c.client), (std::map<std::string, bool>{{"Frown.exp3.json", false}}));

    // After Alpha is loaded again, Glasses is off as well, although it was on when the scene
    // started: a reload does not bring back the starting state.
    ASSERT_EQ(error_of(c.client.request("ModelLoadRequest", {{"modelID", MODEL_A}})), "ModelLoadResponse");
    EXPECT_EQ(active_expressions(c.client),
              (std::map<std::string, bool>{{"Smile.exp3.json", false}, {"Glasses.exp3.json", false}}));
}

// The timer starts before the trigger is sent, so the End of the 0.2 s Wave animation must come at
// least 200 ms later. Only two events arrive because Alpha's idle animations (30 and 40 s) do not
// end within the test.
TEST(Animations, StartAtOnceAndEndNoEarlierThanTheLength) {
    Connected c;
    ASSERT_TRUE(c.start());
    ASSERT_EQ(error_of(c.client.subscribe("ModelAnimationEvent")), "EventSubscriptionResponse");

    const size_t from = c.client.received();
    QElapsedTimer sinceTrigger;
    sinceTrigger.start();
    const Json reply = c.client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-wave"}});
    ASSERT_EQ(error_of(reply), "HotkeyTriggerResponse");
    const Json end = c.client.waitFor(
        [](const Json& m) {
            return m["messageType"] == "ModelAnimationEvent" && m["data"]["animationEventType"] == "End";
        },
        from);
    const qint64 elapsed = sinceTrigger.elapsed();
    ASSERT_TRUE(end.is_object());
    EXPECT_GE(elapsed, 200);

    const auto events = c.client.ofType("ModelAnimationEvent");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["data"], animation_event("Start", 0.0, "Wave.motion3.json", 0.2, false));
    // The End event reports the animation's length as its time, 0.2, rather than the measured
    // time.
    EXPECT_EQ(events[1]["data"], animation_event("End", 0.2, "Wave.motion3.json", 0.2, false));
}

// Switching the idle animation sends End for the old one, with its full length as the time, then
// Start for the new one. Switching to the idle animation already playing restarts it the same way.
TEST(Animations, IdleChangeEndsTheOldIdleAndStartsTheNew) {
    Connected c;
    ASSERT_TRUE(c.start());
    Client ignoresIdle;
    ASSERT_TRUE(ignoresIdle.open(c.sim.port()));
    ASSERT_FALSE(ignoresIdle.authenticate().empty());
    ASSERT_EQ(error_of(c.client.subscribe("ModelAnimationEvent")), "EventSubscriptionResponse");
    ASSERT_EQ(error_of(ignoresIdle.subscribe("ModelAnimationEvent", {{"ignoreIdleAnimations", true}})),
              "EventSubscriptionResponse");

    ASSERT_EQ(error_of(c.client.request("HotkeyTriggerRequest", {{"hotkeyID", "Idle B"}})),
              "HotkeyTriggerResponse");
    ASSERT_TRUE(wait_for([&] { return c.client.ofType("ModelAnimationEvent").size() == 2; }));
    auto events = c.client.ofType("ModelAnimationEvent");
    EXPECT_EQ(events[0]["data"], animation_event("End", 30, "IdleA.motion3.json", 30, true));
    EXPECT_EQ(events[1]["data"], animation_event("Start", 0.0, "IdleB.motion3.json", 40, true));

    // Triggered again, the new idle animation is the one that ends.
    ASSERT_EQ(error_of(c.client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-idle-b"}})),
              "HotkeyTriggerResponse");
    ASSERT_TRUE(wait_for([&] { return c.client.ofType("ModelAnimationEvent").size() == 4; }));
    events = c.client.ofType("ModelAnimationEvent");
    EXPECT_EQ(events[2]["data"], animation_event("End", 40, "IdleB.motion3.json", 40, true));
    EXPECT_EQ(events[3]["data"], animation_event("Start", 0.0, "IdleB.motion3.json", 40, true));

    // The session that ignores idle animations still sees triggered ones, and only those.
    ASSERT_EQ(error_of(ignoresIdle.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-wave"}})),
              "HotkeyTriggerResponse");
    // waitForType searches from the first message, so this is the first ModelAnimationEvent
    // ignoresIdle ever received, and it must be Wave's and not an idle one.
    const Json start = ignoresIdle.waitForType("ModelAnimationEvent");
    EXPECT_EQ(start["data"]["animationName"], "Wave.motion3.json");
    for (const Json& event : ignoresIdle.ofType("ModelAnimationEvent"))
        EXPECT_EQ(event["data"]["isIdleAnimation"], false);
}

namespace {

// The test scene with idle animations that loop within a test: IdleA 0.25 s, IdleB 0.3 s.
Json short_idle_scene() {
    Json scene = test_scene();
    // Relies on IdleA and IdleB being at positions 1 and 2 of Alpha's animations in test_scene().
    scene["models"][0]["animations"][1]["length"] = 0.25;
    scene["models"][0]["animations"][2]["length"] = 0.3;
    return scene;
}

// Collects the data of ModelAnimationEvents, with from counted among events of that type only, not
// among all received messages as in waitFor. A from past the end gives an empty list.
std::vector<Json> animation_events_from(const Client& client, size_t from) {
    std::vector<Json> events;
    const auto all = client.ofType("ModelAnimationEvent");
    for (size_t i = from; i < all.size(); ++i)
        events.push_back(all[i]["data"]);
    return events;
}

} // namespace

// Two sessions: client subscribes plainly after the scene has started, and ignoresIdle subscribes
// while ignoring idle animations. Because client subscribes partway through a pass, its events
// alternate starting with an End: End, Start, End, Start, End, Start. Each carries IdleA's 0.25 s
// length.
TEST(Animations, TheIdleAnimationLoopsWithEndThenStart) {
    Simulator sim;
    ASSERT_TRUE(sim.start({}, short_idle_scene()));
    Client client;
    Client ignoresIdle;
    for (Client* each : {&client, &ignoresIdle}) {
        ASSERT_TRUE(each->open(sim.port()));
        ASSERT_FALSE(each->authenticate().empty());
    }
    ASSERT_EQ(error_of(ignoresIdle.subscribe("ModelAnimationEvent", {{"ignoreIdleAnimations", true}})),
              "EventSubscriptionResponse");
    // The model loaded at start plays its idle animation already: a later subscriber sees it loop.
    QElapsedTimer sinceSubscribing;
    sinceSubscribing.start();
    ASSERT_EQ(error_of(client.subscribe("ModelAnimationEvent")), "EventSubscriptionResponse");
    // Six events are three loops of IdleA.
    ASSERT_TRUE(wait_for([&] { return client.ofType("ModelAnimationEvent").size() >= 6; }));
    // The third pass ends at least two lengths after the subscription.
    EXPECT_GE(sinceSubscribing.elapsed(), 500);
    auto events = animation_events_from(client, 0);
    // Steps over the three End/Start pairs at indexes 0, 2 and 4.
    for (size_t i = 0; i + 1 < 6; i += 2) {
        EXPECT_EQ(events[i], animation_event("End", 0.25, "IdleA.motion3.json", 0.25, true)) << i;
        EXPECT_EQ(events[i + 1], animation_event("Start", 0.0, "IdleA.motion3.json", 0.25, true)) << i;
    }

    // A new idle animation ends the old one and loops with its own length from then on.
    ASSERT_EQ(error_of(client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-idle-b"}})),
              "HotkeyTriggerResponse");
    // The reply follows the events sent before it, so this count already includes the End of IdleA
    // and the Start of IdleB from the switch. Stepping back two points at them, and four more
    // after that give the first full IdleB loop.
    const size_t changed = client.ofType("ModelAnimationEvent").size();
    ASSERT_TRUE(wait_for([&] { return client.ofType("ModelAnimationEvent").size() >= changed + 4; }));
    events = animation_events_from(client, changed - 2);
    EXPECT_EQ(events[0], animation_event("End", 0.25, "IdleA.motion3.json", 0.25, true));
    EXPECT_EQ(events[1], animation_event("Start", 0.0, "IdleB.motion3.json", 0.3, true));
    EXPECT_EQ(events[2], animation_event("End", 0.3, "IdleB.motion3.json", 0.3, true));
    EXPECT_EQ(events[3], animation_event("Start", 0.0, "IdleB.motion3.json", 0.3, true));
    // Any further events are later IdleB loops; IdleA must not come back.
    for (size_t i = 4; i < events.size(); ++i)
        EXPECT_EQ(events[i]["animationName"], "IdleB.motion3.json") << i;

    // Once this reply has arrived, any idle event sent to ignoresIdle would have arrived before
    // it.
    ASSERT_EQ(error_of(ignoresIdle.request("APIStateRequest")), "APIStateResponse");
    EXPECT_TRUE(ignoresIdle.ofType("ModelAnimationEvent").empty());
}

// With --load-cooldown 0, each load in this test is accepted straight after the one before.
// TestEvents serve as a clock, so the test waits a known time for animation events that must not
// come.
TEST(Animations, ALoadedModelStartsItsIdleAnimationAndAnUnloadedOneStopsSilently) {
    Simulator sim;
    ASSERT_TRUE(sim.start({"--load-cooldown", "0"}, short_idle_scene()));
    Client client;
    ASSERT_TRUE(client.openAuthenticated(sim.port()));
    ASSERT_EQ(error_of(client.subscribe("ModelLoadedEvent")), "EventSubscriptionResponse");
    ASSERT_EQ(error_of(client.subscribe("TestEvent")), "EventSubscriptionResponse");

    // Beta has no idle animation: its load sends no animation event, and Alpha's loop stops.
    ASSERT_EQ(error_of(client.request("ModelLoadRequest", {{"modelID", MODEL_B}})), "ModelLoadResponse");
    // The subscription to ModelAnimationEvent happens only after Beta's load, so nothing sent
    // before the switch can show up.
    ASSERT_TRUE(wait_for([&] { return !client.ofType("ModelLoadedEvent").empty(); }));
    ASSERT_EQ(error_of(client.subscribe("ModelAnimationEvent")), "EventSubscriptionResponse");
    // A second of TestEvents is four of Alpha's loops.
    const size_t tests = client.ofType("TestEvent").size();
    ASSERT_TRUE(wait_for([&] { return client.ofType("TestEvent").size() >= tests + 2; }));
    EXPECT_TRUE(client.ofType("ModelAnimationEvent").empty());

    // Alpha starts its idle animation once loaded, after its ModelLoadedEvent.
    const size_t from = client.received();
    ASSERT_EQ(error_of(client.request("ModelLoadRequest", {{"modelID", MODEL_A}})), "ModelLoadResponse");
    // Accepts either message, so the first that arrives decides the order. It must be the
    // ModelLoadedEvent for Alpha, before its idle animation starts.
    const Json first = client.waitFor(
        [](const Json& m) {
            return m["messageType"] == "ModelAnimationEvent" ||
                   (m["messageType"] == "ModelLoadedEvent" && m["data"]["modelID"] == MODEL_A);
        },
        from);
    EXPECT_EQ(first["messageType"], "ModelLoadedEvent");
    const Json start = client.waitForType("ModelAnimationEvent", from);
    EXPECT_EQ(start["data"], animation_event("Start", 0.0, "IdleA.motion3.json", 0.25, true));
    // Three events mean IdleA has gone through at least one End/Start loop after its Start.
    ASSERT_TRUE(wait_for([&] { return client.ofType("ModelAnimationEvent").size() >= 3; }));

    // Unloaded, it stops without an End.
    ASSERT_EQ(error_of(client.request("ModelLoadRequest", {{"modelID", ""}})), "ModelLoadResponse");
    // Both counts are taken after the unload reply. Waiting for two more TestEvents gives the loop
    // time to show an End if one were sent.
    const size_t stopped = client.ofType("ModelAnimationEvent").size();
    const size_t later = client.ofType("TestEvent").size();
    ASSERT_TRUE(wait_for([&] { return client.ofType("TestEvent").size() >= later + 2; }));
    EXPECT_EQ(client.ofType("ModelAnimationEvent").size(), stopped);
}

namespace {

// Counts how the answers to one burst split; refused is keyed by error_of(), as in "APIError 203".
struct Answers {
    size_t accepted = 0;
    std::map<std::string, size_t> refused; // by error
    qint64 elapsedMs = 0;                  // from before the first request to the last answer
};

// Sends `count` triggers of one hotkey without waiting between them, and counts the answers.
Answers burst(Client& client, const char* hotkey, size_t count) {
    // Every trigger in a burst uses the requestID "burst", so answers are counted rather than
    // paired with their requests. The count is rebuilt from all received messages each time it is
    // called.
    const auto answers_so_far = [&] {
        Answers answers;
        for (const char* type : {"HotkeyTriggerResponse", "APIError"})
            for (const Json& m : client.ofType(type))
                if (m["requestID"] == "burst") {
                    if (m["messageType"] == "APIError")
                        ++answers.refused[error_of(m)];
                    else
                        ++answers.accepted;
                }
        return answers;
    };
    const auto answered = [](const Answers& answers) {
        size_t n = answers.accepted;
        for (const auto& [error, times] : answers.refused)
            n += times;
        return n;
    };
    QElapsedTimer clock;
    clock.start();
    // All triggers go out without waiting for replies, so the host gets them as fast as the socket
    // delivers.
    for (size_t i = 0; i < count; ++i)
        client.sendText(envelope("HotkeyTriggerRequest", {{"hotkeyID", hotkey}}, "burst").dump());
    // wait_for gives up after its default 5000 ms. The counts are then whatever had arrived, and
    // elapsedMs includes the wait.
    wait_for([&] { return answered(answers_so_far()) == count; });
    Answers answers = answers_so_far();
    answers.elapsedMs = clock.elapsed();
    return answers;
}

} // namespace

// A 60 s cooldown with no interval: within the test each hotkey runs at most once. The cooldown
// belongs to the hotkey, not to its expression. SMILE is hk-smile by name and is refused.
// hk-laecheln toggles the same expression but is another hotkey, so it runs. Every refusal gives
// error 203.
TEST(HotkeyLimits, OneHotkeyRunsOncePerCooldown) {
    Connected c;
    ASSERT_TRUE(c.start({"--hotkey-cooldown", "60", "--hotkey-interval", "0"}, true));
    ASSERT_EQ(error_of(c.client.subscribe("HotkeyTriggeredEvent")), "EventSubscriptionResponse");
    const std::vector<std::pair<const char*, std::string>> steps = {
        {"hk-smile", "HotkeyTriggerResponse"},
        {"hk-smile", "APIError 203"},
        {"SMILE", "APIError 203"},                // the same hotkey by its name
        {"hk-laecheln", "HotkeyTriggerResponse"}, // another hotkey of the same expression
        {"hk-glasses", "HotkeyTriggerResponse"},
        {"hk-laecheln", "APIError 203"},
    };
    for (const auto& [hotkey, expected] : steps)
        EXPECT_EQ(error_of(c.client.request("HotkeyTriggerRequest", {{"hotkeyID", hotkey}})), expected)
            << hotkey;
    // Refused triggers ran nothing.
    EXPECT_EQ(active_expressions(c.client),
              (std::map<std::string, bool>{{"Smile.exp3.json", false}, {"Glasses.exp3.json", false}}));
    std::vector<std::string> ran;
    for (const Json& event : c.client.ofType("HotkeyTriggeredEvent"))
        ran.push_back(event["data"]["hotkeyID"]);
    EXPECT_EQ(ran, (std::vector<std::string>{"hk-smile", "hk-laecheln", "hk-glasses"}));

    // Once the cooldown is over, the hotkey runs again.
    const int cooldownMs = 300;
    Connected short_cooldown;
    ASSERT_TRUE(short_cooldown.start({"--hotkey-cooldown", "0.3"}, true));
    ASSERT_EQ(error_of(short_cooldown.client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-smile"}})),
              "HotkeyTriggerResponse");
    QElapsedTimer sinceTrigger; // started after the host's cooldown did
    sinceTrigger.start();
    // The condition turns true only once the cooldown has passed, and the timeout is 2 s longer so
    // the wait ends on the condition. The wait only needs time to pass, so its result goes
    // unchecked.
    wait_for([&] { return sinceTrigger.hasExpired(cooldownMs); }, cooldownMs + 2000);
    EXPECT_EQ(error_of(short_cooldown.client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-smile"}})),
              "HotkeyTriggerResponse");
}

TEST(HotkeyLimits, TriggersQueueUpAndRunOnePerInterval) {
    // Nothing is taken from the queue within the test: the first trigger runs, 32 wait, the rest
    // are refused.
    Connected full;
    // A 60 s interval means only the first trigger runs within the test. With no cooldown, the
    // same hotkey can be queued again and again.
    ASSERT_TRUE(full.start({"--hotkey-cooldown", "0", "--hotkey-interval", "60"}, true));
    ASSERT_EQ(error_of(full.client.subscribe("HotkeyTriggeredEvent")), "EventSubscriptionResponse");
    std::map<std::string, size_t> answers;
    for (int i = 0; i < 35; ++i)
        ++answers[error_of(full.client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-smile"}}))];
    // 35 requests: 1 runs, 32 are queued and answered with success like it, and the last 2 find
    // the queue full and get error 200.
    EXPECT_EQ(answers, (std::map<std::string, size_t>{{"HotkeyTriggerResponse", 33}, {"APIError 200", 2}}));
    EXPECT_EQ(full.client.ofType("HotkeyTriggeredEvent").size(), 1u);
    // Only the first trigger has run, so Smile has been toggled once, from off to on.
    EXPECT_EQ(active_expressions(full.client)["Smile.exp3.json"], true); // toggled once
    // --hotkey-queue sets the depth.
    Connected small;
    ASSERT_TRUE(
        small.start({"--hotkey-cooldown", "0", "--hotkey-interval", "60", "--hotkey-queue", "2"}, true));
    // With --hotkey-queue 2: 1 runs, 2 are queued, and the fourth is refused with 200. hk-shot is
    // simply a hotkey with no expression to toggle.
    std::vector<std::string> small_answers;
    for (int i = 0; i < 4; ++i)
        small_answers.push_back(
            error_of(small.client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-shot"}})));
    EXPECT_EQ(small_answers, (std::vector<std::string>{"HotkeyTriggerResponse", "HotkeyTriggerResponse",
                                                       "HotkeyTriggerResponse", "APIError 200"}));

    // Queued triggers run in order, one per interval, each with its events.
    const int intervalMs = 100;
    // A 0.1 s interval: the first trigger runs at once and each queued one 100 ms after the one
    // before. The four take at least 300 ms, and their events come in the order sent.
    Connected c;
    ASSERT_TRUE(c.start({"--hotkey-cooldown", "0", "--hotkey-interval", "0.1"}, true));
    ASSERT_EQ(error_of(c.client.subscribe("HotkeyTriggeredEvent")), "EventSubscriptionResponse");
    ASSERT_EQ(error_of(c.client.subscribe("ModelAnimationEvent")), "EventSubscriptionResponse");
    const std::vector<std::string> order = {"hk-smile", "hk-wave", "hk-glasses", "hk-shot"};
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    for (const std::string& hotkey : order)
        ASSERT_EQ(error_of(c.client.request("HotkeyTriggerRequest", {{"hotkeyID", hotkey}})),
                  "HotkeyTriggerResponse");
    ASSERT_TRUE(wait_for([&] { return c.client.ofType("HotkeyTriggeredEvent").size() == order.size(); }));
    EXPECT_GE(sinceFirst.elapsed(), static_cast<qint64>(order.size() - 1) * intervalMs);
    std::vector<std::string> ran;
    for (const Json& event : c.client.ofType("HotkeyTriggeredEvent"))
        ran.push_back(event["data"]["hotkeyID"]);
    EXPECT_EQ(ran, order);
    // hk-smile turned Smile on, and hk-glasses turned Glasses off from its starting on.
    EXPECT_EQ(active_expressions(c.client),
              (std::map<std::string, bool>{{"Smile.exp3.json", true}, {"Glasses.exp3.json", false}}));
    // With no from, this is the first ModelAnimationEvent received: Wave's Start, since the idle
    // animations do not end within the test.
    EXPECT_EQ(c.client.waitForType("ModelAnimationEvent")["data"]["animationName"], "Wave.motion3.json");
}

// A 1 s interval: hk-smile runs at once and hk-glasses waits in the queue. Loading Alpha again,
// which loads at once with no load cooldown, is expected to throw the waiting trigger away.
TEST(HotkeyLimits, AModelLoadDropsTheQueue) {
    Connected c;
    ASSERT_TRUE(c.start(
        {"--hotkey-cooldown", "0", "--hotkey-interval", "1", "--load-time", "0", "--load-cooldown", "0"},
        true));
    ASSERT_EQ(error_of(c.client.subscribe("HotkeyTriggeredEvent")), "EventSubscriptionResponse");
    ASSERT_EQ(error_of(c.client.subscribe("TestEvent")), "EventSubscriptionResponse");
    ASSERT_EQ(error_of(c.client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-smile"}})),
              "HotkeyTriggerResponse");
    ASSERT_EQ(error_of(c.client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-glasses"}})),
              "HotkeyTriggerResponse");
    ASSERT_EQ(error_of(c.client.request("ModelLoadRequest", {{"modelID", MODEL_A}})), "ModelLoadResponse");
    // Three TestEvents take two seconds: the queued trigger would have run within one.
    const size_t tests = c.client.ofType("TestEvent").size();
    ASSERT_TRUE(wait_for([&] { return c.client.ofType("TestEvent").size() >= tests + 3; }));
    ASSERT_EQ(c.client.ofType("HotkeyTriggeredEvent").size(), 1u);
    EXPECT_EQ(c.client.ofType("HotkeyTriggeredEvent")[0]["data"]["hotkeyID"], "hk-smile");
}

// frames5 is five frames at 60 fps, about 83.3 ms. The bound allows the at-once runs plus one per
// 83.3 ms of burst. The +1 covers a measured time just under a multiple: 166 ms gives 167 / 83.3,
// about 2.004, cast to 2, where 166 / 83.3 would give 1.99, cast to 1.
TEST(HotkeyLimits, DefaultsAreFiveFramesAtSixtyFramesPerSecond) {
    // However fast or slow this machine answers, accepted triggers of one hotkey are at least a
    // cooldown apart, and the queue lets out at most one per interval: so a burst that lasted
    // elapsedMs gets so many accepted at the most.
    const double frames5 = 5000.0 / 60;
    struct Case {
        const char* option; // the other limit, switched off
        size_t triggers;
        size_t fewest; // accepted however long the burst took
        const char* refusal;
    };
    const std::vector<Case> cases = {
        {"--hotkey-interval", 20, 1, "APIError 203"},
        // One runs at once and 32 wait; whatever the queue let out during the burst made room.
        {"--hotkey-cooldown", 45, 33, "APIError 200"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.option);
        Connected c;
        // Switches the named limit off and leaves the other at its default; limits is true so
        // --no-hotkey-limits is not added.
        ASSERT_TRUE(c.start({k.option, "0"}, true));
        Answers answers = burst(c.client, "hk-smile", k.triggers);
        // Every answer must be either an acceptance or the one refusal expected for this case; any
        // other error leaves the sum short.
        EXPECT_EQ(answers.accepted + answers.refused[k.refusal], k.triggers);
        EXPECT_GE(answers.accepted, k.fewest);
        EXPECT_LE(answers.accepted, k.fewest + static_cast<size_t>((answers.elapsedMs + 1) / frames5))
            << answers.elapsedMs << " ms";
    }
}
