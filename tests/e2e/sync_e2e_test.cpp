// The real program with "keep_in_sync": true against the simulated host, driven through the
// host's control channel: reconnecting, asking for access again, following the host's edits,
// and ending at once when the window closes while it waits to try again. Judged by the frames
// the host records and by captures of the window: the status line's colour, the hotkey buttons
// and the selector (drawn dimmed while disabled), the board and the model label. The texts
// themselves are not read from the pixels. And one run with the setting off, frame for frame
// against the program from before the setting existed.
#include "display_test.h"
#include "harness.h"

#include <QDir>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <sstream>

using namespace e2e;

namespace {

void write_sync_config(const QString& dir, const QString& url) {
    QFile file(QDir(dir).filePath(QStringLiteral("plugin_config.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(
        QByteArray::fromStdString(Json{{"api_url", url.toStdString()}, {"keep_in_sync", true}}.dump()));
}

// The requests of a session, by message type.
size_t count_in(const Simulator& simulator, int session, const std::string& type) {
    size_t n = 0;
    for (const auto& line : session_lines(simulator.record(), session)) {
        n += line.direction == "in" && line.type() == type;
    }
    return n;
}

bool has_in(const Simulator& simulator, int session, const std::function<bool(const RecordLine&)>& match) {
    for (const auto& line : session_lines(simulator.record(), session)) {
        if (line.direction == "in" && match(line)) {
            return true;
        }
    }
    return false;
}

// ---- What a capture of the window shows ----

// The theme's colours (assets/theme.qss). Enabled hotkey buttons have their role's background
// (secondary, #555555 under the pointer); disabled ones are all #333333. The selector's field is
// #2f2f2f, #2a2a2a while disabled. The status line's text is its role's colour; the footer's
// text, the last thing above it, is "light".
const std::vector<unsigned> enabled_button_colours = {0x375a7f, 0x444444, 0x555555, 0x00bc8c,
                                                      0xf39c12, 0xf25f5c, 0xadb5bd};
constexpr unsigned disabled_button_colour = 0x333333;
constexpr unsigned selector_colour = 0x2f2f2f;
constexpr unsigned disabled_selector_colour = 0x2a2a2a;
constexpr unsigned light_text = 0xadb5bd;
const std::map<unsigned, std::string> status_roles = {
    {0x8f8f8f, "secondary"}, {0x00bc8c, "success"}, {0xf39c12, "warning"}, {0xf25f5c, "danger"}};

constexpr int settings_button_room = 48;

struct WindowView {
    std::string status_role; // the role whose colour the status line's text has; "" for none
    Rect status;             // the box of that text
    std::vector<Rect> enabled_buttons;
    std::vector<Rect> disabled_buttons;
    std::optional<Rect> selector; // the selector's field, enabled or not
    bool selector_enabled = false;
};

std::string describe(const std::vector<Rect>& rects) {
    std::ostringstream text;
    for (const auto& rect : rects) {
        text << " " << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
    }
    return rects.empty() ? " none" : text.str();
}

std::string describe(const WindowView& view) {
    return "status role \"" + view.status_role + "\", enabled buttons" + describe(view.enabled_buttons) +
           ", disabled buttons" + describe(view.disabled_buttons) + ", selector " +
           (view.selector ? (view.selector_enabled ? "enabled" : "disabled") : "not found");
}

WindowView read_window(const Image& image) {
    WindowView view;
    view.enabled_buttons = find_solid_rects(image, enabled_button_colours, 30, 12);
    view.disabled_buttons = find_solid_rects(image, {disabled_button_colour}, 30, 12);
    // The selector is the top-most wide field of its colour.
    for (const auto& [colour, enabled] :
         {std::pair{selector_colour, true}, {disabled_selector_colour, false}}) {
        for (const auto& rect : find_solid_rects(image, {colour}, 150, 15)) {
            if (!view.selector || rect.y < view.selector->y) {
                view.selector = rect;
                view.selector_enabled = enabled;
            }
        }
    }
    // The status line: below the footer's last row of text. The settings button at the right end
    // of the status line's row has the footer's colour too: it is left out.
    int footer_end = -1;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width - settings_button_room; ++x) {
            if (image.pixel(x, y) == light_text) {
                footer_end = y;
                break;
            }
        }
    }
    std::map<std::string, std::vector<std::pair<int, int>>> pixels;
    for (int y = footer_end + 1; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (const auto role = status_roles.find(image.pixel(x, y)); role != status_roles.end()) {
                pixels[role->second].emplace_back(x, y);
            }
        }
    }
    size_t most = 20; // a line of text has hundreds of pixels of full coverage
    for (const auto& [role, points] : pixels) {
        if (points.size() > most) {
            most = points.size();
            view.status_role = role;
            int left = image.width, top = image.height, right = -1, bottom = -1;
            for (const auto& [x, y] : points) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
            view.status = {left, top, right - left + 1, bottom - top + 1};
        }
    }
    return view;
}

