// The hotkey board of the real program as a streamer and a screen reader's user meet it: a click
// on a heading folds a group and frees its room (judged by captures of the window), and the
// accessibility tree (AT-SPI, on a session bus of the test's own) names every button, tells its
// live state, and follows the focus as Tab moves it; Enter fires the focused button.
#include "accessibility.h"
#include "display_test.h"
#include "harness.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <tuple>

using namespace e2e;

namespace {

const QString alpha_id = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
const QString beta_id = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");

// Two models whose idle animations loop once a minute, so that a test sees what the first Start
// of one did. The groups of Alpha, by type: ChangeIdleAnimation (2), ToggleExpression (6, two
// rows), TriggerAnimation (1).
Json scene() {
    const auto hotkey = [](const char* name, const char* type, const char* file, const char* id) {
        return Json{{"name", name}, {"type", type}, {"file", file}, {"hotkeyID", id}};
    };
    Json alpha_hotkeys = {hotkey("Idle: Calm", "ChangeIdleAnimation", "Calm.motion3.json", "idle-calm"),
                          hotkey("Idle: Nap", "ChangeIdleAnimation", "Nap.motion3.json", "idle-nap"),
                          hotkey("Wave", "TriggerAnimation", "Wave.motion3.json", "wave")};
    Json expressions = Json::array();
    for (const char* name : {"Smile", "Grin", "Blush", "Pout", "Wink", "Tears"}) {
        const std::string file = std::string(name) + ".exp3.json";
        alpha_hotkeys.push_back(hotkey(name, "ToggleExpression", file.c_str(), name));
        expressions.push_back({{"file", file}, {"active", false}});
    }
    return Json{{"loadedModel", alpha_id.toStdString()},
                {"models",
                 {{{"modelName", "Alpha"},
                   {"modelID", alpha_id.toStdString()},
                   {"vtsModelName", "Alpha.vtube.json"},
                   {"idleAnimation", "Calm.motion3.json"},
                   {"expressions", expressions},
                   {"animations",
                    {{{"file", "Wave.motion3.json"}, {"length", 2}},
                     {{"file", "Calm.motion3.json"}, {"length", 60}, {"idle", true}},
                     {{"file", "Nap.motion3.json"}, {"length", 60}, {"idle", true}}}},
                   {"hotkeys", alpha_hotkeys}},
                  {{"modelName", "Beta"},
                   {"modelID", beta_id.toStdString()},
                   {"vtsModelName", "Beta.vtube.json"},
                   {"idleAnimation", "Sway.motion3.json"},
                   {"expressions", {{{"file", "Wink.exp3.json"}, {"active", false}}}},
                   {"animations", {{{"file", "Sway.motion3.json"}, {"length", 60}, {"idle", true}}}},
                   {"hotkeys",
                    {hotkey("Idle: Sway", "ChangeIdleAnimation", "Sway.motion3.json", "idle-sway"),
                     hotkey("Wink", "ToggleExpression", "Wink.exp3.json", "beta-wink")}}}}}};
}

class Board : public DisplayTest {
  protected:
    // The simulator with the scene above and the panel against it, its opening exchange over.
    void start(PanelCommand command = {}) {
        const QString scene_path = QDir(base()).filePath(QStringLiteral("scene.json"));
        QFile out(scene_path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(scene().dump()));
        out.close();
        simulator = std::make_unique<Simulator>(base(), QStringList{QStringLiteral("--scene"), scene_path});
        ASSERT_TRUE(simulator->started()) << "vts-simulator did not start";
        const QString work = subdir(QStringLiteral("work"));
        write_config(work, simulator->url());
        panel = std::make_unique<Panel>(work, runtime_, std::move(command));
        panel->start();
        window = panel->wait_for_window(window_timeout);
        ASSERT_TRUE(window.has_value()) << "no window titled Quorvex appeared";
        const auto found = wait_for_panel_session(*simulator, 0, exchange_timeout);
        ASSERT_TRUE(found.has_value());
        session = *found;
        ASSERT_TRUE(wait_for_settled_session(*simulator, session, exchange_timeout));
        ASSERT_TRUE(run_tool(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")})
                        .ok());
    }

    // The buttons the window shows (secondary's colour, the pointer away), once two captures in
    // a row agree.
    std::vector<Rect> buttons() const {
        std::vector<Rect> seen, last;
        wait_until(
            [&] {
                const auto image = panel->capture();
                if (!image) {
                    return false;
                }
                seen = find_solid_rects(*image, {0x444444}, 30, 12);
                const bool same = !seen.empty() && seen == last;
                last = seen;
                return same;
            },
            10s);
        std::sort(seen.begin(), seen.end(),
                  [](const Rect& a, const Rect& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
        return seen;
    }

    bool click(int x, int y) const {
        return run_tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                                    *window, QString::number(x), QString::number(y)})
                   .ok() &&
               run_tool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}).ok() &&
               run_tool(QStringLiteral("xdotool"),
                        {QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")})
                   .ok();
    }

    size_t triggers_of(const std::string& id) const {
        size_t n = 0;
        for (const auto& line : session_lines(simulator->record(), session)) {
            n += line.direction == "in" && line.type() == "HotkeyTriggerRequest" &&
                 line.data().value("hotkeyID", std::string()) == id;
        }
        return n;
    }

    std::unique_ptr<Simulator> simulator;
    std::unique_ptr<Panel> panel;
    std::optional<QString> window;
    int session = 0;
};

} // namespace

// The groups from the top: ChangeIdleAnimation (one row), ToggleExpression (two rows),
// TriggerAnimation (one row). A click on the second heading folds its group: its six buttons go,
// the row below comes up by the room they had, the row above stays; a second click brings the
// board back as it was.
TEST_F(Board, AClickOnAHeadingFoldsItsGroupAndFreesItsRoom) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The board as it stands once two captures in a row agree: on a busy machine a capture may
    // fall between two steps of a layout.
    const auto settled = [&](std::vector<Rect>& rects, size_t count) {
        std::vector<Rect> previous;
        return wait_until(
            [&] {
                rects = buttons();
                const bool same = rects.size() == count && rects == previous;
                previous = rects;
                return same;
            },
            10s);
    };
    std::vector<Rect> before;
    ASSERT_TRUE(settled(before, 9)) << "the board shows other buttons than the scene's: " << before.size();
    // Rows: the idle buttons, two rows of expressions, the animation.
    const Rect first_expression = before[2];
    const Rect last_expression = before[7];
    const Rect animation = before[8];
    // The expressions' two rows, with the spacing above each: twice the distance between rows.
    const int pitch = last_expression.y - first_expression.y;
    ASSERT_GT(pitch, first_expression.height);
    const int room = 2 * pitch;
    // The heading is the text row above the group's first row of buttons.
    ASSERT_TRUE(click(first_expression.x + 5, first_expression.y - 18));
    std::vector<Rect> folded;
    ASSERT_TRUE(settled(folded, 3)) << "the group did not fold: " << folded.size() << " buttons";
    EXPECT_EQ(folded[0], before[0]);
    EXPECT_EQ(folded[1], before[1]);
    EXPECT_EQ(folded[2], (Rect{animation.x, animation.y - room, animation.width, animation.height}))
        << "the group below did not come up by the room the folded group had";
    ASSERT_TRUE(click(first_expression.x + 5, first_expression.y - 18));
    std::vector<Rect> unfolded;
    ASSERT_TRUE(settled(unfolded, 9));
    EXPECT_EQ(unfolded, before) << "unfolded, the board is not as it was";
    EXPECT_EQ(triggers_of("Smile"), 0u) << "a heading's click triggered a hotkey";
}

