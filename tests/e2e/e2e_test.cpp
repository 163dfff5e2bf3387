// The real program against the simulated host, used as a user uses it: through the window
// manager and the pointer. Judged by the host's record of every frame, the configuration file,
// the window list, the process's exit and its standard error.
#include "display_test.h"
#include "harness.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <random>
#include <sys/stat.h>

using namespace e2e;

namespace {

// Generous: sanitizer builds start slowly, and the machine may be busy.
// The one speed the tests hold the program to: closing the window ends it within this.
constexpr qint64 exit_bound_ms = 2000;

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += "  " + line + "\n";
    }
    return text;
}

std::vector<RecordLine> with_direction(const std::vector<RecordLine>& lines, const std::string& direction) {
    std::vector<RecordLine> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [&](const RecordLine& line) { return line.direction == direction; });
    return found;
}

// The first line of that direction and message type, from position `from` on.
std::optional<RecordLine> find_frame(const std::vector<RecordLine>& lines, const std::string& direction,
                                     const std::string& type, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].direction == direction && lines[i].type() == type) {
            return lines[i];
        }
    }
    return std::nullopt;
}

std::string text_of(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Whether an ExpressionStateResponse shows the expression in `file` on, and names `hotkey` as one
// of the hotkeys that use it; nullopt when it does not list the expression.
std::optional<bool> expression_on(const RecordLine& response, const std::string& file,
                                  const std::string& hotkey) {
    const auto expressions = response.data().find("expressions");
    if (expressions == response.data().end() || !expressions->is_array()) {
        return std::nullopt;
    }
    for (const auto& expression : *expressions) {
        if (expression.is_object() && text_of(expression, "file") == file) {
            bool named = false;
            if (const auto used = expression.find("usedInHotkeys");
                used != expression.end() && used->is_array()) {
                for (const auto& reference : *used) {
                    named = named || (reference.is_object() && text_of(reference, "name") == hotkey);
                }
            }
            return expression.value("active", false) && named;
        }
    }
    return std::nullopt;
}

// Closes the window as its close button does, and checks that the process ends within two
// seconds with exit code 0. Returns the wall-clock moment of the request.
qint64 close_window(Panel& panel) {
    const auto requested = panel.request_close();
    EXPECT_TRUE(requested.has_value()) << "the panel has no window to close";
    if (!requested) {
        return now_ms();
    }
    const bool ended = panel.wait_for_exit_by(*requested + exit_bound_ms);
    EXPECT_TRUE(ended) << "the panel still ran two seconds after the close request";
    if (ended) {
        EXPECT_EQ(panel.exit_status(), QProcess::NormalExit) << "the panel crashed";
        EXPECT_EQ(panel.exit_code(), 0);
    }
    return *requested;
}

// Standard error holds nothing but the expected log lines: no Qt warning, no sanitizer report.
void expect_quiet_stderr(const Panel& panel, const std::vector<std::regex>& expected = {}) {
    const auto extra = unexpected_lines(panel.stderr_text(), expected);
    EXPECT_TRUE(extra.empty()) << "unexpected lines on standard error:\n" << joined(extra);
}

// The session ended without a close frame, and the host heard nothing from it after the request.
void expect_silent_end(const Simulator& simulator, int session, qint64 close_requested) {
    const auto end = wait_for_disconnection(simulator, session, 10s);
    ASSERT_TRUE(end.has_value()) << "the record shows no end of session " << session;
    EXPECT_FALSE(end->close_frame) << "the panel sent a close frame on its way out";
    for (const auto& line : with_direction(session_lines(simulator.record(), session), "in")) {
        EXPECT_LE(line.time, close_requested)
            << line.type() << " arrived " << line.time - close_requested << " ms after the close request";
    }
}

class E2E : public DisplayTest {
  protected:
    static QString config_path(const QString& dir) {
        return QDir(dir).filePath(QStringLiteral("plugin_config.json"));
    }

    // A run without a stored token: the token road, the file, the window, and the close.
    void first_run(const Simulator& simulator, const QString& work) {
        write_config(work, simulator.url());
        Panel panel(work, runtime_);
        expect_first_run(simulator, panel, work, 0);
    }

    // Starts the panel, which has no token yet and keeps its file in `config_dir`, and follows its
    // session (the host's `session_index`-th of the panel) to the close. Standard error holds
    // nothing but the `stderr_lines`; the file, after the token and the endpoint, the members
    // `kept` (as the program writes them, each after a comma and a line break).
    void expect_first_run(const Simulator& simulator, Panel& panel, const QString& config_dir,
                          size_t session_index, const std::vector<std::regex>& stderr_lines = {},
                          const std::string& kept = {}) {
        panel.start();
        ASSERT_TRUE(panel.wait_for_window(window_timeout)) << "no window titled Quorvex appeared";
        const auto session = wait_for_panel_session(simulator, session_index, exchange_timeout);
        ASSERT_TRUE(session.has_value()) << "the panel never spoke to the host";
        ASSERT_TRUE(wait_for_settled_session(simulator, *session, exchange_timeout))
            << "the opening exchange did not finish";

        // Asked for a token, was granted one, authenticated with it, and was accepted.
        const auto lines = session_lines(simulator.record(), *session);
        const auto requests = with_direction(lines, "in");
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.front().type(), "AuthenticationTokenRequest");
        const auto grant = find_frame(lines, "out", "AuthenticationTokenResponse");
        ASSERT_TRUE(grant.has_value()) << "the host granted no token";
        const std::string token = text_of(grant->data(), "authenticationToken");
        EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
        const auto authentication = find_frame(lines, "in", "AuthenticationRequest");
        ASSERT_TRUE(authentication.has_value()) << "the panel never authenticated";
        EXPECT_EQ(text_of(authentication->data(), "authenticationToken"), token);
        EXPECT_GE(authentication->time, grant->time);
        const auto accepted = find_frame(lines, "out", "AuthenticationResponse");
        ASSERT_TRUE(accepted.has_value());
        EXPECT_TRUE(accepted->data().value("authenticated", false));

        // The file holds the granted token and the endpoint, in the program's layout, owner-only.
        const std::string expected = "{\n    \"authenticationToken\": \"" + token +
                                     "\",\n    \"api_url\": \"" + simulator.url().toStdString() + "\"" +
                                     kept + "\n}";
        EXPECT_EQ(read_file(config_path(config_dir)).toStdString(), expected);
        // Under Wine the Windows build gives the file an access control list, which Wine keeps beside
        // the file: its POSIX mode is Wine's, not the program's (the suites check the list under
        // Wine, ConfigFile and ConfigFileAccess).
        if (panel_under_wine()) {
            std::cout << "under Wine: the file's POSIX mode is Wine's, not checked\n";
        } else {
            struct stat info {};
            ASSERT_EQ(::stat(QFile::encodeName(config_path(config_dir)).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0600u) << "mode " << std::oct << (info.st_mode & 07777);
        }

        EXPECT_TRUE(panel.window().has_value()) << "the window went away before the close";
        const qint64 requested = close_window(panel);
        expect_quiet_stderr(panel, stderr_lines);
        expect_silent_end(simulator, *session, requested);
    }
};

TEST_F(E2E, FirstRun) {
    Simulator simulator(base());
    ASSERT_TRUE(simulator.started()) << "vts-simulator did not start";
    first_run(simulator, subdir(QStringLiteral("work")));
}

TEST_F(E2E, SecondRun) {
    Simulator simulator(base());
    ASSERT_TRUE(simulator.started()) << "vts-simulator did not start";
    const QString work = subdir(QStringLiteral("work"));
    ASSERT_NO_FATAL_FAILURE(first_run(simulator, work));
    const QByteArray stored = read_file(config_path(work));
    const Json config = Json::parse(stored.toStdString(), nullptr, false);
    ASSERT_TRUE(config.is_object());
    const std::string token = text_of(config, "authenticationToken");
    ASSERT_FALSE(token.empty()) << "the first run stored no token";

    Panel panel(work, runtime_);
    panel.start();
    ASSERT_TRUE(panel.wait_for_window(window_timeout)) << "no window titled Quorvex appeared";
    const auto session = wait_for_panel_session(simulator, 1, exchange_timeout);
    ASSERT_TRUE(session.has_value()) << "the second run never spoke to the host";
    ASSERT_TRUE(wait_for_settled_session(simulator, *session, exchange_timeout))
        << "the opening exchange did not finish";

    // It opens with the stored token and asks for no new one.
    const auto lines = session_lines(simulator.record(), *session);
    const auto requests = with_direction(lines, "in");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().type(), "AuthenticationRequest");
    EXPECT_EQ(text_of(requests.front().data(), "authenticationToken"), token);
    EXPECT_FALSE(find_frame(lines, "in", "AuthenticationTokenRequest").has_value());
    const auto accepted = find_frame(lines, "out", "AuthenticationResponse");
    ASSERT_TRUE(accepted.has_value());
    EXPECT_TRUE(accepted->data().value("authenticated", false));
    EXPECT_EQ(read_file(config_path(work)), stored) << "a run with a valid token rewrote the file";

    const qint64 requested = close_window(panel);
    expect_quiet_stderr(panel);
    expect_silent_end(simulator, *session, requested);
}