// Captures the window (the pointer out of the way, so that no button shows its hover colour)
// until `wanted` holds of what it shows. Returns the last capture, and says on failure what the
// window showed last.
std::optional<Image> wait_for_window_state(const Panel& panel,
                                           const std::function<bool(const WindowView&)>& wanted,
                                           const std::string& what, std::chrono::milliseconds timeout = 30s) {
    run_tool(QStringLiteral("xdotool"),
             {QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")});
    std::optional<Image> last;
    std::optional<WindowView> seen;
    const bool held = wait_until(
        [&] {
            last = panel.capture();
            if (!last) {
                return false;
            }
            seen = read_window(*last);
            return wanted(*seen);
        },
        timeout);
    EXPECT_TRUE(held) << "the window never showed " << what
                      << "; last seen: " << (seen ? describe(*seen) : std::string("no capture"));
    return held ? last : std::nullopt;
}

// Writes a capture as a binary PPM, for a look at a failure.
void save_ppm(const Image& image, const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QByteArray("P6\n") + QByteArray::number(image.width) + ' ' +
                   QByteArray::number(image.height) + "\n255\n");
        file.write(reinterpret_cast<const char*>(image.rgb.data()), static_cast<qint64>(image.rgb.size()));
    }
}

// The band of the window above the selector, where the model label is, in both captures alike.
// (The selector's field starts a row lower or higher with the border of its state.)
bool same_label(const Image& a, const Image& b) {
    const auto selector_a = read_window(a).selector;
    const auto selector_b = read_window(b).selector;
    if (!selector_a || !selector_b || std::abs(selector_a->y - selector_b->y) > 2) {
        return false;
    }
    const int band = std::min(selector_a->y, selector_b->y) - 4; // clear of its border
    const int width = std::min(a.width, b.width);
    for (int y = 0; y < band; ++y) {
        for (int x = 0; x < width; ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                return false;
            }
        }
    }
    return true;
}

// Not connected: the status line says so in `role`, and nothing can be clicked.
// The same buttons in the same places. The board scrolls: a taller status line (its text may take
// another line) leaves less of the lowest row in view, which the capture shows shorter.
bool same_board(const std::vector<Rect>& seen, const std::vector<Rect>& board) {
    if (seen.size() != board.size()) {
        return false;
    }
    int lowest = 0;
    for (const auto& rect : board) {
        lowest = std::max(lowest, rect.y);
    }
    for (size_t i = 0; i < board.size(); ++i) {
        const Rect& a = seen[i];
        const Rect& b = board[i];
        const bool cut = b.y == lowest && a.height > 0 && a.height <= b.height;
        if (a.x != b.x || a.y != b.y || a.width != b.width || (a.height != b.height && !cut)) {
            return false;
        }
    }
    return true;
}

auto away(const char* role, const std::vector<Rect>& board) {
    return [role, board](const WindowView& view) {
        return view.status_role == role && view.selector && !view.selector_enabled &&
               view.enabled_buttons.empty() && same_board(view.disabled_buttons, board);
    };
}

