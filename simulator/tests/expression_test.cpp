// Expressions that turn themselves off: after a time, or when the key of their hotkey is let go;
// and an expression no hotkey uses.
#include "harness.h"

#include <QElapsedTimer>
#include <QTest>
#include <functional>

using namespace simtest;

namespace {

// The test scene with three more hotkeys of Alpha's Smile: one that turns it off again after
// `seconds`, one that holds it while its key is held, and one with both options; and an
// expression, Halo, that no hotkey uses.
Json timed_scene(double seconds) {
    // Builds on the shared scene, so Alpha's own hotkeys such as hk-smile, hk-glasses and hk-clear
    // stay, and the three new hotkeys come after them.
    Json scene = test_scene();
    // Alpha is the first model in test_scene, and this is a reference, so the pushes below change
    // the scene that is returned.
    Json& alpha = scene["models"][0];
    alpha["hotkeys"].push_back(Json{{"name", "Smile a moment"},
                                    {"type", "ToggleExpression"},
                                    {"file", "Smile.exp3.json"},
                                    {"hotkeyID", "hk-smile-timed"},
                                    {"autoDeactivateAfterSeconds", seconds}});
    alpha["hotkeys"].push_back(Json{{"name", "Smile while held"},
                                    {"type", "ToggleExpression"},
                                    {"file", "Smile.exp3.json"},
                                    {"hotkeyID", "hk-smile-held"},
                                    {"deactivateWhenKeyIsLetGo", true}});
    alpha["hotkeys"].push_back(Json{{"name", "Smile held, a moment"},
                                    {"type", "ToggleExpression"},
                                    {"file", "Smile.exp3.json"},
                                    {"hotkeyID", "hk-smile-both"},
                                    {"deactivateWhenKeyIsLetGo", true},
                                    {"autoDeactivateAfterSeconds", seconds}});
    // Halo has only a file: no parameters and no active member, and no hotkey names it.
    alpha["expressions"].push_back(Json{{"file", "Halo.exp3.json"}});
    return scene;
}

// One simulator with one authenticated session on it; members are destroyed in reverse order, so
// the client's socket goes before the simulator process.
struct Connected {
    Simulator sim;
    Client client;

    ::testing::AssertionResult start(double seconds, const QStringList& arguments = {}) {
        // The caller's arguments come after the fixed flags; a failed start returns the
        // simulator's own failure message instead of trying to connect.
        if (auto started = sim.start(
                QStringList{"--no-hotkey-limits", "--load-cooldown", "0", "--load-time", "0"} + arguments,
                timed_scene(seconds));
            !started)
            return started;
        return client.openAuthenticated(sim.port());
    }

    Json smile() { return state("Smile.exp3.json"); }
    // Asks with details for one file and returns its first entry, or a null Json when the reply
    // lists no expression, so a missing expression fails the comparisons instead of passing them.
    Json state(const char* file) {
        const Json reply =
            client.request("ExpressionStateRequest", {{"expressionFile", file}, {"details", true}});
        return reply["data"]["expressions"].empty() ? Json() : reply["data"]["expressions"][0];
    }
    // Gives the reply's message type through error_of, so a success reads "HotkeyTriggerResponse"
    // and a failure "APIError" with its ID.
    std::string trigger(const char* hotkey) {
        return error_of(client.request("HotkeyTriggerRequest", {{"hotkeyID", hotkey}}));
    }
};

// The members that say how an expression goes off, as ExpressionStateResponse shows them.
Json how_it_ends(const Json& expression) {
    // Keeps only these four members, so one comparison checks all of them and ignores the rest of
    // the state.
    return Json{{"active", expression["active"]},
                {"deactivateWhenKeyIsLetGo", expression["deactivateWhenKeyIsLetGo"]},
                {"autoDeactivateAfterSeconds", expression["autoDeactivateAfterSeconds"]},
                {"secondsRemaining", expression["secondsRemaining"]}};
}

// An expression that is off with no ending set; it reads the same whether it was never on or was
// ended by its countdown or its key.
const Json OFF = {{"active", false},
                  {"deactivateWhenKeyIsLetGo", false},
                  {"autoDeactivateAfterSeconds", false},
                  {"secondsRemaining", 0}};

} // namespace