TEST_F(E2E, DeniedToken) {
    Simulator simulator(base(), {QStringLiteral("--deny-token")});
    ASSERT_TRUE(simulator.started()) << "vts-simulator did not start";
    const QString work = subdir(QStringLiteral("work"));
    write_config(work, simulator.url());
    const QByteArray written = read_file(config_path(work));

    Panel panel(work, runtime_);
    panel.start();
    ASSERT_TRUE(panel.wait_for_window(window_timeout)) << "no window titled Quorvex appeared";
    const QString refusal = QStringLiteral("API Error: User has denied API access for your plugin.");
    ASSERT_TRUE(wait_until([&] { return panel.stderr_text().contains(refusal); }, exchange_timeout))
        << "standard error:\n"
        << panel.stderr_text().toStdString();

    // The host refused the token request, and the panel had no token to authenticate with.
    const auto session = wait_for_panel_session(simulator, 0, exchange_timeout);
    ASSERT_TRUE(session.has_value());
    const auto lines = session_lines(simulator.record(), *session);
    ASSERT_TRUE(find_frame(lines, "in", "AuthenticationTokenRequest").has_value());
    const auto error = find_frame(lines, "out", "APIError");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->data().value("errorID", 0), 50);
    EXPECT_FALSE(find_frame(lines, "in", "AuthenticationRequest").has_value());

    pause(1500ms);
    EXPECT_TRUE(panel.running()) << "the panel ended after the refusal";
    EXPECT_TRUE(panel.window().has_value()) << "the window went away after the refusal";
    EXPECT_EQ(read_file(config_path(work)), written) << "a refusal changed the file";

    close_window(panel);
    expect_quiet_stderr(panel, {std::regex("API Error: User has denied API access for your plugin\\.")});
}