// Connected, with this board, every button and the selector enabled.
auto connected_with(const std::vector<Rect>& board) {
    return [board](const WindowView& view) {
        return view.status_role == "success" && view.selector && view.selector_enabled &&
               view.disabled_buttons.empty() && same_board(view.enabled_buttons, board);
    };
}

// Connected, with a board of `fewest` to `most` buttons, every one enabled.
auto connected_with_buttons(size_t fewest, size_t most) {
    return [fewest, most](const WindowView& view) {
        return view.status_role == "success" && view.selector && view.selector_enabled &&
               view.disabled_buttons.empty() && view.enabled_buttons.size() >= fewest &&
               view.enabled_buttons.size() <= most;
    };
}
// The default scene's loaded model has a few dozen hotkeys.
constexpr size_t many = 10;
constexpr size_t any = 1000;

quint16 free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class SyncE2E : public DisplayTest {
  protected:
    void SetUp() override {
        DisplayTest::SetUp();
        work_ = subdir(QStringLiteral("work"));
    }

    // The n-th panel session of the simulator, once its opening exchange is over.
    std::optional<int> settled_session(const Simulator& simulator, size_t index) {
        const auto session = wait_for_panel_session(simulator, index, exchange_timeout);
        if (session && !wait_for_settled_session(simulator, *session, exchange_timeout)) {
            return std::nullopt;
        }
        return session;
    }

    QString work_;
};

} // namespace

TEST_F(SyncE2E, StartedBeforeTheHostThenTheHostRestartsWithItsState) {
    const QString port = QString::number(free_port());
    const QString url = QStringLiteral("ws://127.0.0.1:") + port;
    write_sync_config(work_, url);
    Panel panel(work_, runtime_);
    panel.start();
    ASSERT_TRUE(panel.wait_for_window(window_timeout));
    const QString state = QDir(base()).filePath(QStringLiteral("state.json"));

    // No host yet: not reachable, no board, the selector disabled.
    ASSERT_TRUE(wait_for_window_state(panel, away("danger", {}), "the host not reachable, with no board"));

    std::string token;
    std::vector<Rect> board;
    {
        Simulator simulator(subdir(QStringLiteral("first")), {"--port", port, "--state", state});
        ASSERT_TRUE(simulator.started());
        const auto session = settled_session(simulator, 0);
        ASSERT_TRUE(session.has_value()) << "the panel did not connect to a host that came later";
        EXPECT_EQ(count_in(simulator, *session, "AuthenticationTokenRequest"), 1u);
        EXPECT_TRUE(has_in(simulator, *session, [](const RecordLine& line) {
            return line.type() == "EventSubscriptionRequest" &&
                   line.data().value("eventName", "") == "ModelConfigChangedEvent";
        }));
        token = Json::parse(read_file(QDir(work_).filePath(QStringLiteral("plugin_config.json"))))
                    .value("authenticationToken", "");
        EXPECT_FALSE(token.empty());

        // Connected: the board of the loaded model, everything enabled.
        const auto shown = wait_for_window_state(panel, connected_with_buttons(many, any),
                                                 "connected, with the board of the loaded model");
        ASSERT_TRUE(shown);
        board = read_window(*shown).enabled_buttons;
    } // the host quits

    // Away: the same board, every button and the selector disabled, until the host is back.
    ASSERT_TRUE(
        wait_for_window_state(panel, away("danger", board), "the board disabled while the host is away"));

    Simulator simulator(subdir(QStringLiteral("second")), {"--port", port, "--state", state});
    ASSERT_TRUE(simulator.started());
    const auto session = settled_session(simulator, 0);
    ASSERT_TRUE(session.has_value()) << "the panel did not reconnect to the restarted host";
    EXPECT_EQ(count_in(simulator, *session, "AuthenticationTokenRequest"), 0u);
    EXPECT_TRUE(has_in(simulator, *session, [&](const RecordLine& line) {
        return line.type() == "AuthenticationRequest" &&
               line.data().value("authenticationToken", "") == token;
    }));
    EXPECT_TRUE(
        wait_for_window_state(panel, connected_with(board), "the board enabled again after the restart"));
    EXPECT_TRUE(panel.running());
}

