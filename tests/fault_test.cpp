// Faults: the host going away at every step, floods, odd frames, a token file that cannot be
// written. The window must stay usable and the token file whole.
#include "host_data.h"
#include "messages.h"
#include "panel.h"
#include "panel_fixture.h"
#include "threaded_server.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <limits>
#include <thread>

// A file-size limit (setrlimit, RLIMIT_FSIZE) stands in for a full disk where POSIX has it;
// Windows has no such limit, and the test that needs one is skipped there.
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

using namespace test_support;
using namespace control_panel;
using nlohmann::ordered_json;

namespace {

size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace

class PanelFault : public PanelFixture {
  protected:
    void SetUp() override {
        PanelFixture::SetUp();
        auto& s = host->scene;
        s.models = {{"Alpha", "a1"}, {"Beta", "b2"}};
        s.current_model_id = "a1";
        s.hotkeys["a1"] = {hotkey("Smile", "ToggleExpression", "Smile.exp3.json"),
                           hotkey("Wave", "TriggerAnimation", "Wave.motion3.json")};
        s.hotkeys["b2"] = {hotkey("Frown", "ToggleExpression", "Frown.exp3.json")};
    }
    void start(const std::optional<std::string>& token) { start_panel_against_host(token); }
    // The panel with the live layout, its token stored, against the host; once Smile has a button.
    void start_live() {
        QFile file(QString::fromUtf8(ws_server::CONFIG_FILE));
        file.open(QIODevice::WriteOnly);
        file.write(
            QStringLiteral(R"({"authenticationToken": "stored", "api_url": "%1", "live_layout": true})")
                .arg(host->url())
                .toUtf8());
        file.close();
        start_panel();
        ASSERT_TRUE(wait_until([] { return find_button("Smile") && find_button("Smile")->widget; }, 20000));
    }
    // An expression state of `expressions`, whose text gets `seconds` as the first one's
    // secondsRemaining where it says "@seconds" (null: the member left out).
    static QString expression_state(ordered_json expressions, const char* seconds = nullptr) {
        std::string text =
            ordered_json{{"messageType", "ExpressionStateResponse"},
                         {"data", {{"modelLoaded", true}, {"expressions", std::move(expressions)}}}}
                .dump();
        const std::string placeholder = R"(,"secondsRemaining":"@seconds")";
        if (const size_t at = text.find(placeholder); at != std::string::npos) {
            text.replace(at, placeholder.size(),
                         seconds ? std::string(R"(,"secondsRemaining":)") + seconds : "");
        }
        return QString::fromStdString(text);
    }
    static ordered_json expression(const std::string& name, bool active, bool counting, const char* used,
                                   ordered_json seconds = 3600) {
        return {{"name", name},
                {"file", name + ".exp3.json"},
                {"active", active},
                {"deactivateWhenKeyIsLetGo", false},
                {"autoDeactivateAfterSeconds", counting},
                {"secondsRemaining", std::move(seconds)},
                {"usedInHotkeys", used ? ordered_json::array({{{"name", used}}}) : ordered_json::array()}};
    }
    // After the connection ended: clicks and picks are dropped with one error line each.
    void expect_usable_and_dropping() {
        ASSERT_TRUE(wait_until([] { return ws_server::client_phase() == ws_server::ClientPhase::ended; }));
        capture_stderr();
        if (auto entry = find_button("Smile")) {
            entry->widget->click();
        } else {
            control_panel::trigger_hotkey("id-Smile");
        }
        select_model({"Beta", "b2"});
        QCoreApplication::processEvents();
        const std::string err = stderr_text();
        EXPECT_EQ(err, "Cannot send HotkeyTriggerRequest: the connection is not open\n"
                       "Cannot send ModelLoadRequest: the connection is not open\n");
        EXPECT_TRUE(root->isVisible());
    }
};

// Frames of the first-run road, by count: 1 token request, 2 authentication, 3-5 subscriptions,
// 6 model list, 7 current model, 8 hotkeys, 9 expression state, 10-11 the models' hotkeys.
class HostGoesAway : public PanelFault, public testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(HostGoesAway, AtEachStepOfTheFirstRunRoad) {
    const auto [after_frames, cut] = GetParam();
    if (under_wine() && after_frames >= 3 && after_frames <= 6) {
        GTEST_SKIP() << "under Wine, when the host in this process goes away while the subscriptions and "
                        "the model list are on their way, the end of the connection now and then never "
                        "reaches the client's socket (its thread waits for messages that never come); "
                        "Windows reports a closed or reset connection to the socket";
    }
    host->script = [this, after_frames = after_frames, cut = cut](const ordered_json& request) {
        if (static_cast<int>(host->frames.size()) == after_frames) {
            cut ? host->abort_clients() : host->close_clients();
        } else {
            host->answer_from_scene(request);
        }
    };
    start(std::nullopt);
    expect_usable_and_dropping();
    // The token file is either not written yet or whole.
    const QByteArray config = read_config();
    if (after_frames == 1) {
        EXPECT_EQ(config.indexOf("granted-token"), -1);
    } else {
        EXPECT_EQ(config.toStdString(),
                  "{\n    \"authenticationToken\": \"granted-token\",\n    \"api_url\": \"" +
                      host->url().toStdString() + "\"\n}");
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, HostGoesAway, testing::Combine(testing::Range(1, 12), testing::Bool()));

// The model switch: 1 ModelLoadRequest, 2 current model, 3 hotkeys, 4 expression state.
class HostGoesAwayInASwitch : public PanelFault, public testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(HostGoesAwayInASwitch, AtEachStepOfAModelSwitch) {
    const auto [step, cut] = GetParam();
    if (under_wine()) {
        GTEST_SKIP() << "under Wine, when the host in this process goes away amid the switch's requests, "
                        "the end of the connection now and then never reaches the client's socket; "
                        "Windows reports a closed or reset connection to the socket";
    }
    start("stored");
    ASSERT_TRUE(
        wait_until([&] { return find_button("Smile") && host->count("HotkeysInCurrentModelRequest") == 3; }));
    QTest::qWait(50);
    const QByteArray config = read_config();
    const size_t base = host->frames.size();
    host->script = [this, step = step, cut = cut, base](const ordered_json& request) {
        if (host->frames.size() - base == static_cast<size_t>(step)) {
            cut ? host->abort_clients() : host->close_clients();
            return;
        }
        if (request["messageType"] == "ModelLoadRequest") {
            host->scene.current_model_id = "b2";
            host->send("ModelLoadResponse", {{"modelID", "b2"}});
            host->send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelID", "b2"}});
        } else {
            host->answer_from_scene(request);
        }
    };
    select_model({"Beta", "b2"});
    expect_usable_and_dropping();
    EXPECT_EQ(read_config(), config); // never rewritten
}

INSTANTIATE_TEST_SUITE_P(Steps, HostGoesAwayInASwitch,
                         testing::Combine(testing::Range(1, 5), testing::Bool()));

// Floods from a host on its own thread, so the test's thread is the panel's UI thread only.
struct FloodHost {
    int messages = 0;
    test_support::ThreadedServer server{[this](QWebSocket* client) {
        QObject::connect(client, &QWebSocket::textMessageReceived, client, [this, client](const QString&) {
            if (messages == 0) {
                return;
            }
            for (int i = 0; i < messages; ++i) {
                const bool start = i % 2 == 0;
                client->sendTextMessage(
                    i % 3 == 0
                        ? QStringLiteral(
                              R"({"messageType": "ExpressionStateResponse", "data": {"expressions": [{"active": %1, "usedInHotkeys": [{"name": "Smile"}]}]}})")
                              .arg(start ? "true" : "false")
                        : QStringLiteral(
                              R"({"messageType": "ModelAnimationEvent", "data": {"animationEventType": "%1", "animationName": "Wave.motion3.json", "animationLength": 0.5, "isIdleAnimation": false}})")
                              .arg(start ? "Start" : "End"));
                if (i % 1000 == 0) {
                    client->flush();
                }
            }
            // The last word: the expression is on, the animation has ended.
            client->sendTextMessage(QStringLiteral(
                R"({"messageType": "ModelAnimationEvent", "data": {"animationEventType": "End", "animationName": "Wave.motion3.json", "animationLength": 0.5, "isIdleAnimation": false}})"));
            client->sendTextMessage(QStringLiteral(
                R"({"messageType": "ExpressionStateResponse", "data": {"expressions": [{"active": true, "usedInHotkeys": [{"name": "Smile"}]}]}})"));
            client->sendTextMessage(QStringLiteral(
                R"({"messageType": "CurrentModelResponse", "data": {"modelName": "done", "modelID": "a1"}})"));
            client->flush();
            messages = 0;
        });
    }};