TEST_F(E2E, UnreachableHost) {
    // A loopback port that nothing listens on any more.
    quint16 port = 0;
    {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        port = server.serverPort();
        server.close();
    }
    const QString work = subdir(QStringLiteral("work"));
    write_config(work, QStringLiteral("ws://127.0.0.1:%1").arg(port));
    const QByteArray written = read_file(config_path(work));

    // One line says why, and nothing else is written. Windows tries a refused loopback port again
    // for about two seconds before it gives up; Linux refuses at once.
    const std::string refused =
        "Cannot connect to 'ws://127.0.0.1:" + std::to_string(port) + "': Connection refused";
    Panel panel(work, runtime_);
    panel.start();
    ASSERT_TRUE(panel.wait_for_window(window_timeout)) << "no window titled Quorvex appeared";
    EXPECT_TRUE(wait_until([&] { return panel.stderr_text().contains(QString::fromStdString(refused)); },
                           exchange_timeout))
        << panel.stderr_text().toStdString();
    pause(1500ms);
    EXPECT_TRUE(panel.running()) << "the panel ended when the host could not be reached";
    EXPECT_TRUE(panel.window().has_value()) << "the window went away when the host could not be reached";
    EXPECT_EQ(read_file(config_path(work)), written);

    close_window(panel);
    expect_quiet_stderr(panel, {std::regex(std::regex_replace(refused, std::regex(R"(\.)"), R"(\.)"))});
}