TEST_F(SyncE2E, DropCloseAndRevokedTokens) {
    Simulator simulator(subdir(QStringLiteral("host")));
    ASSERT_TRUE(simulator.started());
    write_sync_config(work_, simulator.url());
    Panel panel(work_, runtime_);
    panel.start();
    ASSERT_TRUE(panel.wait_for_window(window_timeout));
    ASSERT_TRUE(settled_session(simulator, 0).has_value());
    const auto first = wait_for_window_state(panel, connected_with_buttons(many, any),
                                             "connected, with the board of the loaded model");
    ASSERT_TRUE(first);
    const std::vector<Rect> board = read_window(*first).enabled_buttons;

    // Each time the panel is back on its own, with the same board and everything enabled. (The
    // second it waits before it tries again is too short to catch the window disabled reliably:
    // the host's restart above is where that is checked.)
    ASSERT_TRUE(simulator.command(QStringLiteral("drop")));
    const auto second = settled_session(simulator, 1);
    ASSERT_TRUE(second.has_value()) << "no new session after a drop";
    EXPECT_EQ(count_in(simulator, *second, "AuthenticationTokenRequest"), 0u);
    EXPECT_TRUE(wait_for_window_state(panel, connected_with(board), "the board back after a drop"));

    ASSERT_TRUE(simulator.command(QStringLiteral("close")));
    const auto third = settled_session(simulator, 2);
    ASSERT_TRUE(third.has_value()) << "no new session after a close";
    EXPECT_TRUE(wait_for_window_state(panel, connected_with(board), "the board back after a close"));

    // Revoked: the stored token is refused at the next connection, and one new token is asked for.
    ASSERT_TRUE(simulator.command(QStringLiteral("revoke-tokens")));
    ASSERT_TRUE(simulator.command(QStringLiteral("close")));
    const auto fourth = settled_session(simulator, 3);
    ASSERT_TRUE(fourth.has_value());
    EXPECT_EQ(count_in(simulator, *fourth, "AuthenticationTokenRequest"), 1u);
    EXPECT_TRUE(wait_for_window_state(panel, connected_with(board), "the board back after a new token"));
}