    explicit FloodHost(int count) : messages(count) {}
    quint16 port() const { return server.port(); }
};

// ThreadSanitizer runs about ten times slower; a tenth of the flood shows the same there. Under
// AddressSanitizer, half of it, and on Windows too: under Wine the whole flood took 75 to 94 s of
// the two minutes it is given. Other systems: the whole flood.
#if defined(__SANITIZE_THREAD__)
constexpr int flood_size = 10000;
#elif defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
constexpr int flood_size = 50000;
#else
constexpr int flood_size = 100000;
#endif

TEST_F(PanelFault, AFloodOfEventsLeavesTheWindowAnsweringAndTheStateRight) {
    // A board to colour, without the test host answering anything.
    ws_server::init_client();
    host->script = [](const ordered_json&) {};
    FloodHost flood(flood_size);
    QFile file(QStringLiteral("plugin_config.json"));
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral(R"({"authenticationToken": "t", "api_url": "ws://127.0.0.1:%1"})")
                   .arg(flood.port())
                   .toUtf8());
    file.close();
    start_panel();
    {
        std::lock_guard lock(ws_server::STATE_MUTEX);
        ws_server::HOTKEYS_VAR = {{"a1", host->scene.hotkeys["a1"]}};
        ws_server::MODEL_ID = "a1";
    }
    control_panel::refresh_ui();

    // How late a zero-delay timer fires while the flood runs: the window keeps answering.
    QElapsedTimer since;
    qint64 worst_ms = 0;
    int ticks = 0;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        worst_ms = std::max(worst_ms, since.restart());
        ++ticks;
    });
    since.start();
    probe.start();
    ASSERT_TRUE(wait_until(
        [] {
            std::lock_guard lock(ws_server::STATE_MUTEX);
            return ws_server::MODEL_NAME == "done";
        },
        120000));
    probe.stop();
    RecordProperty("worst_timer_delay_ms", static_cast<int>(worst_ms));
    std::printf("zero-delay timer during the flood: %d ticks, worst delay %lld ms\n", ticks,
                static_cast<long long>(worst_ms));
    EXPECT_GT(ticks, 100);
    QCoreApplication::processEvents();
    EXPECT_STREQ(role_of(find_button("Smile")->widget), "success");
    EXPECT_STREQ(role_of(find_button("Wave")->widget), "secondary");
    std::lock_guard lock(ws_server::STATE_MUTEX);
    ASSERT_EQ(ws_server::ANIMATION_STATE.size(), 1u);
    EXPECT_EQ(ws_server::ANIMATION_STATE[0].eventType, "End");
    EXPECT_TRUE(ws_server::EXPRESSION_STATE.empty());
}