// The plain panel: a right click on a hotkey button opens the settings menu and triggers nothing;
// a click triggers the hotkey, and the expression it turns on shows.
TEST_F(E2E, ClickTriggersHotkey) {
    // A model with one hotkey: its button is the only region of a button's colour on the board.
    const std::string file = "Smile.exp3.json";
    const std::string name = "Smile";
    const std::string hotkey_id = "a84bba07931db925306a0799dc6ebd71";
    const Json scene{
        {"loadedModel", "0123456789abcdef0123456789abcdef"},
        {"models",
         {{{"modelName", "Test Model"},
           {"modelID", "0123456789abcdef0123456789abcdef"},
           {"vtsModelName", "TestModel.vtube.json"},
           {"expressions", {{{"file", file}, {"active", false}}}},
           {"hotkeys",
            {{{"name", name}, {"type", "ToggleExpression"}, {"file", file}, {"hotkeyID", hotkey_id}}}}}}}};
    const QString scene_path = QDir(base()).filePath(QStringLiteral("scene.json"));
    {
        QFile out(scene_path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(scene.dump()));
    }
    Simulator simulator(base(), {QStringLiteral("--scene"), scene_path});
    ASSERT_TRUE(simulator.started()) << "vts-simulator did not start";
    const QString work = subdir(QStringLiteral("work"));
    write_config(work, simulator.url());

    Panel panel(work, runtime_);
    panel.start();
    ASSERT_TRUE(panel.wait_for_window(window_timeout)) << "no window titled Quorvex appeared";
    const auto session = wait_for_panel_session(simulator, 0, exchange_timeout);
    ASSERT_TRUE(session.has_value());
    // The board is built when the first expression-state answer reaches the panel.
    ASSERT_TRUE(wait_for_settled_session(simulator, *session, exchange_timeout))
        << "the opening exchange did not finish";
    const auto before = session_lines(simulator.record(), *session);
    ASSERT_FALSE(find_frame(before, "in", "HotkeyTriggerRequest").has_value());
    const auto opening = find_frame(before, "out", "ExpressionStateResponse");
    ASSERT_TRUE(opening.has_value());
    EXPECT_EQ(expression_on(*opening, file, name), std::optional<bool>(false))
        << "the expression was on at start";

    // The pointer goes out of the way (a hovered button changes colour); the button is where the
    // same region shows in two captures in a row.
    ASSERT_TRUE(run_tool(QStringLiteral("xdotool"),
                         {QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")})
                    .ok());
    std::optional<Rect> button;
    std::optional<Rect> last_seen;
    ASSERT_TRUE(wait_until(
        [&] {
            const auto image = panel.capture();
            if (!image) {
                return false;
            }
            const auto rects = find_solid_rects(*image, {0x444444, 0x555555}, 30, 12);
            const std::optional<Rect> seen =
                rects.size() == 1 ? std::optional<Rect>(rects.front()) : std::nullopt;
            if (seen && seen == last_seen) {
                button = seen;
            }
            last_seen = seen;
            return button.has_value();
        },
        20s))
        << "the board shows no single button";

    const auto window = panel.window();
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(run_tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                                     *window, QString::number(button->x + button->width / 2),
                                                     QString::number(button->y + button->height / 2)})
                    .ok());

    // A right click on the button is the window's: the settings menu opens, the one thing the
    // plain panel has more, and until an entry is picked nothing is sent or written (Escape closes
    // it without a pick).
    const QByteArray written = read_file(config_path(work));
    const auto sent = [&] {
        const auto lines = session_lines(simulator.record(), *session);
        return std::count_if(lines.begin(), lines.end(),
                             [](const RecordLine& line) { return line.direction == "in"; });
    };
    const auto sent_before = sent();
    ASSERT_TRUE(run_tool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("3")}).ok());
    ASSERT_TRUE(wait_until([&] { return find_popup(panel, *window).has_value(); }, 10s))
        << "a right click on the button opened no menu";
    ASSERT_TRUE(run_tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}).ok());
    ASSERT_TRUE(wait_until([&] { return !find_popup(panel, *window).has_value(); }, 10s))
        << "the menu stays open";
    pause(500ms);
    EXPECT_EQ(sent(), sent_before) << "the right click sent a request";
    EXPECT_EQ(read_file(config_path(work)), written);

    const qint64 clicked = now_ms();
    ASSERT_TRUE(run_tool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}).ok());

    // The host hears the trigger, and its expression-state answer that follows shows the expression on.
    std::optional<RecordLine> trigger;
    std::optional<RecordLine> answer;
    wait_until(
        [&] {
            trigger.reset();
            answer.reset();
            const auto lines = session_lines(simulator.record(), *session);
            for (size_t i = 0; i < lines.size() && !answer; ++i) {
                if (!trigger && lines[i].direction == "in" && lines[i].type() == "HotkeyTriggerRequest") {
                    trigger = lines[i];
                } else if (trigger && lines[i].direction == "out" &&
                           lines[i].type() == "ExpressionStateResponse" &&
                           expression_on(lines[i], file, name) == std::optional<bool>(true)) {
                    answer = lines[i];
                }
            }
            return answer.has_value();
        },
        15s);
    ASSERT_TRUE(trigger.has_value()) << "the click sent no HotkeyTriggerRequest";
    EXPECT_EQ(text_of(trigger->data(), "hotkeyID"), hotkey_id);
    EXPECT_GE(trigger->time, clicked);
    ASSERT_TRUE(answer.has_value()) << "no ExpressionStateResponse with the expression on went out";
    EXPECT_GE(answer->time, trigger->time);

    ASSERT_TRUE(wait_for_settled_session(simulator, *session, exchange_timeout));
    const qint64 requested = close_window(panel);
    expect_quiet_stderr(panel);
    expect_silent_end(simulator, *session, requested);
}

