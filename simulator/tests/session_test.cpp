// Subscriptions, the record file, the process (signals, command line, scene files, built-in scene).
#include "harness.h"

#include <QFile>
#include <QSignalSpy>
#include <csignal>
#include <optional>
#include <set>

using namespace simtest;

namespace {

// Counts record lines whose direction is "event" and whose event name matches; an empty list gives
// 0. The Record test polls it until all three sessions have logged "disconnected".
size_t count_events(const std::vector<Json>& lines, const char* event) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const Json& l) {
        return l["direction"] == "event" && l["event"] == event;
    }));
}

// Keeps only the lines of one session number, in file order. Callers index into the result by
// position, so that order is what their checks rely on.
std::vector<Json> of_session(const std::vector<Json>& lines, int session) {
    std::vector<Json> result;
    for (const Json& line : lines)
        if (line["session"] == session)
            result.push_back(line);
    return result;
}

} // namespace

// Each client owns its own subscription list. Client a's list grows in the order it subscribes,
// b's stays separate, and b unsubscribing leaves a's list alone. An event caused by a reaches only
// the sessions subscribed to it.
TEST(Subscriptions, BelongToTheirSession) {
    Simulator sim;
    ASSERT_TRUE(sim.start({"--no-hotkey-limits"}));
    Client a;
    Client b;
    // Both clients authenticate before subscribing, because an unauthenticated subscription is
    // refused with "APIError 8" in the next test.
    for (Client* client : {&a, &b}) {
        ASSERT_TRUE(client->open(sim.port()));
        ASSERT_FALSE(client->authenticate().empty());
    }
    // Builds the expected "data" of an EventSubscriptionResponse, where the count equals the
    // number of names. For example, {"HotkeyTriggeredEvent", "ModelAnimationEvent"} gives count 2.
    // JSON arrays compare element by element, so the order of names is checked too.
    const auto subscribed = [](const std::vector<std::string>& names) {
        return Json{{"subscribedEventCount", names.size()}, {"subscribedEvents", names}};
    };
    EXPECT_EQ(a.subscribe("HotkeyTriggeredEvent")["data"], subscribed({"HotkeyTriggeredEvent"}));
    EXPECT_EQ(a.subscribe("ModelAnimationEvent")["data"],
              subscribed({"HotkeyTriggeredEvent", "ModelAnimationEvent"}));
    // b's list holds only its own subscription, not the two that a made.
    EXPECT_EQ(b.subscribe("HotkeyTriggeredEvent")["data"], subscribed({"HotkeyTriggeredEvent"}));
    // Without "subscribe", a request unsubscribes.
    EXPECT_EQ(b.request("EventSubscriptionRequest", {{"eventName", "HotkeyTriggeredEvent"}})["data"],
              subscribed({}));

    // Client a triggers the hotkey, so only a, still subscribed, should get HotkeyTriggeredEvent.
    ASSERT_EQ(error_of(a.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-shot"}})),
              "HotkeyTriggerResponse");
    EXPECT_EQ(a.waitForType("HotkeyTriggeredEvent")["data"]["hotkeyID"], "hk-shot");
    // The round trip on b gives any HotkeyTriggeredEvent wrongly sent to b time to arrive before
    // the emptiness check.
    ASSERT_EQ(error_of(b.request("APIStateRequest")), "APIStateResponse");
    EXPECT_TRUE(b.ofType("HotkeyTriggeredEvent").empty());

    // Subscribing again replaces the config and keeps the order.
    EXPECT_EQ(a.subscribe("HotkeyTriggeredEvent", {{"ignoreHotkeysTriggeredByAPI", true}})["data"],
              subscribed({"HotkeyTriggeredEvent", "ModelAnimationEvent"}));
    // The config now asks to ignore hotkeys triggered through the API, so this second trigger must
    // add no event. The count stays at the 1 from the first trigger.
    ASSERT_EQ(error_of(a.request("HotkeyTriggerRequest", {{"hotkeyID", "hk-shot"}})),
              "HotkeyTriggerResponse");
    EXPECT_EQ(a.ofType("HotkeyTriggeredEvent").size(), 1u);

    // Each row holds a request's data and the list expected to remain after it. Unsubscribing from
    // an event never subscribed (TestEvent) changes nothing. Removing ModelAnimationEvent a second
    // time is a no-op rather than an error. Leaving out eventName while setting subscribe false
    // clears the whole list.
    const std::vector<std::pair<Json, std::vector<std::string>>> unsubscribes = {
        {{{"eventName", "TestEvent"}, {"subscribe", false}}, {"HotkeyTriggeredEvent", "ModelAnimationEvent"}},
        {{{"eventName", "ModelAnimationEvent"}, {"subscribe", false}}, {"HotkeyTriggeredEvent"}},
        {{{"eventName", "ModelAnimationEvent"}, {"subscribe", false}}, {"HotkeyTriggeredEvent"}},
        {{{"subscribe", false}}, {}},
    };
    // The rows run in order against the same session, so each expected list builds on the rows
    // before it.
    for (const auto& [data, left] : unsubscribes)
        EXPECT_EQ(a.request("EventSubscriptionRequest", data)["data"], subscribed(left)) << data.dump();
    // Refills the list so the empty-name unsubscribe below has something to clear.
    a.subscribe("TestEvent");
    a.subscribe("ModelLoadedEvent");
    // An empty eventName with subscribe false clears every subscription. The same empty name with
    // subscribe true is refused with APIError 950 in the next test.
    EXPECT_EQ(a.request("EventSubscriptionRequest", {{"eventName", ""}, {"subscribe", false}})["data"],
              subscribed({}));
}

TEST(Subscriptions, KnowsEveryEventAndRefusesBadOnes) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    Client client;
    ASSERT_TRUE(client.open(sim.port()));
    // Subscribing before authentication is refused with APIError 8, and that refusal must not
    // block the authentication that follows.
    EXPECT_EQ(error_of(client.subscribe("TestEvent")), "APIError 8");
    ASSERT_FALSE(client.authenticate().empty());

    // The names are subscribed in this order. The response below must list them in exactly this
    // order, which shows subscribing TestEvent again does not move it to the end.
    const std::vector<std::string> names = {"TestEvent",
                                            "ModelLoadedEvent",
                                            "TrackingStatusChangedEvent",
                                            "BackgroundChangedEvent",
                                            "ModelConfigChangedEvent",
                                            "ModelMovedEvent",
                                            "ModelOutlineEvent",
                                            "HotkeyTriggeredEvent",
                                            "ModelAnimationEvent",
                                            "ItemEvent",
                                            "ModelClickedEvent",
                                            "PostProcessingEvent",
                                            "Live2DCubismEditorConnectedEvent",
                                            "ArtMeshTrackingEvent",
                                            "ArtMeshOutlineEvent"};
    for (const std::string& name : names)
        EXPECT_EQ(error_of(client.subscribe(name)), "EventSubscriptionResponse") << name;
    EXPECT_EQ(client.request("EventSubscriptionRequest",
                             {{"eventName", "TestEvent"}, {"subscribe", true}})["data"]["subscribedEvents"],
              names);

    // An unknown, empty or missing eventName gives APIError 950 whatever the subscribe flag.
    // testMessageForEvent accepts 32 characters but refuses 33, so 32 is the largest accepted
    // length. A modelID config is refused with 100050 both as an array holding an invalid ID and
    // as a plain string. An unknown onlyForAction gives 100100, while a known action is accepted.
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"eventName", "NoSuchEvent"}, {"subscribe", true}}, "APIError 950"},
        {{{"eventName", "NoSuchEvent"}, {"subscribe", false}}, "APIError 950"},
        {{{"eventName", ""}, {"subscribe", true}}, "APIError 950"},
        {{{"subscribe", true}}, "APIError 950"},
        {{{"eventName", "TestEvent"},
          {"subscribe", true},
          {"config", {{"testMessageForEvent", std::string(33, 'm')}}}},
         "APIError 100000"},
        {{{"eventName", "TestEvent"},
          {"subscribe", true},
          {"config", {{"testMessageForEvent", std::string(32, 'm')}}}},
         "EventSubscriptionResponse"},
        {{{"eventName", "ModelLoadedEvent"},
          {"subscribe", true},
          {"config", {{"modelID", Json::array({"abc"})}}}},
         "APIError 100050"},
        {{{"eventName", "ModelLoadedEvent"}, {"subscribe", true}, {"config", {{"modelID", MODEL_A}}}},
         "APIError 100050"},
        {{{"eventName", "HotkeyTriggeredEvent"},
          {"subscribe", true},
          {"config", {{"onlyForAction", "Bogus"}}}},
         "APIError 100100"},
        {{{"eventName", "HotkeyTriggeredEvent"},
          {"subscribe", true},
          {"config", {{"onlyForAction", "MoveModel"}}}},
         "EventSubscriptionResponse"},
    };
    // The accepted cases subscribe to events already in the list, so they replace the config
    // without adding entries; the count check that follows depends on that.
    for (const auto& [data, expected] : cases)
        EXPECT_EQ(error_of(client.request("EventSubscriptionRequest", data)), expected) << data.dump();
    // Refused subscriptions changed nothing.
    EXPECT_EQ(
        client.request("EventSubscriptionRequest",
                       {{"eventName", "TestEvent"}, {"subscribe", true}})["data"]["subscribedEventCount"],
        names.size());
}