// A number too large for a double, which the library refuses and the whole message with it, is
// read as the largest double of its sign; every other number as the library reads it, and text in
// strings as it is.
TEST(HostNumbers, ThoseTooLargeForADoubleAreReadAsTheLargestOfTheirSign) {
    constexpr double largest = std::numeric_limits<double>::max();
    const std::pair<std::string, double> numbers[] = {
        {"1e999", largest},
        {"-1e999", -largest},
        {"0.1e310", largest},
        {"1" + std::string(400, '0'), largest},
        {"-" + std::string(400, '9') + ".5", -largest},
        {"1.7976931348623159e308", largest},
        {"1.7976931348623157e308", largest},
        {"10e307", 1e308},
        {"1000e-3", 1},
        {"1e-999", 0},
        {"0e999", 0},
        {"0.00e+99999999999999999999", 0},
        {"12.5", 12.5},
    };
    for (const auto& [text, value] : numbers) {
        const auto parsed =
            ws_server::host_data::parse(R"({"s": "1e999 \" -1e999", "n": )" + text + R"(, "m": [1e999, 2]})");
        EXPECT_EQ(parsed["n"].get<double>(), value) << text;
        EXPECT_EQ(parsed["s"], "1e999 \" -1e999") << text;
        EXPECT_EQ(parsed["m"], nlohmann::json::array({largest, 2})) << text;
    }
    EXPECT_THROW(ws_server::host_data::parse("[1e999, }"), nlohmann::json::parse_error);
}