namespace {

// Runs xdotool with these arguments and returns whether it succeeded.
bool xdotool(const QStringList& arguments) {
    return run_tool(QStringLiteral("xdotool"), arguments).ok();
}

} // namespace

// Model picks in a row, with the pointer as a user makes them: a click on the drop-down's arrow
// opens the list, the pointer moves onto an entry, a click picks it; the next pick comes once the
// model has loaded, with no other click in between.
TEST_F(E2E, ModelPicksInARow) {
    Simulator simulator(base(), {QStringLiteral("--load-cooldown"), QStringLiteral("0")});
    ASSERT_TRUE(simulator.started()) << "vts-simulator did not start";
    const QString work = subdir(QStringLiteral("work"));
    write_config(work, simulator.url());
    Panel panel(work, runtime_);
    panel.start();
    const auto window = panel.wait_for_window(window_timeout);
    ASSERT_TRUE(window.has_value()) << "no window titled Quorvex appeared";
    const auto session = wait_for_panel_session(simulator, 0, exchange_timeout);
    ASSERT_TRUE(session.has_value());
    ASSERT_TRUE(wait_for_settled_session(simulator, *session, exchange_timeout));

    // The default scene's models, in list order.
    const std::vector<std::string> ids = {
        "95b18c3a30b760203afe59d496ed631e", "0d262b1e23cc47c3ee38ae14e8496f2f",
        "972a25c246144734cb16d7b75d5ad4ac", "12a9f644d711943794e8249b1f891a45"};
    // The second entry, the third, the third again, the first (the box's current index after a
    // refill of the list), the last, and the first again.
    const std::vector<int> rows = {1, 2, 2, 0, 3, 0};
    std::vector<std::string> expected;
    for (const int row : rows) {
        SCOPED_TRACE("pick of row " + std::to_string(row));
        // The drop-down is the widest region of its background colour at the top of the window;
        // its arrow is at its right end. The window's size may change with every model.
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}));
        std::optional<Rect> box;
        ASSERT_TRUE(wait_until(
            [&] {
                const auto image = panel.capture();
                if (!image) {
                    return false;
                }
                for (const auto& rect : find_solid_rects(*image, {0x2f2f2f}, 150, 15)) {
                    if (!box || rect.y < box->y) {
                        box = rect;
                    }
                }
                return box.has_value();
            },
            10s))
            << "no drop-down in the window";
        ASSERT_TRUE(
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), *window,
                     QString::number(box->x + box->width - 8), QString::number(box->y + box->height / 2)}));
        ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        std::optional<Rect> popup;
        ASSERT_TRUE(wait_until([&] { return (popup = find_popup(panel, *window)).has_value(); }, 5s))
            << "the list did not open";
        pause(300ms);
        const int row_height = (popup->height - 2) / static_cast<int>(ids.size());
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(popup->x + 40),
                             QString::number(popup->y + 1 + row * row_height + row_height / 2)}));
        pause(200ms);
        ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        expected.push_back(ids[static_cast<size_t>(row)]);

        // The host has loaded the model the pick asked for, and the panel has fetched its state.
        ASSERT_TRUE(wait_until(
            [&] {
                size_t loaded = 0;
                for (const auto& line : session_lines(simulator.record(), *session)) {
                    loaded += line.direction == "out" && line.type() == "ModelLoadedEvent";
                }
                return loaded >= expected.size();
            },
            10s))
            << "no model was loaded";
        ASSERT_TRUE(wait_for_settled_session(simulator, *session, exchange_timeout));
    }
    std::vector<std::string> sent;
    for (const auto& line : session_lines(simulator.record(), *session)) {
        if (line.direction == "in" && line.type() == "ModelLoadRequest") {
            sent.push_back(text_of(line.data(), "modelID"));
        }
    }
    EXPECT_EQ(sent, expected) << "the model loads sent differ from the entries picked";

    const qint64 requested = close_window(panel);
    expect_quiet_stderr(panel);
    expect_silent_end(simulator, *session, requested);
}