TEST_F(SyncE2E, FollowsHotkeyEditsNewModelsAndUnloads) {
    // What the model label shows with no model: a panel that has never reached a host.
    std::optional<Image> no_model;
    {
        const QString work = subdir(QStringLiteral("work-without-host"));
        write_sync_config(work, QStringLiteral("ws://127.0.0.1:") + QString::number(free_port()));
        Panel without_host(work, runtime_);
        without_host.start();
        ASSERT_TRUE(without_host.wait_for_window(window_timeout));
        no_model = wait_for_window_state(without_host, away("danger", {}), "a panel without a host");
        ASSERT_TRUE(no_model);
    }

    Simulator simulator(subdir(QStringLiteral("host")));
    ASSERT_TRUE(simulator.started());
    write_sync_config(work_, simulator.url());
    Panel panel(work_, runtime_);
    panel.start();
    ASSERT_TRUE(panel.wait_for_window(window_timeout));
    const auto session = settled_session(simulator, 0);
    ASSERT_TRUE(session.has_value());
    const std::string mira = "95b18c3a30b760203afe59d496ed631e";
    const auto opening = wait_for_window_state(panel, connected_with_buttons(many, any), "Mira's board");
    ASSERT_TRUE(opening);
    EXPECT_FALSE(same_label(*opening, *no_model)) << "the label shows no model while Mira is loaded";

    // Mira's hotkeys edited in the host: her board is the one new hotkey.
    const size_t hotkey_requests = count_in(simulator, *session, "HotkeysInCurrentModelRequest");
    ASSERT_TRUE(simulator.command(QString::fromStdString(
        "set-hotkeys " + mira +
        R"( [{"name": "Blink", "type": "TriggerAnimation", "file": "Wave.motion3.json", "hotkeyID": "b1000000000000000000000000000001"}])")));
    EXPECT_TRUE(wait_until(
        [&] {
            return has_in(simulator, *session, [&](const RecordLine& line) {
                return line.type() == "HotkeysInCurrentModelRequest" &&
                       line.data().value("modelID", "") == mira &&
                       count_in(simulator, *session, "HotkeysInCurrentModelRequest") > hotkey_requests;
            });
        },
        exchange_timeout))
        << "the hotkey edit was not fetched";
    EXPECT_TRUE(wait_for_window_state(panel, connected_with_buttons(1, 1), "the edited board of one button"));

    // A model added and loaded in the host: the list again, and the new model's board.
    const size_t lists = count_in(simulator, *session, "AvailableModelsRequest");
    const std::string nova = "ab000000000000000000000000000001";
    ASSERT_TRUE(simulator.command(QString::fromStdString(
        R"(add-model {"modelName": "Nova", "modelID": ")" + nova +
        R"(", "vtsModelName": "Nova.vtube.json", "hotkeys": [)"
        R"({"name": "Center", "type": "MoveModel", "hotkeyID": "b2000000000000000000000000000001"}, )"
        R"({"name": "Calibrate", "type": "CalibrateCam", "hotkeyID": "b2000000000000000000000000000002"}]})")));
    ASSERT_TRUE(simulator.command(QString::fromStdString("load " + nova)));
    EXPECT_TRUE(wait_until([&] { return count_in(simulator, *session, "AvailableModelsRequest") > lists; },
                           exchange_timeout))
        << "the new model did not bring the model list again";
    const auto nova_shown =
        wait_for_window_state(panel, connected_with_buttons(2, 2), "Nova's board of two buttons");
    ASSERT_TRUE(nova_shown);
    EXPECT_FALSE(same_label(*nova_shown, *no_model)) << "the label shows no model while Nova is loaded";
    EXPECT_FALSE(same_label(*nova_shown, *opening)) << "the label still shows Mira";

    // Unloaded in the host: an empty board, and the label of no model ("Model: ").
    ASSERT_TRUE(simulator.command(QStringLiteral("unload")));
    EXPECT_TRUE(wait_for_settled_session(simulator, *session, exchange_timeout));
    EXPECT_TRUE(
        wait_for_window_state(panel, connected_with_buttons(0, 0), "an empty board after the unload"));
    EXPECT_TRUE(wait_until(
        [&] {
            const auto image = panel.capture();
            return image && same_label(*image, *no_model);
        },
        exchange_timeout))
        << "the label after the unload is not the label of no model";
    if (HasFailure()) {
        save_ppm(*no_model, QDir(base()).filePath(QStringLiteral("no-model.ppm")));
        if (const auto image = panel.capture()) {
            save_ppm(*image, QDir(base()).filePath(QStringLiteral("unloaded.ppm")));
        }
    }
    EXPECT_TRUE(panel.running());
}