// What the live layout makes of a `secondsRemaining` that is no number of seconds, or a
// strange one, on an expression that turns itself off. Whatever each answer says, the state is
// asked for again at most once a second; the button says the seconds left (at most a day's) or
// nothing; a value that is no number of seconds gets one warning line a run.
struct HostileSeconds {
    const char* name;
    const char* value; // the member's JSON text; null: left out
    int shown;         // the seconds the caption shows (down to five fewer), or -1 for none
    const char* role;
    bool warned;
};

const HostileSeconds hostile_seconds[] = {
    {"Negative", "-1", -1, "success", true},
    {"AString", R"("3")", -1, "success", true},
    {"Missing", nullptr, -1, "success", true},
    {"Null", "null", -1, "success", true},
    {"Huge", "1e308", 86400, "success", false},
    {"TooLargeForADouble", "1e999", 86400, "success", false},
    {"AnIntegerPastAnInt", "9223372036854775807", 86400, "success", false},
    {"AMomentLeft", "0.0001", -1, "secondary", false},
    {"None", "0", -1, "secondary", false},
    {"Fractional", "12.5", 13, "success", false},
};

void PrintTo(const HostileSeconds& c, std::ostream* out) {
    *out << c.name;
}

class HostileSecondsRemaining : public PanelFault, public testing::WithParamInterface<HostileSeconds> {};

TEST_P(HostileSecondsRemaining, AskAtMostOnceASecondAndShowSaneSeconds) {
    const HostileSeconds& c = GetParam();
    const QString state = expression_state({expression("Smile", true, true, "Smile", "@seconds")}, c.value);
    host->script = [&](const ordered_json& request) {
        if (request.value("messageType", "") == "ExpressionStateRequest") {
            host->send_text(state); // at once, each time
        } else {
            host->answer_from_scene(request);
        }
    };
    capture_stderr();
    ASSERT_NO_FATAL_FAILURE(start_live());
    const auto smile = [] { return find_button("Smile")->widget.data(); };
    const QRegularExpression seconds_shown(QStringLiteral(" · (-?\\d+) s$"));
    std::string insane;
    const auto check = [&] {
        const QString text = smile()->text();
        const auto match = seconds_shown.match(text);
        const int shown = match.hasMatch() ? match.captured(1).toInt() : -1;
        const bool sane =
            c.shown < 0 ? !text.contains(QStringLiteral(" · ")) : shown <= c.shown && shown >= c.shown - 5;
        if (!sane || role_of(smile()) != std::string(c.role)) {
            insane = text.toStdString() + " (" + role_of(smile()) + ")";
        }
        return !insane.empty();
    };
    ASSERT_TRUE(wait_until([&] { return host->count("ExpressionStateRequest") > 0 && !check(); }, 5000))
        << insane;
    insane.clear();
    const size_t asked = host->count("ExpressionStateRequest");
    QElapsedTimer watched;
    watched.start();
    for (int i = 0; i < 3; ++i) {
        host->send_text(state); // and unasked, too
    }
    wait_until(check, 2200);
    EXPECT_EQ(insane, "");
    const double seconds = static_cast<double>(watched.elapsed()) / 1000.0;
    EXPECT_LE(static_cast<double>(host->count("ExpressionStateRequest") - asked), seconds + 1)
        << "asked for the state more than once a second";
    const std::string err = stderr_text();
    EXPECT_EQ(count_of(err, "No countdown for the expression 'Smile.exp3.json'"), c.warned ? 1u : 0u) << err;
    EXPECT_EQ(count_of(err, "not JSON"), 0u) << err;
}

