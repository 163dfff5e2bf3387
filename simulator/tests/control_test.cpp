// The control channel: the host's user changes things while plugins are connected.
#include "harness.h"

#include <QSignalSpy>
#include <map>

using namespace simtest;

namespace {

// A model ID of 32 lowercase hex digits that no model of the starting scene uses, shared by
// gamma_model and the checks on the added model.
const char* const GAMMA = "d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4";

// A third model, as the add-model command takes it: one line of JSON.
std::string gamma_model() {
    // dump() without indentation yields a single line, which the command channel needs because
    // each command ends at a newline. Grin's hotkey points to Gamma's own expression, and Back
    // points to Alpha's vtsModelName, so it is valid only while a model with that file exists.
    return Json{{"modelName", "Gamma"},
                {"modelID", GAMMA},
                {"vtsModelName", "Gamma.vtube.json"},
                {"expressions", Json::array({Json{{"file", "Grin.exp3.json"}}})},
                {"hotkeys", Json::array({Json{{"name", "Grin"},
                                              {"type", "ToggleExpression"},
                                              {"file", "Grin.exp3.json"},
                                              {"hotkeyID", "hk-grin"}},
                                         Json{{"name", "Back"},
                                              {"type", "ChangeVTSModel"},
                                              {"file", "Alpha.vtube.json"},
                                              {"hotkeyID", "hk-back"}}})}}
        .dump();
}

// Passing a modelID lists that model's hotkeys whether it is loaded or not (MODEL_B is asked while
// Alpha is loaded), in their listed order.
std::vector<std::string> hotkey_ids(Client& client, const std::string& model) {
    std::vector<std::string> ids;
    const Json reply = client.request("HotkeysInCurrentModelRequest", {{"modelID", model}});
    for (const Json& hotkey : reply["data"]["availableHotkeys"])
        ids.push_back(hotkey["hotkeyID"]);
    return ids;
}

// True once the socket is unconnected within wait_for's timeout; used both for host-initiated
// closes and after quit.
bool closed(Client& client) {
    return wait_for([&] { return client.socket().state() == QAbstractSocket::UnconnectedState; });
}

} // namespace