TEST(Subscriptions, ModelMovedEventComesOnceRightAfterSubscribingWhileAModelIsLoaded) {
    Simulator sim;
    ASSERT_TRUE(sim.start({"--load-cooldown", "0"}));
    Client client;
    ASSERT_TRUE(client.openAuthenticated(sim.port()));
    // The model's position is read before subscribing; the event must carry these same four
    // values.
    const Json position = client.request("CurrentModelRequest")["data"]["modelPosition"];

    // Marks how many messages have arrived so far, so the waits below only look at messages
    // received after the subscription request.
    const size_t from = client.received();
    ASSERT_EQ(error_of(client.subscribe("ModelMovedEvent")), "EventSubscriptionResponse");
    const Json moved = client.waitForType("ModelMovedEvent", from);
    ASSERT_TRUE(moved.is_object());
    // The event's data must have exactly these three members.
    EXPECT_EQ(member_names(moved["data"]),
              (std::vector<std::string>{"modelID", "modelName", "modelPosition"}));
    EXPECT_EQ(moved["data"]["modelID"], MODEL_A);
    EXPECT_EQ(moved["data"]["modelName"], "Alpha");
    EXPECT_EQ(member_names(moved["data"]["modelPosition"]),
              (std::vector<std::string>{"positionX", "positionY", "size", "rotation"}));
    for (const char* key : {"positionX", "positionY", "size", "rotation"})
        EXPECT_EQ(moved["data"]["modelPosition"][key], position[key]) << key;
    // It follows the subscription's answer, and comes once.
    const Json first = client.waitFor(
        [](const Json& m) {
            // Finds the first message after the mark that is either the event or the response. It
            // must be the response, so the event is sent only after the subscription is answered.
            return m["messageType"] == "ModelMovedEvent" || m["messageType"] == "EventSubscriptionResponse";
        },
        from);
    EXPECT_EQ(first["messageType"], "EventSubscriptionResponse");
    // This round trip lets any duplicate ModelMovedEvent arrive before the count is checked.
    EXPECT_EQ(error_of(client.request("APIStateRequest")), "APIStateResponse");
    EXPECT_EQ(client.ofType("ModelMovedEvent").size(), 1u);

    // Each subscription brings one; with no model loaded none comes.
    ASSERT_EQ(error_of(client.subscribe("ModelMovedEvent")), "EventSubscriptionResponse");
    // The second subscription while the model is still loaded brings a second event, making the
    // total 2.
    ASSERT_TRUE(wait_for([&] { return client.ofType("ModelMovedEvent").size() == 2; }));
    // A ModelLoadRequest with an empty modelID is answered normally and leaves no model loaded for
    // the next subscription.
    ASSERT_EQ(error_of(client.request("ModelLoadRequest", {{"modelID", ""}})), "ModelLoadResponse");
    ASSERT_EQ(error_of(client.subscribe("ModelMovedEvent")), "EventSubscriptionResponse");
    EXPECT_EQ(error_of(client.request("APIStateRequest")), "APIStateResponse");
    // The count stays at 2 because the subscription made with no model loaded brings no event; the
    // APIStateRequest round trip gives a stray event time to show up.
    EXPECT_EQ(client.ofType("ModelMovedEvent").size(), 2u);
}