TEST(ExpressionsOffByThemselves, ACountdownEndsTheExpressionForEverySession) {
    Connected c;
    // 1.5 seconds leaves room for the two state reads and the 300 ms wait before the countdown
    // runs out.
    ASSERT_TRUE(c.start(1.5));
    Client other;
    ASSERT_TRUE(other.openAuthenticated(c.sim.port()));
    // Smile starts off in test_scene.
    ASSERT_EQ(how_it_ends(c.smile()), OFF);

    QElapsedTimer since;
    // Started before the trigger, so the elapsed time is never shorter than the time since
    // activation.
    since.start();
    ASSERT_EQ(c.trigger("hk-smile-timed"), "HotkeyTriggerResponse");
    const Json first = c.smile();
    EXPECT_EQ(first["active"], true);
    EXPECT_EQ(first["autoDeactivateAfterSeconds"], true);
    EXPECT_EQ(first["deactivateWhenKeyIsLetGo"], false);
    ASSERT_TRUE(first["secondsRemaining"].is_number());
    // Read straight after the trigger, so it must lie above 0 and no higher than the 1.5 seconds
    // given.
    const double left = first["secondsRemaining"];
    EXPECT_GT(left, 0);
    EXPECT_LE(left, 1.5);

    // It counts down between two states.
    QTest::qWait(300);
    const Json second = c.smile();
    ASSERT_EQ(second["active"], true);
    EXPECT_LT(second["secondsRemaining"].get<double>(), left);

    // It ends by itself, and the other session sees that too.
    ASSERT_TRUE(wait_for([&] { return c.smile()["active"] == false; }, 10000));
    EXPECT_GE(since.elapsed(), 1000); // not before most of its time
    EXPECT_EQ(how_it_ends(c.smile()), OFF);
    // The other session asks without details, so the four members must appear in the plain reply
    // too.
    const Json seen = other.request("ExpressionStateRequest", {{"expressionFile", "Smile.exp3.json"}});
    EXPECT_EQ(how_it_ends(seen["data"]["expressions"][0]), OFF);
    // The other expressions were left as they were.
    EXPECT_EQ(c.state("Glasses.exp3.json")["active"], true);
}

// Each case gives Smile a fresh 600-second countdown, applies one action, then checks whether the
// countdown survived.
TEST(ExpressionsOffByThemselves, WhatEndsOrKeepsACountdown) {
    struct Case {
        const char* what;
        std::function<void(Connected&)> action;
        // True: Smile must still be on and counting, with more than 500 of its 600 seconds left.
        bool stillCounting;
    };
    // Captures the data by value, because the actions run later from the vector, long after the
    // temporary argument is gone.
    const auto request = [](const Json& data) {
        return [data](Connected& c) {
            EXPECT_EQ(error_of(c.client.request("ExpressionActivationRequest", data)),
                      "ExpressionActivationResponse");
        };
    };
    // The ID is a string literal, so copying the pointer is enough.
    const auto hotkey = [](const char* id) {
        return [id](Connected& c) { EXPECT_EQ(c.trigger(id), "HotkeyTriggerResponse"); };
    };
    const std::vector<Case> cases = {
        {"its hotkey again", hotkey("hk-smile-timed"), false},
        {"another hotkey of the expression", hotkey("hk-smile"), false},
        {"removing all expressions", hotkey("hk-clear"), false},
        {"an activation request turning it off",
         request({{"expressionFile", "Smile.exp3.json"}, {"active", false}}), false},
        {"an activation request turning it on again",
         request({{"expressionFile", "Smile.exp3.json"}, {"active", true}}), true},
        {"a hotkey of another expression", hotkey("hk-glasses"), true},
        {"letting go of a key", [](Connected& c) { EXPECT_EQ(c.sim.command("let-go hk-smile-timed"), "ok"); },
         true},
        {"unloading the model",
         [](Connected& c) {
             EXPECT_EQ(c.sim.command("unload"), "ok");
             EXPECT_EQ(c.sim.command(std::string("load ") + MODEL_A), "ok");
         },
         false},
    };
    Connected c;
    // 600 seconds, so no countdown ends by itself during the loop; the 500 threshold leaves a
    // 100-second margin.
    ASSERT_TRUE(c.start(600));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Cases that keep the countdown leave Smile on; hk-smile turns it off first, so that
        // hk-smile-timed turns it on rather than off.
        if (c.smile()["active"] == true) {
            ASSERT_EQ(c.trigger("hk-smile"), "HotkeyTriggerResponse");
        }
        ASSERT_EQ(c.trigger("hk-smile-timed"), "HotkeyTriggerResponse");
        // Stops a case early if the trigger turned Smile off instead of starting the countdown.
        ASSERT_EQ(c.smile()["autoDeactivateAfterSeconds"], true);
        k.action(c);
        const Json after = c.smile();
        if (k.stillCounting) {
            EXPECT_EQ(after["active"], true);
            EXPECT_EQ(after["autoDeactivateAfterSeconds"], true);
            EXPECT_GT(after["secondsRemaining"].get<double>(), 500);
        } else {
            EXPECT_EQ(how_it_ends(after), OFF);
        }
    }
}