TEST(Control, AnswersEveryCommandWithOkOrOneErrorLine) {
    struct Case {
        std::string command;
        // Answers are compared by prefix, so an error line may carry more detail after the
        // expected start.
        std::string answer; // "ok", or what the error line starts with
    };
    // A valid hotkey that fails only when listed twice, which puts the duplicate at hotkeys[1].
    const std::string hotkey = R"({"name":"Nod","type":"MoveModel","hotkeyID":"hk-new"})";
    // "  deny-token   off  " shows that leading, trailing and repeated spaces are tolerated. A
    // load with two IDs fails on the count before either ID is looked up. The MODEL_B cases show
    // that a hotkey's file is checked against the model's expressions or the scene's
    // vtsModelNames, and that the hk-smile clash spans models.
    const std::vector<Case> cases = {
        {"hover", "error: unknown command \"hover\""},
        {"  deny-token   off  ", "ok"},
        {"deny-token", "error: deny-token needs on or off"},
        {"deny-token yes", "error: deny-token needs on or off"},
        {"load", "error: load needs one modelID"},
        {std::string("load ") + MODEL_B + " " + MODEL_A, "error: load needs one modelID"},
        {std::string("load ") + UNKNOWN_MODEL,
         "error: no model with modelID \"" + std::string(UNKNOWN_MODEL)},
        {"unload now", "error: unload takes no argument"},
        {"revoke-tokens all", "error: revoke-tokens takes no argument"},
        {"drop everything", "error: drop takes no argument"},
        {"close 1000", "error: close takes no argument"},
        {"quit now", "error: quit takes no argument"},
        {"trigger", "error: trigger needs a hotkey ID or name"},
        {"trigger hk-nothing", "error: no hotkey with ID or name \"hk-nothing\""},
        {"add-model", "error: add-model needs a model"},
        {"add-model {\"modelName\":", "error: not valid JSON"},
        {"add-model []", "error: must be a JSON object"},
        {"add-model {\"modelName\":\"X\"}", "error: missing member \"modelID\""},
        {"set-hotkeys", "error: set-hotkeys needs a modelID and the hotkeys"},
        {std::string("set-hotkeys ") + MODEL_A, "error: set-hotkeys needs a modelID and the hotkeys"},
        {std::string("set-hotkeys ") + UNKNOWN_MODEL + " []", "error: no model with modelID"},
        {std::string("set-hotkeys ") + MODEL_A + " {}", "error: hotkeys: must be an array"},
        {std::string("set-hotkeys ") + MODEL_A + " [" + hotkey + "," + hotkey + "]",
         "error: hotkeys[1].hotkeyID: hotkey ID \"hk-new\" is used twice"},
        {std::string("set-hotkeys ") + MODEL_B +
             R"( [{"name":"F","type":"ToggleExpression","file":"Grin.exp3.json","hotkeyID":"x"}])",
         "error: hotkeys[0].file: no expression \"Grin.exp3.json\""},
        {std::string("set-hotkeys ") + MODEL_B +
             R"( [{"name":"F","type":"MoveModel","hotkeyID":"hk-smile"}])",
         "error: hotkeys[0].hotkeyID: hotkey ID \"hk-smile\" is used twice"},
        {std::string("set-hotkeys ") + MODEL_B +
             R"( [{"name":"F","type":"ChangeVTSModel","file":"Nope.vtube.json","hotkeyID":"x"}])",
         "error: hotkeys[0].file: no model with vtsModelName \"Nope.vtube.json\""},
    };
    Simulator sim;
    ASSERT_TRUE(sim.start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The harness writes the command and reads one answer line back.
        const std::string answer = sim.command(c.command);
        EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
        // Every answer, error or not, is exactly one line.
        EXPECT_EQ(answer.find('\n'), std::string::npos);
    }
    // Blank lines are no commands and get no answer: the next answer is the next command's.
    EXPECT_EQ(sim.command("\n  \n\nunload"), "ok");
    // None of the refusals changed the scene.
    Client client;
    ASSERT_TRUE(client.openAuthenticated(sim.port()));
    // Still the starting two models: no refused add-model added one.
    EXPECT_EQ(client.request("AvailableModelsRequest")["data"]["numberOfModels"], 2);
    // MODEL_B keeps its three hotkeys after all the refused set-hotkeys aimed at it.
    EXPECT_EQ(hotkey_ids(client, MODEL_B),
              (std::vector<std::string>{"hk-frown", "hk-beta-only", "hk-to-alpha"}));
    // Alpha keeps all ten of its hotkeys after the refused duplicate list.
    EXPECT_EQ(hotkey_ids(client, MODEL_A).size(), 10u);
}