TEST_F(E2E, CloseAtRandomMoments) {
    Simulator simulator(base());
    ASSERT_TRUE(simulator.started()) << "vts-simulator did not start";
    // A second plugin keeps the host busy: expressions, animations, idle animations and model
    // switches, whose events the panel gets while it starts, builds its board and closes.
    Driver driver(simulator.url(),
                  {QStringLiteral("Smile"), QStringLiteral("Wave"), QStringLiteral("Idle: Bouncy"),
                   QStringLiteral("Switch to Kitsune Hana"), QStringLiteral("照れ"),
                   QStringLiteral("尻尾ふりふり"), QStringLiteral("Back to Mira")},
                  20, true, runtime_);
    ASSERT_TRUE(
        wait_until([&] { return find_frame(simulator.record(), "out", "HotkeyTriggerResponse").has_value(); },
                   exchange_timeout))
        << "the driver triggers nothing";

    // E2E_SEED repeats a run; otherwise every run closes at other moments.
    const QByteArray given = qgetenv("E2E_SEED");
    const unsigned seed = given.isEmpty() ? std::random_device{}() : given.toUInt();
    std::cout << "E2E_SEED=" << seed << "\n";
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delays(0, 1500);

    const QString work = subdir(QStringLiteral("work"));
    for (int round = 0; round < 15 && !HasFailure(); ++round) {
        const int delay = delays(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", close " + std::to_string(delay) +
                     " ms after start");
        // Every other run starts without a token and writes the file while the host is busy; a
        // close must never leave it half-written, or the next run would refuse it.
        if (round % 2 == 0) {
            write_config(work, simulator.url());
        }
        const size_t earlier_sessions = panel_sessions(simulator.record()).size();
        Panel panel(work, runtime_);
        const qint64 started = now_ms();
        panel.start();
        ASSERT_TRUE(panel.wait_for_window(window_timeout)) << "no window titled Quorvex appeared";
        // The window must exist to be closed: the delay counts from the start, or ends at once
        // when the window came later than that.
        pause(std::chrono::milliseconds(std::max<qint64>(0, started + delay - now_ms())));

        const qint64 requested = close_window(panel);

        // Where the panel had got to when the close was requested, from the record.
        const auto sessions = panel_sessions(simulator.record());
        std::string moment = "before its first request";
        if (sessions.size() > earlier_sessions) {
            auto lines = session_lines(simulator.record(), sessions[earlier_sessions]);
            lines.erase(std::remove_if(lines.begin(), lines.end(),
                                       [&](const RecordLine& line) { return line.time > requested; }),
                        lines.end());
            moment = find_frame(lines, "out", "ExpressionStateResponse")  ? "with its board up"
                     : find_frame(lines, "out", "AuthenticationResponse") ? "while fetching its board"
                                                                          : "while authenticating";
            moment += " (" + std::to_string(with_direction(lines, "in").size()) + " requests)";
        }
        std::cout << "round " << round << ": delay " << delay << " ms, closed " << requested - started
                  << " ms after start, " << moment << "\n";
        expect_quiet_stderr(panel);
    }
    const Json config = Json::parse(read_file(config_path(work)).toStdString(), nullptr, false);
    EXPECT_TRUE(config.is_object() && text_of(config, "api_url") == simulator.url().toStdString())
        << "the file the closes left: " << read_file(config_path(work)).toStdString();
    EXPECT_TRUE(driver.running()) << "the driver stopped";
    EXPECT_TRUE(simulator.running()) << "the simulator stopped";
}