TEST(ExpressionsOffByThemselves, LettingGoOfTheKeyEndsAnExpressionItHolds) {
    Connected c;
    ASSERT_TRUE(c.start(600));
    // This hotkey sets only deactivateWhenKeyIsLetGo, so secondsRemaining reads 0 without a
    // countdown.
    ASSERT_EQ(c.trigger("hk-smile-held"), "HotkeyTriggerResponse");
    EXPECT_EQ(how_it_ends(c.smile()), (Json{{"active", true},
                                            {"deactivateWhenKeyIsLetGo", true},
                                            {"autoDeactivateAfterSeconds", false},
                                            {"secondsRemaining", 0}}));
    // Neither another hotkey's key nor a key that holds nothing lets it go.
    EXPECT_EQ(c.sim.command("let-go hk-smile"), "ok");
    EXPECT_EQ(c.sim.command("let-go Glasses"), "ok");
    EXPECT_EQ(c.smile()["active"], true);
    EXPECT_EQ(c.sim.command("let-go Smile while held"), "ok"); // by name, as trigger takes it
    EXPECT_EQ(how_it_ends(c.smile()), OFF);
    // Ending Smile leaves Glasses on.
    EXPECT_EQ(c.state("Glasses.exp3.json")["active"], true);

    // Both options: either ends it.
    ASSERT_EQ(c.trigger("hk-smile-both"), "HotkeyTriggerResponse");
    const Json both = c.smile();
    EXPECT_EQ(both["deactivateWhenKeyIsLetGo"], true);
    EXPECT_EQ(both["autoDeactivateAfterSeconds"], true);
    // The key ends it long before the 600-second countdown would.
    EXPECT_EQ(c.sim.command("let-go hk-smile-both"), "ok");
    EXPECT_EQ(how_it_ends(c.smile()), OFF);

    EXPECT_EQ(c.sim.command("let-go"), "error: let-go needs a hotkey ID or name");
    EXPECT_EQ(c.sim.command("let-go hk-nothing"),
              "error: no hotkey with ID or name \"hk-nothing\" in the loaded model");
    EXPECT_EQ(c.sim.command("unload"), "ok");
    // Once the model is unloaded, even a known hotkey ID gives the no-model error rather than the
    // unknown-hotkey one.
    EXPECT_EQ(c.sim.command("let-go hk-smile-held"), "error: no model is loaded");
}

TEST(ExpressionsOffByThemselves, AnExpressionNoHotkeyUsesIsTurnedOnAndOffByRequest) {
    Connected c;
    ASSERT_TRUE(c.start(600));
    const Json halo = c.state("Halo.exp3.json");
    // Unused in hotkeys reads as an empty array, not as a missing member.
    EXPECT_EQ(halo["usedInHotkeys"], Json::array());
    EXPECT_EQ(halo["active"], false);
    // Each value is sent twice: a request that changes nothing must still be answered with
    // ExpressionActivationResponse and leave the same state.
    for (const bool on : {true, true, false, false}) {
        SCOPED_TRACE(on);
        ASSERT_EQ(error_of(c.client.request(
                      "ExpressionActivationRequest",
                      {{"expressionFile", "Halo.exp3.json"}, {"active", on}, {"fadeTime", 0.25}})),
                  "ExpressionActivationResponse");
        // Turned on by a request, it has no countdown and no key to let go.
        EXPECT_EQ(how_it_ends(c.state("Halo.exp3.json")), (Json{{"active", on},
                                                                {"deactivateWhenKeyIsLetGo", false},
                                                                {"autoDeactivateAfterSeconds", false},
                                                                {"secondsRemaining", 0}}));
    }
    // A Smile hotkey with a countdown lists among Smile's hotkeys, as any other.
    std::vector<std::string> ids;
    const Json smile = c.smile();
    for (const Json& hotkey : smile["usedInHotkeys"])
        ids.push_back(hotkey["id"]);
    // test_scene's two Smile hotkeys come first, then the three from timed_scene in the order they
    // were pushed; hotkeys for other files are not listed.
    EXPECT_EQ(ids, (std::vector<std::string>{"hk-smile", "hk-laecheln", "hk-smile-timed", "hk-smile-held",
                                             "hk-smile-both"}));
}

TEST(ExpressionsOffByThemselves, TheUsersKeysStartACountdownToo) {
    Connected c;
    ASSERT_TRUE(c.start(600));
    // The simulator's own trigger command, rather than an API request, answers "ok" and starts the
    // same countdown.
    ASSERT_EQ(c.sim.command("trigger hk-smile-timed"), "ok");
    const Json smile = c.smile();
    EXPECT_EQ(smile["active"], true);
    EXPECT_EQ(smile["autoDeactivateAfterSeconds"], true);
    EXPECT_GT(smile["secondsRemaining"].get<double>(), 500);
}