TEST(Subscriptions, TestEventArrivesEverySecondWithItsMessage) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    Client client;
    ASSERT_TRUE(client.openAuthenticated(sim.port()));
    // The non-ASCII message must come back unchanged in each event's yourTestMessage.
    ASSERT_EQ(error_of(client.subscribe("TestEvent", {{"testMessageForEvent", "héllo"}})),
              "EventSubscriptionResponse");
    // Waits up to 5000 ms, enough for two events arriving about a second apart.
    ASSERT_TRUE(wait_for([&] { return client.ofType("TestEvent").size() >= 2; }, 5000));
    const auto events = client.ofType("TestEvent");
    EXPECT_EQ(events[0]["data"]["yourTestMessage"], "héllo");
    ASSERT_TRUE(events[0]["data"]["counter"].is_number_integer());
    // The counter rises from one TestEvent to the next.
    EXPECT_GT(events[1]["data"]["counter"].get<int>(), events[0]["data"]["counter"].get<int>());
}

TEST(Record, LogsFramesAndWhetherTheClientSentACloseFrame) {
    Simulator sim;
    // Sessions in the record are numbered 1, 2 and 3 in the order the three clients connect below.
    ASSERT_TRUE(sim.start({"--record", sim.path("record.jsonl")}));

    // Session 1 closes with its own code, session 2 with the default, session 3 drops the TCP connection.
    const std::string request = envelope("APIStateRequest", Json::object(), "rec-1").dump();
    // The binary frame carries the same request with a different requestID, so its reply can be
    // told apart from the text frame's reply.
    const std::string binary = envelope("APIStateRequest", Json::object(), "rec-2").dump();
    {
        Client client;
        ASSERT_TRUE(client.open(sim.port()));
        client.sendText(request);
        client.sendBinary(binary);
        ASSERT_TRUE(wait_for([&] { return client.ofType("APIStateResponse").size() == 2; }));
        // Custom close code 4000 with reason "bye"; both must appear in session 1's disconnected
        // line.
        client.socket().close(static_cast<QWebSocketProtocol::CloseCode>(4000), QStringLiteral("bye"));
        ASSERT_TRUE(wait_for([&] { return client.socket().state() == QAbstractSocket::UnconnectedState; }));
    }
    {
        Client client;
        ASSERT_TRUE(client.open(sim.port()));
        // A plain close() sends Qt's default close code, 1000, which session 2's record line must
        // show.
        client.socket().close();
        ASSERT_TRUE(wait_for([&] { return client.socket().state() == QAbstractSocket::UnconnectedState; }));
    }
    {
        Client client;
        ASSERT_TRUE(client.open(sim.port()));
        ASSERT_EQ(error_of(client.request("APIStateRequest")), "APIStateResponse");
        // abort() drops the TCP connection without a close frame, so session 3 must be recorded
        // with closeFrame false and code 1006.
        client.socket().abort();
    }
    const QString path = sim.path("record.jsonl");
    // The record is written by the simulator process, so the test polls the file until all three
    // disconnections are in it before reading it for good.
    ASSERT_TRUE(wait_for([&] { return count_events(read_record(path), "disconnected") == 3; }));
    const std::vector<Json> lines = read_record(path);

    // Every line's time must be an integer and must never decrease from one line to the next.
    qint64 previous = 0;
    for (const Json& line : lines) {
        ASSERT_TRUE(line["time"].is_number_integer()) << line.dump();
        EXPECT_GE(line["time"].get<qint64>(), previous);
        previous = line["time"];
    }

    const auto first = of_session(lines, 1);
    // Session 1 has six lines: connected, the text request, its reply, the binary request, its
    // reply and disconnected.
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(first[0]["event"], "connected");
    EXPECT_EQ(first[1]["direction"], "in");
    EXPECT_EQ(first[1]["kind"], "text");
    EXPECT_EQ(first[1]["frame"], request);
    EXPECT_EQ(first[2]["direction"], "out");
    EXPECT_EQ(first[2]["kind"], "text");
    const Json reply = Json::parse(first[2]["frame"].get<std::string>());
    EXPECT_EQ(reply["messageType"], "APIStateResponse");
    EXPECT_EQ(reply["requestID"], "rec-1");
    EXPECT_EQ(first[3]["direction"], "in");
    EXPECT_EQ(first[3]["kind"], "binary");
    EXPECT_EQ(first[3]["frame"], binary);
    // The reply to the binary frame carries the second requestID, rec-2.
    EXPECT_EQ(Json::parse(first[4]["frame"].get<std::string>())["requestID"], "rec-2");
    // The whole object is compared, so the disconnected line may hold no other members. Its time
    // is copied from itself because its value is not known in advance.
    EXPECT_EQ(first[5], (Json{{"time", first[5]["time"]},
                              {"direction", "event"},
                              {"session", 1},
                              {"event", "disconnected"},
                              {"closeFrame", true},
                              {"closeCode", 4000},
                              {"closeReason", "bye"},
                              {"closedByHost", false}}));

    const auto second = of_session(lines, 2);
    // Session 2 sent nothing, so it has only connected and disconnected.
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1]["closeFrame"], true);
    EXPECT_EQ(second[1]["closeCode"], 1000);

    const auto third = of_session(lines, 3);
    // Session 3 has four lines: connected, the request, its reply and disconnected.
    ASSERT_EQ(third.size(), 4u);
    EXPECT_EQ(third[3]["event"], "disconnected");
    EXPECT_EQ(third[3]["closeFrame"], false);
    EXPECT_EQ(third[3]["closeCode"], 1006);
    EXPECT_EQ(third[3]["closedByHost"], false);
}