INSTANTIATE_TEST_SUITE_P(Values, HostileSecondsRemaining, testing::ValuesIn(hostile_seconds),
                         [](const auto& info) { return std::string(info.param.name); });

// Thousands of expressions on, and states of them one after another: the line of those that no
// hotkey turns off names a few and counts the rest, and is built again only when the ones it
// names change; the panel's widgets do not grow from state to state; the buttons show the last.
TEST_F(PanelFault, StatesOfThousandsOfExpressionsKeepTheWidgetsBounded) {
    constexpr int many = 5000;
    constexpr int hotkeyed = 500;
    constexpr int states = 20;
    const auto name = [](int i) { return "X " + std::to_string(i); };
    auto& hotkeys = host->scene.hotkeys["a1"];
    for (int i = 0; i < hotkeyed; ++i) {
        hotkeys.push_back(hotkey(name(i), "ToggleExpression", name(i) + ".exp3.json"));
    }
    // State `off`: every one on but that one; those of a hotkey count down.
    const auto state = [&](int off) {
        ordered_json list = ordered_json::array();
        for (int i = 0; i < many; ++i) {
            list.push_back(
                expression(name(i), i != off, i < hotkeyed, i < hotkeyed ? name(i).c_str() : nullptr));
        }
        return list;
    };
    host->scene.expressions = state(-1);
    ASSERT_NO_FATAL_FAILURE(start_live());
    const auto role = [&](int i) { return std::string(role_of(find_button(name(i))->widget)); };
    ASSERT_TRUE(wait_until([&] { return find_button(name(hotkeyed - 1)) && role(hotkeyed - 1) == "success"; },
                           30000));
    // Ten states, then ten more: from the first ten on, whatever the first state rebuilt is done.
    std::vector<QString> texts;
    for (int k = 0; k < states; ++k) {
        texts.push_back(expression_state(state(k)));
    }
    const auto send_and_wait = [&](int from, int to) {
        for (int k = from; k < to; ++k) {
            host->send_text(texts[k]);
        }
        return wait_until([&] { return role(to - 1) == "secondary" && role(to - 2) == "success"; }, 120000);
    };
    ASSERT_TRUE(send_and_wait(0, states / 2));
    QPointer<QFrame> line = root->findChild<QFrame*>(QStringLiteral("stuck_line"));
    ASSERT_NE(line, nullptr);
    const auto widgets = root->findChildren<QWidget*>().size();
    ASSERT_TRUE(send_and_wait(states / 2, states));
    EXPECT_EQ(root->findChild<QFrame*>(QStringLiteral("stuck_line")), line.data())
        << "the line was built again";
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->findChildren<QPushButton*>().size(), 8);
    const auto labels = line->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* label) {
        return label->isVisibleTo(line) &&
               label->text() == QStringLiteral("and %1 more").arg(many - hotkeyed - 8);
    }));
    EXPECT_EQ(root->findChildren<QWidget*>().size(), widgets) << "the widgets grew";
    const auto caption = [&](int i) { return find_button(name(i))->widget->text().toStdString(); };
    EXPECT_TRUE(caption(0).ends_with(" s")) << caption(0);
    EXPECT_TRUE(caption(hotkeyed - 1).ends_with(" s")) << caption(hotkeyed - 1);
    EXPECT_EQ(caption(states - 1).find(" · "), std::string::npos) << caption(states - 1);
}

// The hooks run without the client-state lock: the UI thread takes it and sends while a hook
// waits for it. Were the lock held across the hook, this would fail (or deadlock).
TEST_F(PanelFault, HooksWaitForTheUiThreadWithoutHoldingTheStateLock) {
    host->script = [](const ordered_json&) {}; // only the messages below reach the client
    start("stored");
    std::atomic<int> locked_ok{0};
    auto hook = [&](const std::vector<ws_server::ExpressionRecord>&) {
        run_on_ui_thread([&] {
            if (ws_server::STATE_MUTEX.try_lock()) {
                ws_server::STATE_MUTEX.unlock();
                ++locked_ok;
            }
            ws_server::trigger_hotkey("from-the-ui-thread");
        });
    };
    {
        std::lock_guard replacing(ws_server::STATE_MUTEX);
        ws_server::update_expression_states = hook;
    }
    for (int i = 0; i < 20; ++i) {
        host->send("HotkeysInCurrentModelResponse",
                   {{"modelID", "a1"}, {"availableHotkeys", ordered_json::array()}});
        host->send("ExpressionStateResponse", {{"expressions", ordered_json::array()}});
    }
    ASSERT_TRUE(wait_until([&] { return host->count("HotkeyTriggerRequest") == 20; }));
    EXPECT_EQ(locked_ok, 20);
}