TEST_F(Board, AssistiveToolsReadNamesStatesAndFollowTheFocus) {
    if (panel_under_wine()) {
        GTEST_SKIP() << no_tree_under_wine;
    }
    SessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon gave no address";
    ASSERT_NO_FATAL_FAILURE(start(bus.panel_command()));
    // The hotkey buttons of the tree, in the tree's order, once it has them.
    const auto hotkey_buttons = [&](size_t count) {
        std::vector<Accessible> found;
        wait_until(
            [&] {
                found.clear();
                for (const auto& node : bus.tree(runtime_)) {
                    if (node.role == "check box" || node.role == "push button" ||
                        node.role == "toggle button") {
                        found.push_back(node);
                    }
                }
                return found.size() == count;
            },
            20s);
        return found;
    };
    std::vector<Accessible> tree = hotkey_buttons(9);
    ASSERT_EQ(tree.size(), 9u) << "the accessibility tree does not show the board's nine buttons";
    std::vector<std::string> names;
    for (const auto& node : tree) {
        names.push_back(node.name);
        EXPECT_FALSE(node.checked) << node.name;
        EXPECT_EQ(node.description, "") << node.name;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Blush", "Grin", "Idle: Calm", "Idle: Nap", "Pout", "Smile",
                                               "Tears", "Wave", "Wink"}));

    // Tab from the selector goes through the buttons as they read, and the tree follows it.
    std::vector<std::tuple<int, int, std::string>> reading;
    for (const auto& node : tree) {
        reading.emplace_back(node.y, node.x, node.name);
    }
    std::sort(reading.begin(), reading.end());
    ASSERT_TRUE(run_tool(QStringLiteral("xdotool"),
                         {QStringLiteral("windowactivate"), QStringLiteral("--sync"), *window})
                    .ok());
    std::vector<std::string> expected, focused;
    for (const auto& [y, x, name] : reading) {
        expected.push_back(name);
        ASSERT_TRUE(run_tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Tab")}).ok());
        std::string now;
        wait_until(
            [&] {
                for (const auto& node : hotkey_buttons(9)) {
                    if (node.focused) {
                        now = node.name;
                    }
                }
                return now == name;
            },
            5s);
        focused.push_back(now);
    }
    EXPECT_EQ(focused, expected);

    // Enter on the focused button fires it; the expression it turns on is told as checked.
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(
        run_tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("shift+Tab")}).ok());
    const std::string target = expected[expected.size() - 2]; // the last expression in reading order
    ASSERT_TRUE(run_tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}).ok());
    ASSERT_TRUE(wait_until([&] { return triggers_of(target) == 1; }, 10s)) << "Enter did not fire " << target;
    bool told = false;
    wait_until(
        [&] {
            for (const auto& node : hotkey_buttons(9)) {
                told = told || (node.name == target && node.checked && node.description == "Expression on");
            }
            return told;
        },
        10s);
    EXPECT_TRUE(told) << target << " is not told as an expression that is on";

    // A model loaded: its idle animation starts before its board is built, and its idle button
    // is told as running as the board appears (the animation loops only after a minute).
    ASSERT_TRUE(simulator->command(QStringLiteral("load ") + beta_id));
    std::vector<Accessible> beta;
    ASSERT_TRUE(wait_until([&] { return (beta = hotkey_buttons(2)).size() == 2; }, 20s));
    std::map<std::string, std::pair<bool, std::string>> states;
    for (const auto& node : beta) {
        states[node.name] = {node.checked, node.description};
    }
    EXPECT_EQ(states, (std::map<std::string, std::pair<bool, std::string>>{
                          {"Idle: Sway", {true, "Idle animation running"}}, {"Wink", {false, ""}}}));
    const auto image = panel->capture();
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(find_solid_rects(*image, {0xf25f5c}, 30, 12).size(), 1u)
        << "no button shows the idle animation";
}