TEST(Process, StopsCleanlyOnSigtermAndSigint) {
    // POSIX signals, sent with kill(); Windows has neither: skipped there.
#if defined(_WIN32)
    GTEST_SKIP() << "SIGTERM and SIGINT from another process are POSIX's";
#else
    // Each signal gets a fresh simulator and record file.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Simulator sim;
        ASSERT_TRUE(sim.start({"--record", sim.path("record.jsonl")}));
        Client client;
        ASSERT_TRUE(client.open(sim.port()));
        ASSERT_EQ(error_of(client.request("APIStateRequest")), "APIStateResponse");

        // The spy is set up before the signal is sent, so a quick exit cannot be missed.
        QSignalSpy finished(&sim.process(), &QProcess::finished);
        // kill() returns 0 when the signal was delivered to the simulator's process ID.
        ASSERT_EQ(::kill(static_cast<pid_t>(sim.process().processId()), signal), 0);
        ASSERT_TRUE(finished.wait(5000));
        // Both signals must end the process normally with exit code 0, not as a crash or a kill.
        EXPECT_EQ(sim.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(sim.process().exitCode(), 0);
        // The host said goodbye with a close frame of its own.
        ASSERT_TRUE(wait_for([&] { return client.socket().state() == QAbstractSocket::UnconnectedState; }));
        // The host closes the client's socket with CloseCodeGoingAway.
        EXPECT_EQ(client.socket().closeCode(), QWebSocketProtocol::CloseCodeGoingAway);

        const auto lines = read_record(sim.path("record.jsonl"));
        // There are four lines: connected, request, reply and disconnected. closeFrame is false
        // because the client sent no close frame, while closedByHost is true.
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[3]["event"], "disconnected");
        EXPECT_EQ(lines[3]["closeFrame"], false);
        EXPECT_EQ(lines[3]["closedByHost"], true);
    }