// The value of `key` in the [Desktop Entry] group of a desktop entry, or "".
QString desktop_entry_value(const QByteArray& entry, const QString& key) {
    bool in_group = false;
    for (const QByteArray& raw : entry.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            in_group = line == QStringLiteral("[Desktop Entry]");
        } else if (in_group && line.startsWith(key + QLatin1Char('='))) {
            return line.mid(key.size() + 1).trimmed();
        }
    }
    return {};
}

// The installed package, started as a desktop's menu starts it: the entry's command, found on
// PATH, in a home folder that has no folder of the program yet, against the host on the default
// endpoint, with no plugin_config.json anywhere. The launcher writes the streamer's settings
// (keep_in_sync and the live layout) before the program starts, and the program keeps them when
// it stores its token. `scripts/package --verify` runs this after it
// installed the package, in a network namespace of its own so that the default port is free;
// elsewhere the test is skipped.
TEST_F(E2E, InstalledFromDesktopEntry) {
    const QString entry_path = qEnvironmentVariable("QUORVEX_DESKTOP_ENTRY");
    if (entry_path.isEmpty()) {
        GTEST_SKIP() << "QUORVEX_DESKTOP_ENTRY names no installed desktop entry (scripts/package --verify "
                        "installs the package and sets it)";
    }
    const QByteArray entry = read_file(entry_path);
    ASSERT_FALSE(entry.isEmpty()) << "cannot read " << entry_path.toStdString();
    const QString exec = desktop_entry_value(entry, QStringLiteral("Exec"));
    QStringList command = exec.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_FALSE(command.isEmpty()) << "the desktop entry has no Exec line";
    ASSERT_FALSE(exec.contains(QLatin1Char('"')) || exec.contains(QLatin1Char('%')))
        << "this test reads plain Exec lines only: " << exec.toStdString();
    const QString program = QStandardPaths::findExecutable(command.takeFirst());
    ASSERT_FALSE(program.isEmpty()) << "the Exec line's program is not on PATH: " << exec.toStdString();

    Simulator simulator(base(), {}, 8001);
    ASSERT_TRUE(simulator.started())
        << "vts-simulator could not listen on the default port 8001: run this test in a network "
           "namespace of its own, as scripts/package --verify does";
    ASSERT_EQ(simulator.url(), QStringLiteral("ws://127.0.0.1:8001"));

    // Where the launcher keeps the program, by the user's XDG_DATA_HOME; every case its own home.
    struct Case {
        const char* what;
        std::optional<QString> xdg_data_home; // relative to the test's folder when not absolute
        QString folder;                       // relative to the case's home, or to the test's folder
    };
    const QString data = QDir(base()).filePath(QStringLiteral("data"));
    const std::vector<Case> cases = {
        {"XDG_DATA_HOME unset", std::nullopt, QStringLiteral(".local/share/quorvex")},
        {"XDG_DATA_HOME an absolute path", data, QDir(data).filePath(QStringLiteral("quorvex"))},
        {"XDG_DATA_HOME relative, so ignored", QStringLiteral("relative"),
         QStringLiteral(".local/share/quorvex")},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const QString home = subdir(QStringLiteral("home%1").arg(i));
        const QString start = subdir(QStringLiteral("start%1").arg(i)); // the menu's working directory
        const QString folder = QDir(home).filePath(cases[i].folder);    // an absolute folder stays so
        PanelCommand launch{program, command, {}};
        launch.environment.emplace_back(QStringLiteral("HOME"), home);
        launch.environment.emplace_back(QStringLiteral("XDG_DATA_HOME"), cases[i].xdg_data_home);
        Panel panel(start, runtime_, launch);
        ASSERT_NO_FATAL_FAILURE(expect_first_run(
            simulator, panel, folder, i, {}, ",\n    \"keep_in_sync\": true,\n    \"live_layout\": true"));

        // The folder is the user's alone; nothing else was written where the program started.
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << "mode " << std::oct << (info.st_mode & 07777);
        EXPECT_EQ(QDir(start).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("quorvex.stderr")});
    }
}