TEST_F(PanelFault, OddFramesAreRefusedWithAnErrorLineAndTheNextMessageWorks) {
    host->script = [](const ordered_json&) {};
    start("stored");
    // The largest name that leaves the message (with its envelope) within the bound on what the host sends.
    const std::string big(ws_server::MAX_INCOMING_MESSAGE - 1024, 'x');
    struct Case {
        std::function<void()> send;
        std::string error; // empty: handled without complaint
        std::string name;  // the model name the next message sets
    };
    const Case cases[] = {
        {[&] {
             host->send("CurrentModelResponse", {{"modelName", big}, {"modelID", "big"}});
         },
         "", big},
        {[&] { host->send_binary(R"({"messageType": "CurrentModelResponse"})"); }, "Ignored a binary frame",
         "after binary"},
        {[&] {
             host->send_text(
                 QString::fromUtf8(R"({"messageType": "CurrentModelResponse", "data": {"modelName": "a)"
                                   "\0"
                                   R"(b", "modelID": "x"}})",
                                   73));
         },
         "not JSON", "after nul"},
    };
    for (const auto& c : cases) {
        capture_stderr();
        c.send();
        if (!c.error.empty()) {
            host->send("CurrentModelResponse", {{"modelName", c.name}, {"modelID", "x"}});
        }
        ASSERT_TRUE(wait_until(
            [&] {
                std::lock_guard lock(ws_server::STATE_MUTEX);
                return ws_server::MODEL_NAME == c.name;
            },
            20000));
        const std::string err = stderr_text();
        EXPECT_EQ(count_of(err, "\n"), c.error.empty() ? 0u : 1u) << err.substr(0, 200);
        EXPECT_NE(err.find(c.error), std::string::npos) << err.substr(0, 200);
    }
}

TEST_F(PanelFault, ASaveThatFailsKeepsTheOldFileAndTheNewTokenForThisRun) {
    // A file-size limit makes every write past a few bytes fail, as a full disk does. Windows has
    // no such limit (nor SIGXFSZ): the test is skipped there.
#if defined(_WIN32)
    GTEST_SKIP() << "needs a file-size limit (RLIMIT_FSIZE), which Windows lacks";
#else
    host->scene.token = "new-token";
    host->scene.accept_token = false;
    host->write_config("old-token");
    const QByteArray old = read_config();
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{8, RLIM_INFINITY};
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    setrlimit(RLIMIT_FSIZE, &limit);
    // (The error stream is not captured here: its capture file would be cut short as well.)
    start_panel();
    ASSERT_TRUE(wait_until([] {
        std::lock_guard lock(ws_server::STATE_MUTEX);
        return ws_server::AUTH_TOKEN == "new-token";
    }));
    QTest::qWait(100);
    setrlimit(RLIMIT_FSIZE, &previous);
    EXPECT_EQ(read_config(), old);
    EXPECT_EQ(QDir().entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary file left behind
    // The rest of the token reply is dropped: no authentication with a token we could not keep.
    EXPECT_EQ(host->count("AuthenticationRequest"), 1u);
#endif
}

// The window is touched on the UI thread only; debug builds (the sanitizer builds) check it at
// the panel's entry points.
TEST_F(PanelFault, TheWindowTouchedFromAnotherThreadEndsTheProcessInDebugBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "release builds do not check threads";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    host->write_config("stored");
    start_panel();
    EXPECT_DEATH(std::thread([] { control_panel::refresh_ui(); }).join(),
                 "Wrong thread: refresh_ui runs on the UI thread only");
#endif
}