#endif
}

// Each case is a command line, the exit code it must give, and a text that must appear in its
// output.
TEST(Process, RefusesBadCommandLines) {
    struct Case {
        QStringList arguments;
        int exitCode;
        const char* inOutput; // in stderr, or in stdout when the exit code is 0
    };
    // Out-of-range values are refused with exit code 2: port 70000 or -1, load time 3601,
    // broadcast port 0 or 70000, and negative cooldown, interval or queue sizes.
    // "--no-hotkey-limits yes" is refused with "yes" in the message, so that flag takes no value.
    // "--help" exits 0 and must list each named option on stdout. A record path in a directory
    // that does not exist is refused, and the message names the path.
    const std::vector<Case> cases = {
        {{"--port", "abc"}, 2, "--port"},
        {{"--port", "70000"}, 2, "--port"},
        {{"--port", "-1"}, 2, "--port"},
        {{"--load-cooldown", "soon"}, 2, "--load-cooldown"},
        {{"--load-cooldown", "-1"}, 2, "--load-cooldown"},
        {{"--load-time", "later"}, 2, "--load-time"},
        {{"--load-time", "3601"}, 2, "--load-time"},
        {{"--hotkey-cooldown", "soon"}, 2, "--hotkey-cooldown"},
        {{"--hotkey-interval", "-0.1"}, 2, "--hotkey-interval"},
        {{"--hotkey-queue", "many"}, 2, "--hotkey-queue"},
        {{"--hotkey-queue", "-1"}, 2, "--hotkey-queue"},
        {{"--no-hotkey-limits", "yes"}, 2, "yes"},
        {{"--help"}, 0, "--no-hotkey-limits"},
        {{"--bogus"}, 2, "bogus"},
        {{"--scene"}, 2, "scene"},
        {{"stray"}, 2, "stray"},
        {{"--record", "/nonexistent-dir/record.jsonl"}, 2, "/nonexistent-dir/record.jsonl"},
        {{"--help"}, 0, "--load-cooldown"},
        {{"--help"}, 0, "--load-time"},
        {{"--broadcast-port", "0"}, 2, "--broadcast-port"},
        {{"--broadcast-port", "70000"}, 2, "--broadcast-port"},
        {{"--broadcast-port", "udp"}, 2, "--broadcast-port"},
        {{"--broadcast-port"}, 2, "broadcast-port"},
        {{"--help"}, 0, "--broadcast-port"},
        {{"--help"}, 0, "--window-title"},
        {{"--help"}, 0, "--instance-id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Finished run = run_to_end(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // Expected text is looked for on stdout for exit code 0 and on stderr otherwise; stderr is
        // printed when the check fails.
        EXPECT_TRUE((c.exitCode == 0 ? run.out : run.err).contains(QString::fromUtf8(c.inOutput)))
            << run.err.toStdString();
        if (c.exitCode != 0) {
            // A refused command line must never reach the point of printing "listening".
            EXPECT_FALSE(run.out.contains("listening"));
        }
    }
}

TEST(SceneFiles, BrokenScenesStopWithExitCode2AndSayWhy) {
    // Copies the test scene, applies one change and serialises it, so each case breaks exactly one
    // thing in an otherwise valid scene.
    const auto changed = [](const std::function<void(Json&)>& change) {
        Json scene = test_scene();
        change(scene);
        return std::optional<std::string>(scene.dump());
    };
    struct Case {
        const char* what;
        // An empty optional means no file is written, which gives the "missing file" case.
        std::optional<std::string> text; // nothing: no such file
        const char* problem;
    };
    // Each expected problem text includes the JSON path of the bad member, such as
    // models[1].modelName, with array indexes that count from 0.
    const std::vector<Case> cases = {
        {"missing file", std::nullopt, "cannot be read"},
        {"empty file", "", "not valid JSON"},
        {"not JSON", "{\"models\": [", "not valid JSON"},
        {"not an object", "[]", "must be a JSON object"},
        {"no models", changed([](Json& s) { s.erase("models"); }), "missing member \"models\""},
        {"models not a list", changed([](Json& s) { s["models"] = "Alpha"; }), "models: must be an array"},
        {"no model at all", changed([](Json& s) {
             s["models"] = Json::array();
             s["loadedModel"] = "";
         }),
         "at least one model"},
        {"modelName a number", changed([](Json& s) { s["models"][1]["modelName"] = 7; }),
         "models[1].modelName: must be a string"},
        {"modelID in upper case",
         changed([](Json& s) { s["models"][1]["modelID"] = "B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2"; }),
         "models[1].modelID"},
        {"modelID twice", changed([](Json& s) { s["models"][1]["modelID"] = MODEL_A; }), "used twice"},
        {"no loadedModel", changed([](Json& s) { s.erase("loadedModel"); }),
         "missing member \"loadedModel\""},
        {"unknown loadedModel", changed([](Json& s) { s["loadedModel"] = UNKNOWN_MODEL; }),
         "loadedModel: no model"},
        {"hotkey without a name", changed([](Json& s) { s["models"][0]["hotkeys"][2].erase("name"); }),
         "models[0].hotkeys[2]: missing member \"name\""},
        {"hotkeyID twice", changed([](Json& s) { s["models"][1]["hotkeys"][0]["hotkeyID"] = "hk-smile"; }),
         "hotkey ID \"hk-smile\" is used twice"},
        {"unknown expression",
         changed([](Json& s) { s["models"][0]["hotkeys"][0]["file"] = "Grin.exp3.json"; }),
         "models[0].hotkeys[0].file: no expression \"Grin.exp3.json\""},
        {"unknown animation",
         changed([](Json& s) { s["models"][0]["hotkeys"][3]["file"] = "Jump.motion3.json"; }),
         "models[0].hotkeys[3].file: no animation \"Jump.motion3.json\""},
        {"idle change to a plain animation",
         changed([](Json& s) { s["models"][0]["hotkeys"][5]["file"] = "Wave.motion3.json"; }),
         "models[0].hotkeys[5].file: no idle animation"},
        {"unknown model file",
         changed([](Json& s) { s["models"][0]["hotkeys"][7]["file"] = "Gamma.vtube.json"; }),
         "no model with vtsModelName \"Gamma.vtube.json\""},
        {"unknown idle animation",
         changed([](Json& s) { s["models"][0]["idleAnimation"] = "IdleC.motion3.json"; }),
         "models[0].idleAnimation"},
        {"negative length", changed([](Json& s) { s["models"][0]["animations"][0]["length"] = -1; }),
         "models[0].animations[0].length"},
        {"expression file name",
         changed([](Json& s) { s["models"][1]["expressions"][0]["file"] = "Frown.json"; }),
         "models[1].expressions[0].file: must end in \".exp3.json\""},
        {"parameters not a list",
         changed([](Json& s) { s["models"][0]["expressions"][0]["parameters"] = "ParamMouthForm"; }),
         "models[0].expressions[0].parameters: must be an array"},
        {"parameter without a value",
         changed([](Json& s) { s["models"][0]["expressions"][0]["parameters"][1].erase("value"); }),
         "models[0].expressions[0].parameters[1]: missing member \"value\""},
        {"parameter without a name",
         changed([](Json& s) { s["models"][0]["expressions"][1]["parameters"][0]["name"] = ""; }),
         "models[0].expressions[1].parameters[0].name: must not be empty"},
        {"countdown on an animation hotkey",
         changed([](Json& s) { s["models"][0]["hotkeys"][3]["autoDeactivateAfterSeconds"] = 2; }),
         "models[0].hotkeys[3].type: only a ToggleExpression hotkey"},
        {"negative countdown",
         changed([](Json& s) { s["models"][0]["hotkeys"][0]["autoDeactivateAfterSeconds"] = -1; }),
         "models[0].hotkeys[0].autoDeactivateAfterSeconds"},
        {"let-go not a flag",
         changed([](Json& s) { s["models"][0]["hotkeys"][0]["deactivateWhenKeyIsLetGo"] = 1; }),
         "models[0].hotkeys[0].deactivateWhenKeyIsLetGo: must be true or false"},
        {"unknown item type", changed([](Json& s) {
             s["itemFiles"] = Json::array({Json{{"fileName", "a.bmp"}, {"type", "BMP"}}});
         }),
         "itemFiles[0].type: must be PNG, JPG, GIF, AnimationFolder or Live2D"},
        {"item file twice", changed([](Json& s) {
             s["itemFiles"] = Json::array({Json{{"fileName", "a.png"}, {"type", "PNG"}},
                                           Json{{"fileName", "a.png"}, {"type", "PNG"}}});
         }),
         "itemFiles[1].fileName: item file \"a.png\" is listed twice"},
        {"hotkeys of a picture", changed([](Json& s) {
             s["itemFiles"] = Json::array({Json{
                 {"fileName", "a.png"},
                 {"type", "PNG"},
                 {"hotkeys", Json::array({Json{{"name", "X"}, {"type", "Unset"}, {"hotkeyID", "x"}}})}}});
         }),
         "itemFiles[0].hotkeys: only Live2D items have hotkeys"},
        {"item of no file", changed([](Json& s) {
             s["items"] = Json::array({Json{{"fileName", "a.png"}, {"instanceID", "i"}, {"order", 1}}});
         }),
         "items[0].fileName: no item file \"a.png\""},
        {"two items at one order", changed([](Json& s) {
             s["itemFiles"] = Json::array({Json{{"fileName", "a.png"}, {"type", "PNG"}}});
             s["items"] = Json::array({Json{{"fileName", "a.png"}, {"instanceID", "i"}, {"order", 4}},
                                       Json{{"fileName", "a.png"}, {"instanceID", "j"}, {"order", 4}}});
         }),
         "items[1].order: order 4 is taken by \"i\""},
    };
    // All broken scenes go in one temporary directory.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own file, numbered from 1, so the "missing file" case finds nothing
        // and no case reads a file left by an earlier one.
        const QString path = dir.filePath(QStringLiteral("broken-%1.json").arg(++n));
        if (c.text) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(*c.text));
        }
        const Finished run = run_to_end({"--scene", path});
        // Every broken scene must exit with code 2.
        EXPECT_EQ(run.exitCode, 2);
        // The single error line must name both the scene file's path and the problem.
        EXPECT_TRUE(run.err.contains(path)) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.problem))) << run.err.toStdString();
        // Exactly one newline means the whole report is one line.
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
        // Nothing may reach stdout, so the server never starts.
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
}