// Access refused in the host: the status line says so, nothing asks again on its own, and a
// click on the line asks once more.
TEST_F(SyncE2E, RefusedAccessIsAskedAgainByAClickOnTheStatusLine) {
    Simulator simulator(subdir(QStringLiteral("host")));
    ASSERT_TRUE(simulator.started());
    ASSERT_TRUE(simulator.command(QStringLiteral("deny-token on")));
    write_sync_config(work_, simulator.url());
    Panel panel(work_, runtime_);
    panel.start();
    const auto window = panel.wait_for_window(window_timeout);
    ASSERT_TRUE(window.has_value());

    std::optional<int> session;
    ASSERT_TRUE(wait_until(
        [&] {
            const auto sessions = panel_sessions(simulator.record());
            if (!sessions.empty()) {
                session = sessions.front();
                for (const auto& line : session_lines(simulator.record(), *session)) {
                    if (line.direction == "out" && line.type() == "APIError" &&
                        line.data().value("errorID", 0) == 50) {
                        return true;
                    }
                }
            }
            return false;
        },
        exchange_timeout))
        << "the host did not refuse the token request";
    // Refused: the warning role, no board, the selector disabled.
    const auto refused = wait_for_window_state(panel, away("warning", {}), "the refusal on the status line");
    ASSERT_TRUE(refused);
    const Rect line = read_window(*refused).status;
    EXPECT_EQ(count_in(simulator, *session, "AuthenticationTokenRequest"), 1u);
    EXPECT_EQ(count_in(simulator, *session, "AuthenticationRequest"), 0u);

    // The user allows it in the host, and clicks the line in the panel.
    ASSERT_TRUE(simulator.command(QStringLiteral("deny-token off")));
    ASSERT_TRUE(run_tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                                     *window, QString::number(line.x + line.width / 2),
                                                     QString::number(line.y + line.height / 2)})
                    .ok());
    ASSERT_TRUE(run_tool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}).ok());
    ASSERT_TRUE(wait_for_settled_session(simulator, *session, exchange_timeout))
        << "the click did not lead to a session with a board";
    EXPECT_EQ(count_in(simulator, *session, "AuthenticationTokenRequest"), 2u)
        << "not exactly one new token request after the click";
    EXPECT_EQ(count_in(simulator, *session, "AuthenticationRequest"), 1u);
    EXPECT_EQ(panel_sessions(simulator.record()).size(), 1u) << "the panel connected anew instead";
    EXPECT_TRUE(wait_for_window_state(panel, connected_with_buttons(many, any),
                                      "the board after access was allowed"));
    EXPECT_FALSE(Json::parse(read_file(QDir(work_).filePath(QStringLiteral("plugin_config.json"))))
                     .value("authenticationToken", "")
                     .empty())
        << "the token granted was not stored";
}

namespace {

// The record's "in" frames of a session, as the panel sent them (the text, byte for byte).
std::vector<std::string> frames_in(const Simulator& simulator, int session) {
    std::vector<std::string> frames;
    for (const QByteArray& raw : read_file(simulator.record_path()).split('\n')) {
        const Json line = Json::parse(raw.toStdString(), nullptr, false);
        if (line.is_object() && line.value("direction", "") == "in" && line.value("session", 0) == session) {
            frames.push_back(line.value("frame", ""));
        }
    }
    return frames;
}

} // namespace

// The whole first run with the setting off (a file of the endpoint alone), frame for frame as the
// program sent it before the setting existed. The expected frames in first_run_frames.jsonl were
// recorded once from that program on this road (the simulator's default scene, no token stored,
// the window closed once the board was up); only the token the host granted varies, and stands
// there as <token>.
TEST_F(SyncE2E, FirstRunWithTheSettingOffSendsWhatItSentBefore) {
    std::vector<std::string> expected;
    for (const QByteArray& line : read_file(QStringLiteral(FIRST_RUN_FRAMES)).split('\n')) {
        if (!line.isEmpty()) {
            expected.push_back(line.toStdString());
        }
    }
    ASSERT_FALSE(expected.empty()) << "cannot read " << FIRST_RUN_FRAMES;

    Simulator simulator(subdir(QStringLiteral("host")));
    ASSERT_TRUE(simulator.started());
    write_config(work_, simulator.url());
    Panel panel(work_, runtime_);
    panel.start();
    ASSERT_TRUE(panel.wait_for_window(window_timeout));
    const auto session = settled_session(simulator, 0);
    ASSERT_TRUE(session.has_value()) << "the opening exchange did not finish";
    const auto requested = panel.request_close();
    ASSERT_TRUE(requested.has_value());
    ASSERT_TRUE(panel.wait_for_exit_by(*requested + 2000));
    EXPECT_EQ(panel.exit_code(), 0);
    const auto end = wait_for_disconnection(simulator, *session, 10s);
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->close_frame);

    std::string token;
    for (const auto& line : session_lines(simulator.record(), *session)) {
        if (line.direction == "out" && line.type() == "AuthenticationTokenResponse") {
            token = line.data().value("authenticationToken", "");
        }
    }
    ASSERT_FALSE(token.empty()) << "the host granted no token";
    std::vector<std::string> sent = frames_in(simulator, *session);
    for (auto& frame : sent) {
        for (size_t at = frame.find(token); at != std::string::npos; at = frame.find(token, at)) {
            frame.replace(at, token.size(), "<token>");
        }
    }
    ASSERT_EQ(sent.size(), expected.size()) << "another number of frames than before";
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i], expected[i]) << "frame " << i;
    }
}