TEST(Control, AddModelMakesAModelAvailable) {
    Simulator sim;
    // Zero load time and cooldown let each load finish before the next request; --no-hotkey-limits
    // keeps back-to-back triggers from being held back.
    ASSERT_TRUE(sim.start({"--load-time", "0", "--load-cooldown", "0", "--no-hotkey-limits"}));
    Client client;
    ASSERT_TRUE(client.openAuthenticated(sim.port()));
    ASSERT_EQ(sim.command("add-model " + gamma_model()), "ok");

    const Json models = client.request("AvailableModelsRequest")["data"];
    ASSERT_EQ(models["numberOfModels"], 3);
    // The added model comes last, at index 2, is not loaded, and has an empty icon name since
    // gamma_model gives none.
    EXPECT_EQ(models["availableModels"][2], (Json{{"modelLoaded", false},
                                                  {"modelName", "Gamma"},
                                                  {"modelID", GAMMA},
                                                  {"vtsModelName", "Gamma.vtube.json"},
                                                  {"vtsModelIconName", ""}}));
    EXPECT_EQ(hotkey_ids(client, GAMMA), (std::vector<std::string>{"hk-grin", "hk-back"}));
    // error_of yields the message type of a successful reply, so equality with the response type
    // means the load succeeded.
    ASSERT_EQ(error_of(client.request("ModelLoadRequest", {{"modelID", GAMMA}})), "ModelLoadResponse");
    EXPECT_EQ(client.request("CurrentModelRequest")["data"]["modelName"], "Gamma");
    // Triggered by its name "Grin" rather than its ID; the request accepts either.
    ASSERT_EQ(error_of(client.request("HotkeyTriggerRequest", {{"hotkeyID", "Grin"}})),
              "HotkeyTriggerResponse");
    // Gamma has one expression, so index 0 is Grin, now on.
    EXPECT_EQ(client.request("ExpressionStateRequest")["data"]["expressions"][0]["active"], true);
    // hk-back changes to the model whose vtsModelName is Alpha.vtube.json; with zero load time the
    // next CurrentModelRequest already names Alpha.
    ASSERT_EQ(error_of(client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-back"}})),
              "HotkeyTriggerResponse");
    EXPECT_EQ(client.request("CurrentModelRequest")["data"]["modelName"], "Alpha");

    // The same model again, or one whose hotkey IDs or files clash, is refused.
    EXPECT_TRUE(sim.command("add-model " + gamma_model()).starts_with("error: modelID: model ID"));
    // A new modelID and vtsModelName remove those clashes, so the first one left is hk-grin,
    // already used by the Gamma added above.
    Json clash = Json::parse(gamma_model());
    clash["modelID"] = "e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5";
    clash["vtsModelName"] = "Delta.vtube.json";
    EXPECT_EQ(sim.command("add-model " + clash.dump()),
              "error: hotkeys[0].hotkeyID: hotkey ID \"hk-grin\" is used twice");
    // Still three models: the refused adds changed nothing.
    EXPECT_EQ(client.request("AvailableModelsRequest")["data"]["numberOfModels"], 3);
}

TEST(Control, SetHotkeysReplacesThemAndTellsSubscribersOfTheLoadedModel) {
    Simulator sim;
    ASSERT_TRUE(sim.start({"--no-hotkey-limits"}));
    Client client;
    Client other;
    // Both sessions authenticate, but only client subscribes, so other shows whether events go to
    // non-subscribers.
    for (Client* each : {&client, &other}) {
        ASSERT_TRUE(each->open(sim.port()));
        ASSERT_FALSE(each->authenticate().empty());
    }
    ASSERT_EQ(error_of(client.subscribe("ModelConfigChangedEvent")), "EventSubscriptionResponse");

    // Grin Wide toggles Alpha's Smile expression; Spin uses the action name SpinAround, which the
    // host lists with the description "Custom hotkey action".
    const Json hotkeys =
        Json::array({Json{{"name", "Grin Wide"},
                          {"type", "ToggleExpression"},
                          {"file", "Smile.exp3.json"},
                          {"hotkeyID", "hk-grin-wide"},
                          {"onScreenButtonID", 2}},
                     Json{{"name", "Spin"}, {"type", "SpinAround"}, {"hotkeyID", "hk-spin"}}});
    // Alpha is the model loaded at start, so its subscribers get a ModelConfigChangedEvent.
    ASSERT_EQ(sim.command(std::string("set-hotkeys ") + MODEL_A + " " + hotkeys.dump()), "ok");
    const Json event = client.waitForType("ModelConfigChangedEvent");
    ASSERT_TRUE(event.is_object());
    EXPECT_EQ(event["data"],
              (Json{{"modelID", MODEL_A}, {"modelName", "Alpha"}, {"hotkeyConfigChanged", true}}));

    // Without a modelID the request lists the loaded model's hotkeys, now just the two set above.
    const Json listed = client.request("HotkeysInCurrentModelRequest")["data"]["availableHotkeys"];
    ASSERT_EQ(listed.size(), 2u);
    // The host fills in the description from the type and an empty keyCombination, and keeps the
    // given onScreenButtonID.
    EXPECT_EQ(listed[0], (Json{{"name", "Grin Wide"},
                               {"type", "ToggleExpression"},
                               {"description", "Toggles an expression"},
                               {"file", "Smile.exp3.json"},
                               {"hotkeyID", "hk-grin-wide"},
                               {"keyCombination", Json::array()},
                               {"onScreenButtonID", 2}}));
    EXPECT_EQ(listed[1]["description"], "Custom hotkey action");
    // hk-smile went with the replaced list, so triggering it fails with APIError 202.
    EXPECT_EQ(error_of(client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-smile"}})), "APIError 202");
    // The lowercase "grin wide" still triggers Grin Wide, so names match regardless of case.
    EXPECT_EQ(error_of(client.request("HotkeyTriggerRequest", {{"hotkeyID", "grin wide"}})),
              "HotkeyTriggerResponse");
    // The expression's hotkeys are the new ones.
    const Json smile =
        client.request("ExpressionStateRequest", {{"details", true}})["data"]["expressions"][0];
    EXPECT_EQ(smile["active"], true);
    EXPECT_EQ(smile["usedInHotkeys"], Json::array({Json{{"name", "Grin Wide"}, {"id", "hk-grin-wide"}}}));

    // Another model's hotkeys change without an event; a refused change changes nothing.
    ASSERT_EQ(sim.command(std::string("set-hotkeys ") + MODEL_B + " []"), "ok");
    EXPECT_EQ(hotkey_ids(client, MODEL_B), std::vector<std::string>{});
    // A hotkey given only a name is refused, and Alpha keeps the two hotkeys set before.
    EXPECT_TRUE(
        sim.command(std::string("set-hotkeys ") + MODEL_A + " [{\"name\":\"x\"}]").starts_with("error: "));
    EXPECT_EQ(hotkey_ids(client, MODEL_A), (std::vector<std::string>{"hk-grin-wide", "hk-spin"}));
    // A request answered on the same connection comes before counting events, so the counts below
    // see whatever the host had sent.
    EXPECT_EQ(error_of(client.request("APIStateRequest")), "APIStateResponse");
    EXPECT_EQ(client.ofType("ModelConfigChangedEvent").size(), 1u);
    EXPECT_TRUE(other.ofType("ModelConfigChangedEvent").empty()); // not subscribed
}

TEST(Control, LoadAndUnloadAsTheUserDoes) {
    Simulator sim;
    // A 30-second API load cooldown and a one-second load time keep the load in progress long
    // enough to test against it.
    ASSERT_TRUE(sim.start({"--load-cooldown", "30", "--load-time", "1"}));
    Client client;
    ASSERT_TRUE(client.openAuthenticated(sim.port()));
    ASSERT_EQ(error_of(client.subscribe("ModelLoadedEvent")), "EventSubscriptionResponse");

    // The command is answered before the load finishes.
    ASSERT_EQ(sim.command(std::string("load ") + MODEL_B), "ok");
    // It loads as a ModelLoadRequest does, taking its time; meanwhile no other load.
    EXPECT_EQ(client.request("CurrentModelRequest")["data"]["modelLoaded"], false);
    EXPECT_EQ(sim.command(std::string("load ") + MODEL_A), "error: a model is being loaded");
    // A plugin's load during the user's load fails with APIError 154.
    EXPECT_EQ(error_of(client.request("ModelLoadRequest", {{"modelID", MODEL_A}})), "APIError 154");
    const Json loaded = client.waitForType("ModelLoadedEvent");
    EXPECT_EQ(loaded["data"], (Json{{"modelLoaded", true}, {"modelName", "Beta"}, {"modelID", MODEL_B}}));
    // The API's cooldown runs, but holds back no load of the user's.
    EXPECT_EQ(error_of(client.request("ModelLoadRequest", {{"modelID", MODEL_A}})), "APIError 153");
    // Unload is not held back by the API cooldown either.
    ASSERT_EQ(sim.command("unload"), "ok");
    // The unload sends a second ModelLoadedEvent, with modelLoaded false and the model that was
    // unloaded.
    ASSERT_TRUE(wait_for([&] { return client.ofType("ModelLoadedEvent").size() == 2; }));
    EXPECT_EQ(client.ofType("ModelLoadedEvent")[1]["data"],
              (Json{{"modelLoaded", false}, {"modelName", "Beta"}, {"modelID", MODEL_B}}));
    EXPECT_EQ(sim.command("unload"), "ok"); // nothing loaded: nothing happens
    // The user loads again while the API cooldown is still running.
    ASSERT_EQ(sim.command(std::string("load ") + MODEL_A), "ok");
    ASSERT_TRUE(wait_for([&] { return client.ofType("ModelLoadedEvent").size() == 3; }));
    EXPECT_EQ(client.ofType("ModelLoadedEvent")[2]["data"]["modelID"], MODEL_A);
    EXPECT_EQ(client.request("CurrentModelRequest")["data"]["modelID"], MODEL_A);
}

TEST(Control, TriggerIsTheUserPressingTheHotkeysKeys) {
    Simulator sim;
    // A 60-second API cooldown per hotkey shows which triggers it holds back; zero load time lets
    // the model change below finish quickly.
    ASSERT_TRUE(sim.start({"--hotkey-cooldown", "60", "--load-time", "0"}));
    Client client;
    ASSERT_TRUE(client.openAuthenticated(sim.port()));
    // A plugin that ignores the API's triggers still hears the user's.
    ASSERT_EQ(error_of(client.subscribe("HotkeyTriggeredEvent", {{"ignoreHotkeysTriggeredByAPI", true}})),
              "EventSubscriptionResponse");

    // The user triggers by hotkey ID, then by the name "Smile".
    ASSERT_EQ(sim.command("trigger hk-glasses"), "ok");
    ASSERT_EQ(sim.command("trigger Smile"), "ok");
    ASSERT_TRUE(wait_for([&] { return client.ofType("HotkeyTriggeredEvent").size() == 2; }));
    // A user's trigger is reported with hotkeyTriggeredByAPI false, so the
    // ignoreHotkeysTriggeredByAPI subscription still receives it.
    EXPECT_EQ(client.ofType("HotkeyTriggeredEvent")[0]["data"], (Json{{"hotkeyID", "hk-glasses"},
                                                                      {"hotkeyName", "Glasses"},
                                                                      {"hotkeyAction", "ToggleExpression"},
                                                                      {"hotkeyFile", "Glasses.exp3.json"},
                                                                      {"hotkeyTriggeredByAPI", false},
                                                                      {"modelID", MODEL_A},
                                                                      {"modelName", "Alpha"},
                                                                      {"isLive2DItem", false}}));
    EXPECT_EQ(client.ofType("HotkeyTriggeredEvent")[1]["data"]["hotkeyID"], "hk-smile");
    std::map<std::string, bool> active;
    const Json state = client.request("ExpressionStateRequest");
    for (const Json& expression : state["data"]["expressions"])
        active[expression["file"]] = expression["active"];
    // Comparing whole maps also checks that Alpha has exactly these two expressions.
    EXPECT_EQ(active, (std::map<std::string, bool>{{"Smile.exp3.json", true}, {"Glasses.exp3.json", false}}));

    // The user's keys are no API trigger: no cooldown holds them back, and the API's own
    // cooldown for that hotkey is not started by them.
    ASSERT_EQ(sim.command("trigger hk-smile"), "ok");
    // The first API trigger succeeds despite the user's triggers; the second within 60 seconds
    // fails with APIError 203.
    EXPECT_EQ(error_of(client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-smile"}})),
              "HotkeyTriggerResponse");
    EXPECT_EQ(error_of(client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-smile"}})), "APIError 203");
    // The user's trigger works while the API cooldown runs. Only user triggers reach the
    // subscriber, four in all, since the API's are ignored by the subscription.
    ASSERT_EQ(sim.command("trigger hk-smile"), "ok");
    ASSERT_TRUE(wait_for([&] { return client.ofType("HotkeyTriggeredEvent").size() == 4; }));

    // The rest of the line is the hotkey name, spaces included; this hotkey loads Beta.
    ASSERT_EQ(sim.command("trigger To Beta"), "ok");
    ASSERT_TRUE(
        wait_for([&] { return client.request("CurrentModelRequest")["data"]["modelID"] == MODEL_B; }));
    // hk-smile belongs to Alpha, and only the loaded model's hotkeys can be triggered.
    EXPECT_EQ(sim.command("trigger hk-smile"),
              "error: no hotkey with ID or name \"hk-smile\" in the loaded model");
    ASSERT_EQ(sim.command("unload"), "ok");
    // With no model loaded even Beta's own hotkey is refused.
    EXPECT_EQ(sim.command("trigger hk-frown"), "error: no model is loaded");
}

TEST(Control, RevokedTokensNoLongerAuthenticate) {
    Simulator sim;
    ASSERT_TRUE(sim.start({"--no-hotkey-limits"}));
    Client client;
    ASSERT_TRUE(client.open(sim.port()));
    // authenticate returns the granted token, or an empty string on failure.
    const std::string token = client.authenticate();
    ASSERT_FALSE(token.empty());
    ASSERT_EQ(error_of(client.subscribe("HotkeyTriggeredEvent")), "EventSubscriptionResponse");
    Client stranger; // connected, never authenticated
    ASSERT_TRUE(stranger.open(sim.port()));

    ASSERT_EQ(sim.command("revoke-tokens"), "ok");
    // The session lost its authentication: every request but the open three gets error 50.
    EXPECT_EQ(error_of(client.request("CurrentModelRequest")), "APIError 50");
    EXPECT_EQ(client.request("APIStateRequest")["data"]["currentSessionAuthenticated"], false);
    EXPECT_EQ(error_of(stranger.request("CurrentModelRequest")), "APIError 8");
    const Json credentials{
        {"pluginName", PLUGIN}, {"pluginDeveloper", DEVELOPER}, {"authenticationToken", token}};
    // The revoked token fails both on the same session and on a new connection.
    EXPECT_EQ(client.request("AuthenticationRequest", credentials)["data"]["authenticated"], false);
    EXPECT_EQ(error_of(client.request("CurrentModelRequest")), "APIError 50");
    Client later;
    ASSERT_TRUE(later.open(sim.port()));
    EXPECT_EQ(later.request("AuthenticationRequest", credentials)["data"]["authenticated"], false);

    // A new token works; the session's old subscriptions are gone.
    const std::string fresh = client.authenticate();
    // A fresh token must differ from the revoked one.
    ASSERT_FALSE(fresh.empty());
    EXPECT_NE(fresh, token);
    // The trigger would raise a HotkeyTriggeredEvent for a subscriber; after the round trip at 651
    // none has arrived.
    ASSERT_EQ(error_of(client.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-shot"}})),
              "HotkeyTriggerResponse");
    EXPECT_EQ(error_of(client.request("APIStateRequest")), "APIStateResponse");
    EXPECT_TRUE(client.ofType("HotkeyTriggeredEvent").empty());
    // Unsubscribing reports the count left, and 0 means no subscription survived the revocation.
    EXPECT_EQ(
        client.request("EventSubscriptionRequest",
                       {{"eventName", "TestEvent"}, {"subscribe", false}})["data"]["subscribedEventCount"],
        0);
}

TEST(Control, DenyTokenAtRunTime) {
    Simulator sim;
    // The host starts out denying token requests.
    ASSERT_TRUE(sim.start({"--deny-token"}));
    Client client;
    ASSERT_TRUE(client.open(sim.port()));
    const Json request{{"pluginName", PLUGIN}, {"pluginDeveloper", DEVELOPER}};
    EXPECT_EQ(error_of(client.request("AuthenticationTokenRequest", request)), "APIError 50");
    ASSERT_EQ(sim.command("deny-token off"), "ok");
    EXPECT_EQ(error_of(client.request("AuthenticationTokenRequest", request)), "AuthenticationTokenResponse");
    ASSERT_EQ(sim.command("deny-token on"), "ok");
    const Json denied = client.request("AuthenticationTokenRequest", request);
    EXPECT_EQ(error_of(denied), "APIError 50");
    // The denial carries this exact message text.
    EXPECT_EQ(denied["data"]["message"], "User has denied API access for your plugin.");
}

TEST(Control, DropCutsAndCloseClosesEverySession) {
    Simulator sim;
    // --record writes one JSON line per session record into the simulator's own directory.
    ASSERT_TRUE(sim.start({"--record", sim.path("record.jsonl")}));
    // Each command gets a fresh pair of clients so both end-of-session kinds are checked.
    for (const char* command : {"drop", "close"}) {
        SCOPED_TRACE(command);
        Client a;
        Client b;
        // The client's aboutToClose comes only with a close frame from the host.
        QSignalSpy closeFrames(&a.socket(), &QWebSocket::aboutToClose);
        for (Client* each : {&a, &b}) {
            ASSERT_TRUE(each->open(sim.port()));
            ASSERT_EQ(error_of(each->request("APIStateRequest")), "APIStateResponse");
        }
        ASSERT_EQ(sim.command(command), "ok");
        ASSERT_TRUE(closed(a));
        ASSERT_TRUE(closed(b));
        if (std::string(command) == "close") {
            EXPECT_GE(closeFrames.count(), 1);
            // close ends sessions with a close frame carrying GoingAway.
            EXPECT_EQ(a.socket().closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
        } else {
            // drop cuts the connection with no close frame.
            EXPECT_EQ(closeFrames.count(), 0);
        }
    }
    // The host goes on listening, and its record says it ended the sessions.
    Client after;
    ASSERT_TRUE(after.open(sim.port()));
    EXPECT_EQ(error_of(after.request("APIStateRequest")), "APIStateResponse");
    // Two sessions times two commands gives four records marked closedByHost; the session still
    // open after them adds none.
    ASSERT_TRUE(wait_for([&] {
        const auto lines = read_record(sim.path("record.jsonl"));
        return std::count_if(lines.begin(), lines.end(),
                             [](const Json& line) { return line.value("closedByHost", false); }) == 4;
    }));
}

TEST(Control, QuitEndsTheHostAsSigtermDoes) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    Client client;
    ASSERT_TRUE(client.open(sim.port()));
    ASSERT_EQ(error_of(client.request("APIStateRequest")), "APIStateResponse");
    // The spy is set up before quit so an exit that comes quickly is still counted.
    QSignalSpy finished(&sim.process(), &QProcess::finished);
    EXPECT_EQ(sim.command("quit"), "ok");
    // It may have ended while the answer was read.
    ASSERT_TRUE(finished.count() > 0 || finished.wait(5000));
    // quit makes the host exit normally with code 0.
    EXPECT_EQ(sim.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.process().exitCode(), 0);
    ASSERT_TRUE(closed(client));
    // Sessions end with GoingAway, as with close.
    EXPECT_EQ(client.socket().closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
}

TEST(Control, TheEndOfInputIsNoCommand) {
    // A last line without its newline still runs; then the input ends and the host goes on.
    Simulator sim;
    ASSERT_TRUE(sim.start());
    // No trailing newline: the line still counts as a command once input ends.
    sim.write("deny-token on");
    // Closing the host's standard input is the end of its input.
    sim.process().closeWriteChannel();
    ASSERT_TRUE(wait_for([&] { return sim.process().canReadLine(); }));
    // The unterminated line was run and answered.
    EXPECT_EQ(sim.process().readLine(), "ok\n");
    Client client;
    ASSERT_TRUE(client.open(sim.port()));
    // The command took effect: tokens are denied.
    EXPECT_EQ(error_of(client.request("AuthenticationTokenRequest",
                                      {{"pluginName", PLUGIN}, {"pluginDeveloper", DEVELOPER}})),
              "APIError 50");

    // Started with /dev/null as its input, as the demo and the tests start it, it serves on.
    Simulator quiet;
    quiet.withoutInput();
    ASSERT_TRUE(quiet.start());
    Client watcher;
    ASSERT_TRUE(watcher.openAuthenticated(quiet.port()));
    ASSERT_EQ(error_of(watcher.subscribe("TestEvent")), "EventSubscriptionResponse");
    // At least two TestEvents show the host keeps serving after its input ended at once.
    ASSERT_TRUE(wait_for([&] { return watcher.ofType("TestEvent").size() >= 2; }));
    EXPECT_EQ(quiet.process().state(), QProcess::Running);
    EXPECT_EQ(error_of(watcher.request("CurrentModelRequest")), "CurrentModelResponse");
    // Nothing was written to its output, since no command came.
    EXPECT_FALSE(quiet.process().canReadLine()); // nothing was answered
}