// The Windows build, started as Explorer starts it (a console of its own, which Wine's `start`
// makes too) keeps its file in %LOCALAPPDATA%\Quorvex, made on the first start; started from a
// terminal (cmd, which shares its console) it keeps it in the working directory. With no file the
// program talks to the default endpoint: the case runs in a network namespace of its own.
TEST_F(E2E, StartedFromExplorerOrATerminal) {
    if (!panel_under_wine()) {
        GTEST_SKIP() << "the Windows build's case, under Wine (scripts/test --windows); on Linux the "
                        "desktop entry's launcher moves the program (E2E.InstalledFromDesktopEntry)";
    }
    const PanelUnderTest wine = panel_under_test(); // the launcher, and the program as its argument
    ASSERT_EQ(wine.arguments.size(), 1);
    const QString exe = wine.arguments[0];
    // Wine's answer: %LOCALAPPDATA% as Windows names it, then as a path here.
    const ToolResult named = run_tool(
        wine.program, {QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("echo %LOCALAPPDATA%")});
    ASSERT_TRUE(named.ok()) << named.err.toStdString();
    const ToolResult unix_path = run_tool(wine.program, {QStringLiteral("winepath"), QStringLiteral("-u"),
                                                         QString::fromUtf8(named.out).trimmed()});
    ASSERT_TRUE(unix_path.ok()) << unix_path.err.toStdString();
    const QString local = QString::fromUtf8(unix_path.out).trimmed();
    ASSERT_TRUE(QDir(local).exists()) << local.toStdString();
    const QString users_folder = QDir(local).filePath(QStringLiteral("Quorvex"));
    ASSERT_TRUE(QDir(users_folder).removeRecursively());

    Simulator simulator(base(), {}, 8001);
    ASSERT_TRUE(simulator.started())
        << "vts-simulator could not listen on the default port 8001: run this test in a network "
           "namespace of its own, as scripts/test --windows does";

    const QString windows_exe = QStringLiteral("Z:") + QDir::toNativeSeparators(exe);
    struct Case {
        const char* what;
        QStringList arguments; // to the launcher
        bool in_users_folder;
        std::string kept; // what the first start writes besides the token and the endpoint
    };
    const std::vector<Case> cases = {
        // The starter's first start turns on the streamer's settings, as the Linux launcher does.
        {"from Explorer",
         {QStringLiteral("start"), QStringLiteral("/wait"), QStringLiteral("/unix"), exe},
         true,
         ",\n    \"keep_in_sync\": true,\n    \"live_layout\": true"},
        {"from a terminal", {QStringLiteral("cmd"), QStringLiteral("/c"), windows_exe}, false, {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const QString start = subdir(QStringLiteral("start%1").arg(i));
        const QString folder = cases[i].in_users_folder ? users_folder : start;
        PanelCommand launch{wine.program, cases[i].arguments, {}, true};
        Panel panel(start, runtime_, launch);
        ASSERT_NO_FATAL_FAILURE(expect_first_run(
            simulator, panel, folder, i,
            {std::regex("No configuration file found\\. Proceeding without loading\\.")}, cases[i].kept));
        // Nothing but the harness's own file where the program started from Explorer.
        if (cases[i].in_users_folder) {
            EXPECT_EQ(QDir(start).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                      QStringList{QStringLiteral("quorvex.stderr")});
        }
    }
}

} // namespace