TEST_F(SyncE2E, ClosingTheWindowWhileWaitingToTryAgainEndsAtOnce) {
    write_sync_config(work_, QStringLiteral("ws://127.0.0.1:") + QString::number(free_port()));
    Panel panel(work_, runtime_);
    panel.start();
    ASSERT_TRUE(panel.wait_for_window(window_timeout));
    pause(1500ms); // it has failed to connect and waits to try again
    const auto requested = panel.request_close();
    ASSERT_TRUE(requested.has_value());
    ASSERT_TRUE(panel.wait_for_exit_by(*requested + 500));
    EXPECT_EQ(panel.exit_status(), QProcess::NormalExit);
    EXPECT_EQ(panel.exit_code(), 0);
}

// A streamer's evening against the real host with short limits: fast clicks on one button are
// refused by the hotkey cooldown, and the window says so (the status line turns "warning"); a
// token revoked in the host is noticed with no click at all.
TEST_F(SyncE2E, FastClicksAreRefusedInTheWindowAndARevokedTokenIsNoticedWithoutAClick) {
    Simulator simulator(subdir(QStringLiteral("host")), {"--hotkey-cooldown", "3"});
    ASSERT_TRUE(simulator.started());
    write_sync_config(work_, simulator.url());
    Panel panel(work_, runtime_);
    panel.start();
    const auto window = panel.wait_for_window(window_timeout);
    ASSERT_TRUE(window);
    const auto session = settled_session(simulator, 0);
    ASSERT_TRUE(session.has_value());
    const auto shown = wait_for_window_state(panel, connected_with_buttons(many, any), "connected");
    ASSERT_TRUE(shown);
    const Rect button = read_window(*shown).enabled_buttons.front();

    const auto run = [](const QStringList& arguments) {
        return run_tool(QStringLiteral("xdotool"), arguments).ok();
    };
    ASSERT_TRUE(
        run({QStringLiteral("mousemove"), QStringLiteral("--window"), *window,
             QString::number(button.x + button.width / 2), QString::number(button.y + button.height / 2)}));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(run({QStringLiteral("click"), QStringLiteral("1")}));
    }
    ASSERT_TRUE(run({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}));
    EXPECT_TRUE(wait_for_window_state(
        panel, [](const WindowView& view) { return view.status_role == "warning"; },
        "a refusal's reason on the status line", 10s));
    size_t refused = 0;
    for (const auto& line : session_lines(simulator.record(), *session)) {
        refused +=
            line.direction == "out" && line.type() == "APIError" && line.data().value("errorID", 0) == 203;
    }
    EXPECT_GE(refused, 1u) << "the host refused none of the fast clicks";
    EXPECT_TRUE(
        wait_for_window_state(panel, connected_with_buttons(many, any), "the reason goes again", 15s));

    ASSERT_TRUE(simulator.command(QStringLiteral("revoke-tokens")));
    EXPECT_TRUE(
        wait_until([&] { return count_in(simulator, *session, "AuthenticationTokenRequest") >= 1; }, 15s))
        << "the revoked token was not noticed without a click";
    EXPECT_TRUE(panel.running());
}