TEST(SceneFiles, TheBuiltInSceneLooksLikeAStreamersSetup) {
    Simulator sim;
    ASSERT_TRUE(sim.startWithDefaultScene());
    Client client;
    ASSERT_TRUE(client.openAuthenticated(sim.port()));

    const Json models = client.request("AvailableModelsRequest")["data"];
    // The built-in scene must offer at least three models.
    ASSERT_GE(models["numberOfModels"].get<int>(), 3);
    size_t loaded = 0;
    size_t mostHotkeys = 0;
    bool nameTwice = false;
    bool emptyName = false;
    bool beyondBMP = false;
    std::set<std::string> names, types, ids;
    for (const Json& model : models["availableModels"]) {
        // The bool adds 1 for each loaded model; exactly one is expected.
        loaded += model["modelLoaded"].get<bool>();
        // Hotkeys are requested per model by modelID, so models that are not loaded are checked as
        // well.
        const Json hotkeys = client.request("HotkeysInCurrentModelRequest", {{"modelID", model["modelID"]}});
        ASSERT_EQ(error_of(hotkeys), "HotkeysInCurrentModelResponse");
        // inModel is cleared for each model, so nameTwice only records names repeated within one
        // model.
        std::set<std::string> inModel;
        mostHotkeys = std::max(mostHotkeys, hotkeys["data"]["availableHotkeys"].size());
        for (const Json& hotkey : hotkeys["data"]["availableHotkeys"]) {
            const std::string name = hotkey["name"];
            // insert's second member is false when the name is already in this model's set, which
            // marks a duplicate.
            nameTwice |= !inModel.insert(name).second;
            emptyName |= name.empty();
            // In UTF-8, a byte whose top five bits are 11110 starts a four-byte sequence, which
            // encodes a code point above U+FFFF. For example, U+1F600 starts with byte 0xF0, and
            // 0xF0 & 0xF8 == 0xF0.
            beyondBMP |= std::any_of(name.begin(), name.end(), [](char c) { return (c & 0xF8) == 0xF0; });
            names.insert(name);
            types.insert(hotkey["type"]);
            // Hotkey IDs must be unique across all models, not just within one.
            EXPECT_TRUE(ids.insert(hotkey["hotkeyID"]).second) << hotkey.dump();
        }
    }
    EXPECT_EQ(loaded, 1u);
    // At least one model must have more than 30 hotkeys.
    EXPECT_GT(mostHotkeys, 30u);
    EXPECT_TRUE(nameTwice);
    EXPECT_TRUE(emptyName);
    EXPECT_TRUE(beyondBMP);
    EXPECT_TRUE(names.contains("Lächeln"));
    EXPECT_TRUE(names.contains("笑顔"));
    for (const char* type :
         {"ToggleExpression", "TriggerAnimation", "ChangeIdleAnimation", "RemoveAllExpressions",
          "ChangeVTSModel", "MoveModel", "ChangeBackground", "TakeScreenshot", "Unset"})
        EXPECT_TRUE(types.contains(type)) << type;
    // The loaded model must have at least one expression.
    EXPECT_FALSE(client.request("ExpressionStateRequest")["data"]["expressions"].empty());
}
