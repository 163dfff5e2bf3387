#include "messages.h"
#include "panel.h"
#include "panel_fixture.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <set>
#include <thread>
#include <tuple>

using namespace test_support;
using namespace control_panel;
using nlohmann::ordered_json;

namespace {

struct GridCell {
    int row, column, row_span, column_span;
    bool operator==(const GridCell&) const = default;
};

void PrintTo(const GridCell& c, std::ostream* os) {
    *os << "(" << c.row << "," << c.column << " span " << c.row_span << "x" << c.column_span << ")";
}

// The cell the layout pass gave: the grid holds the same order of rows without the empty ones.
GridCell cell_of(QWidget* widget) {
    auto* grid = static_cast<QGridLayout*>(widget->parentWidget()->layout());
    GridCell c{-1, -1, 0, 0};
    grid->getItemPosition(grid->indexOf(widget), &c.row, &c.column, &c.row_span, &c.column_span);
    if (const QVariant row = widget->property("layout_row"); row.isValid()) {
        c.row = row.toInt();
    }
    return c;
}

QLabel* heading_of(const std::string& type) {
    return type_frames.at(type)->findChild<QLabel*>(QStringLiteral("heading"));
}

QPushButton* button(const std::string& name) {
    auto entry = find_button(name);
    return entry ? entry->widget.data() : nullptr;
}

std::string role(const std::string& name) {
    return role_of(button(name));
}

} // namespace

class Panel : public PanelFixture {
  protected:
    void SetUp() override {
        PanelFixture::SetUp();
        auto& s = host->scene;
        s.models = {{"Alpha", "a1"}, {"Beta", "b2"}, {"Beta", "b3"}, {"Gamma", "g4"}};
        s.current_model_id = "a1";
        s.hotkeys["a1"] = {hotkey("Smile", "ToggleExpression", "Smile.exp3.json"),
                           hotkey("Angry", "ToggleExpression", "Angry.exp3.json"),
                           hotkey("Wave", "TriggerAnimation", "Wave.motion3.json"),
                           hotkey("Blush", "ToggleExpression", "Blush.exp3.json"),
                           hotkey("Cry", "ToggleExpression", "Cry.exp3.json"),
                           hotkey("Zed", "ToggleExpression", "Zed.exp3.json"),
                           hotkey("Bow", "TriggerAnimation", "Bow.motion3.json")};
        s.hotkeys["b2"] = {hotkey("Move", "MoveModel"),
                           hotkey("Smile", "ToggleExpression", "Smile.exp3.json")};
        s.hotkeys["b3"] = {hotkey("Other", "Unset")};
    }

    void start() { start_panel_against_host("stored"); }

    // Waits until the client has handled everything the host sent before this call: the
    // event's expression request goes out only after the hooks before it have returned.
    void sync() {
        const size_t before = host->count("ExpressionStateRequest");
        host->send("HotkeyTriggeredEvent", {{"hotkeyID", "sync"}});
        ASSERT_TRUE(wait_until([&] { return host->count("ExpressionStateRequest") > before; }));
        QCoreApplication::processEvents();
    }

    // Start-up fetch answered and the first refresh drawn.
    void start_and_wait_for_board() {
        start();
        ASSERT_TRUE(wait_until(
            [&] { return !button_dict.empty() && host->count("HotkeysInCurrentModelRequest") == 5; }));
        sync();
    }

    std::vector<std::string> group_order() const {
        std::vector<std::pair<int, std::string>> order;
        auto* column = static_cast<QBoxLayout*>(type_frames.begin()->second->parentWidget()->layout());
        for (const auto& [type, frame] : type_frames) {
            order.emplace_back(column->indexOf(frame), type);
        }
        std::sort(order.begin(), order.end());
        std::vector<std::string> types;
        for (const auto& [index, type] : order) {
            types.push_back(type);
        }
        return types;
    }
};

TEST_F(Panel, StartsWithAnEmptyBoardAndTheFixedWidgets) {
    host->script = [](const ordered_json&) {};
    start();
    EXPECT_EQ(root->windowTitle(), "Quorvex");
    EXPECT_EQ(model_name_label->text(), "Model: ");
    EXPECT_EQ(model_name_label->font().family(), "Helvetica");
    EXPECT_EQ(model_name_label->font().pointSize(), 16);
    EXPECT_STREQ(role_of(model_name_label), "light");
    EXPECT_STREQ(role_of(model_dropdown), "primary");
    EXPECT_EQ(model_dropdown->count(), 0);
    EXPECT_TRUE(type_frames.empty());
    EXPECT_TRUE(button_dict.empty());
    EXPECT_TRUE(model_frame->children().isEmpty());
    const auto labels = info_frame->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), "Author: Tamberlow");
    EXPECT_EQ(labels[1]->text(), "Version: 1.0.0");
    EXPECT_EQ(labels[1]->font().pointSize(), 8);
    // Label across the top; the empty panel on the left; selector, then footer, on the right.
    EXPECT_LT(model_name_label->geometry().bottom(), model_dropdown->geometry().top());
    EXPECT_LT(model_frame->geometry().right(), model_dropdown->geometry().left());
    EXPECT_LT(model_dropdown->geometry().bottom(), info_frame->geometry().top());
}

TEST_F(Panel, TheFirstExpressionStateDrawsTheBoardInGroupsOfFourColumns) {
    start_and_wait_for_board();
    EXPECT_EQ(model_name_label->text(), "Model: Alpha");
    ASSERT_EQ(model_dropdown->count(), 4);
    EXPECT_EQ(model_dropdown->itemText(3), "Gamma");
    EXPECT_EQ(group_order(), (std::vector<std::string>{"ToggleExpression", "TriggerAnimation"}));

    EXPECT_EQ(cell_of(heading_of("ToggleExpression")), (GridCell{0, 0, 1, 4}));
    EXPECT_EQ(cell_of(heading_of("TriggerAnimation")), (GridCell{0, 0, 1, 4}));
    EXPECT_EQ(heading_of("TriggerAnimation")->font().pointSize(), 12);
    EXPECT_TRUE(heading_of("TriggerAnimation")->font().bold());
    // By name, both headings are placed before the last layout of each group, so both groups
    // start at row 2; within a group the buttons keep catalogue order, four to a row.
    const std::vector<std::pair<std::string, GridCell>> cells = {
        {"Smile", {2, 0, 1, 1}}, {"Angry", {2, 1, 1, 1}}, {"Blush", {2, 2, 1, 1}}, {"Cry", {2, 3, 1, 1}},
        {"Zed", {3, 0, 1, 1}},   {"Wave", {2, 0, 1, 1}},  {"Bow", {2, 1, 1, 1}}};
    for (const auto& [name, cell] : cells) {
        ASSERT_TRUE(button(name)) << name;
        EXPECT_EQ(cell_of(button(name)), cell) << name;
        EXPECT_EQ(role(name), "secondary");
    }
    std::vector<std::string> registry;
    for (const auto& [name, entry] : button_dict) {
        registry.push_back(name);
    }
    EXPECT_EQ(registry, (std::vector<std::string>{"Smile", "Angry", "Blush", "Cry", "Zed", "Wave", "Bow"}));
    // The empty row between heading and buttons takes no space.
    EXPECT_LT(button("Smile")->geometry().top() - heading_of("ToggleExpression")->geometry().bottom(), 20);
}

TEST_F(Panel, AHeadingFoldsItsGroupAndARebuildShowsItAgain) {
    start_and_wait_for_board();
    QLabel* heading = heading_of("ToggleExpression");
    const GridCell zed = cell_of(button("Zed"));

    QTest::mouseClick(heading, Qt::RightButton);
    EXPECT_TRUE(frame_visibility["ToggleExpression"]);
    QTest::mouseClick(heading, Qt::LeftButton);
    EXPECT_FALSE(frame_visibility["ToggleExpression"]);
    EXPECT_TRUE(button("Smile")->isHidden());
    EXPECT_TRUE(button("Zed")->isHidden());
    EXPECT_EQ(cell_of(button("Zed")), zed); // a folded button keeps its cell
    EXPECT_FALSE(heading->isHidden());
    EXPECT_FALSE(button("Wave")->isHidden()); // other groups are untouched

    control_panel::refresh_ui(); // new buttons are shown whatever the flag says
    EXPECT_FALSE(frame_visibility["ToggleExpression"]);
    EXPECT_FALSE(button("Smile")->isHidden());
    QTest::mouseClick(heading_of("ToggleExpression"), Qt::LeftButton);
    EXPECT_TRUE(frame_visibility["ToggleExpression"]);
    EXPECT_FALSE(button("Smile")->isHidden());
    QTest::mouseClick(heading_of("ToggleExpression"), Qt::LeftButton);
    EXPECT_TRUE(button("Smile")->isHidden());
}

TEST_F(Panel, AModelSwitchKeepsSurvivingGroupsInPlaceAndDropsTheRest) {
    start_and_wait_for_board();
    const QPointer<QFrame> expressions = type_frames.at("ToggleExpression");
    const QPointer<QFrame> animations = type_frames.at("TriggerAnimation");
    QTest::mouseClick(heading_of("ToggleExpression"), Qt::LeftButton);

    host->scene.current_model_id = "b2";
    host->send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelName", "Beta"}, {"modelID", "b2"}});
    ASSERT_TRUE(wait_until([&] { return model_name_label->text() == "Model: Beta"; }));
    sync();
    EXPECT_EQ(type_frames.at("ToggleExpression"), expressions);
    EXPECT_FALSE(frame_visibility.at("ToggleExpression")); // its flag survives too
    EXPECT_TRUE(animations.isNull());
    EXPECT_FALSE(frame_visibility.count("TriggerAnimation"));
    // A type that is new comes after the groups that exist, whatever its name.
    EXPECT_EQ(group_order(), (std::vector<std::string>{"ToggleExpression", "MoveModel"}));
    EXPECT_EQ(button_dict.size(), 2u);

    // A model without hotkeys in the catalogue has no groups at all.
    host->scene.current_model_id = "unknown";
    host->send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelID", "unknown"}});
    ASSERT_TRUE(wait_until([&] { return model_name_label->text() == "Model: "; }));
    sync();
    EXPECT_TRUE(type_frames.empty());
    EXPECT_TRUE(expressions.isNull());
    EXPECT_TRUE(button_dict.empty());
}

TEST_F(Panel, DuplicateAndEmptyNamesShareOneButtonUnderTheirName) {
    host->scene.hotkeys["a1"] = {hotkey("Dup", "ToggleExpression", "A.exp3.json", "first"),
                                 hotkey("Dup", "ToggleExpression", "B.exp3.json", "second"),
                                 hotkey("", "MoveModel", "", "empty-id")};
    start_and_wait_for_board();
    ASSERT_EQ(button_dict.size(), 2u);
    EXPECT_EQ(button_dict[0].first, "");
    EXPECT_EQ(button("")->text(), "");
    EXPECT_EQ(find_button("Dup")->hotkeyID, "first");
    EXPECT_EQ(find_button("Dup")->file, "A.exp3.json");
    // The second record's layout moves the shared button: the first cell stays a gap.
    EXPECT_EQ(cell_of(button("Dup")).column, 1);
    EXPECT_EQ(type_frames.at("ToggleExpression")->findChildren<QPushButton*>().size(), 1);

    QTest::mouseClick(button("Dup"), Qt::LeftButton);
    QTest::mouseClick(button(""), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return host->count("HotkeyTriggerRequest") == 2; }));
    EXPECT_EQ(host->frames[host->frames.size() - 2],
              expected_request("HotkeyTriggerRequest", R"({"hotkeyID": "first"})", "TriggerHotkey"));
    EXPECT_EQ(host->frames.back(),
              expected_request("HotkeyTriggerRequest", R"({"hotkeyID": "empty-id"})", "TriggerHotkey"));
}

TEST_F(Panel, PickingAModelLoadsTheFirstWithThatNameAndTypingLoadsNothing) {
    start_and_wait_for_board();
    const size_t before = host->frames.size();

    QLineEdit* edit = model_dropdown->lineEdit();
    edit->clear();
    QTest::keyClicks(edit, "Gamma");
    QTest::keyClick(edit, Qt::Key_Return);
    edit->clearFocus();
    QCoreApplication::processEvents();
    sync();
    EXPECT_EQ(host->count("ModelLoadRequest"), 0u);

    // The user picks the second "Beta" from the list. The host answers nothing yet.
    host->script = [](const ordered_json&) {};
    const QPointer<QPushButton> smile_before = button("Smile");
    model_dropdown->showPopup();
    QAbstractItemView* view = model_dropdown->view();
    const QModelIndex second_beta = view->model()->index(2, 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(second_beta).center());
    // The board is rebuilt at once, once: the button before the pick is gone, and the one built
    // then stands until the host has answered.
    EXPECT_FALSE(smile_before) << "the pick did not rebuild the board";
    const QPointer<QPushButton> smile_after = button("Smile");
    ASSERT_TRUE(wait_until([&] { return host->count("ModelLoadRequest") == 1; }));
    EXPECT_TRUE(smile_after) << "the pick rebuilt the board more than once";
    host->script = [&](const ordered_json& request) { host->answer_from_scene(request); };
    EXPECT_EQ(host->frames.back(), expected_request("ModelLoadRequest", R"({"modelID": "b2"})"));
    EXPECT_EQ(host->count("ModelLoadRequest"), 1u);
    (void)before;

    // The board is rebuilt at once from the model that is still current, and a later refresh
    // keeps the picked text.
    EXPECT_EQ(model_name_label->text(), "Model: Alpha");
    EXPECT_TRUE(button("Smile"));
    control_panel::refresh_ui();
    EXPECT_EQ(model_dropdown->currentText(), "Beta");
    sync();
    EXPECT_EQ(host->count("ModelLoadRequest"), 1u); // refilling the list is not a pick
}

// A user's picks, one after another, with the mouse: a press on the arrow opens the list, the
// pointer moves onto an entry and clicks it. The host answers each load with the switch's events,
// so the list is refilled between picks as in use.
TEST_F(Panel, PicksInARowWithTheMouseLoadTheEntryClicked) {
    start_and_wait_for_board();
    root->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(root));
    const std::map<std::string, std::string> names = {{"a1", "Alpha"}, {"b2", "Beta"}, {"g4", "Gamma"}};
    QAbstractItemView* view = model_dropdown->view();
    // Second entry, last entry, the same again, the first entry (the box's current index after
    // a refill), and the second "Beta", which loads the first model of that name.
    const std::vector<std::pair<int, std::string>> picks = {
        {1, "b2"}, {3, "g4"}, {3, "g4"}, {0, "a1"}, {2, "b2"}};
    std::vector<std::string> expected;
    for (const auto& [row, id] : picks) {
        const size_t before = host->count("ModelLoadRequest");
        QTest::mouseClick(model_dropdown, Qt::LeftButton, {},
                          QPoint(model_dropdown->width() - 6, model_dropdown->height() / 2));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }));
        const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
        QTest::mouseMove(view->viewport(), at);
        QTest::qWait(QApplication::doubleClickInterval() +
                     50); // a release this soon would only close the list
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }));
        expected.push_back(id);
        wait_until([&] { return host->count("ModelLoadRequest") > before; }, 2000);
        // The host loads the model: the label and the board follow its events.
        host->scene.current_model_id = id;
        host->send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelName", names.at(id)}, {"modelID", id}});
        ASSERT_TRUE(wait_until(
            [&] { return model_name_label->text() == QString::fromStdString("Model: " + names.at(id)); }));
        sync();
        EXPECT_EQ(model_dropdown->currentText().toStdString(), names.at(id));
    }
    std::vector<std::string> sent;
    for (const auto& frame : host->frames) {
        const auto message = ordered_json::parse(frame);
        if (message["messageType"] == "ModelLoadRequest") {
            sent.push_back(message["data"]["modelID"]);
        }
    }
    EXPECT_EQ(sent, expected);
}

// Names and types come from the host, and a user may give a model any name: they are shown as
// plain text, and an '&' in a hotkey's name is shown, not taken for a keyboard mnemonic.
TEST_F(Panel, HostTextIsShownAsPlainText) {
    host->scene.models[0].modelName = "<img width=3000 height=2000>";
    host->scene.hotkeys["a1"] = {hotkey("&Quiet", "<b>Bold</b>", "", "quiet"),
                                 hotkey("Rock & Roll", "<b>Bold</b>", "", "rock")};
    start_and_wait_for_board();
    EXPECT_EQ(model_name_label->textFormat(), Qt::PlainText);
    EXPECT_EQ(model_name_label->text(), "Model: <img width=3000 height=2000>");
    EXPECT_LT(root->width(), 1000) << "the model's name was laid out as an image";
    QLabel* heading = heading_of("<b>Bold</b>");
    EXPECT_EQ(heading->textFormat(), Qt::PlainText);
    EXPECT_EQ(heading->text(), "<b>Bold</b>");
    for (const char* name : {"&Quiet", "Rock & Roll"}) {
        ASSERT_TRUE(button(name)) << name;
        EXPECT_TRUE(QKeySequence::mnemonic(button(name)->text()).isEmpty()) << name;
    }
    // What the caption draws: the name, with its '&'.
    EXPECT_EQ(button("Rock & Roll")->text().replace(QLatin1String("&&"), QLatin1String("&")), "Rock & Roll");
    root->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(root));
    QTest::keyClick(root, Qt::Key_Q, Qt::AltModifier);
    QTest::keyClick(root, Qt::Key_R, Qt::AltModifier);
    sync();
    EXPECT_EQ(host->count("HotkeyTriggerRequest"), 0u) << "a key fired a hotkey";
}

// No name the host sends makes the window wider than the screen: a model's, a hotkey's or a
// type's of ten thousand letters. Each is still there to read, in full, where it stood, and every
// button stays within the board's reach (its width does not scroll).
TEST_F(Panel, NoLongNameWidensTheWindowPastTheScreen) {
    const std::string long_name(10000, 'W');
    const struct {
        const char* what;
        std::function<void(TestHost&)> make;
    } cases[] = {
        {"a model's name", [&](TestHost& h) { h.scene.models[0].modelName = long_name; }},
        {"a hotkey's name", [&](TestHost& h) { h.scene.hotkeys["a1"][0].name = long_name; }},
        {"a type's name", [&](TestHost& h) { h.scene.hotkeys["a1"][2].type = long_name; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        c.make(*host);
        ASSERT_NO_FATAL_FAILURE(start_and_wait_for_board());
        QCoreApplication::processEvents();
        const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
        EXPECT_LE(root->width(), screen);
        EXPECT_LE(root->minimumSizeHint().width(), screen);
        EXPECT_LE(root->minimumWidth(), screen);
        auto* board = root->findChild<QScrollArea*>(QStringLiteral("board_scroll"));
        ASSERT_TRUE(board);
        for (const auto& [name, entry] : button_dict) {
            const int left = entry->widget->mapTo(board->viewport(), QPoint()).x();
            EXPECT_GE(left, 0) << name.substr(0, 20);
            EXPECT_LE(left + entry->widget->width(), board->viewport()->width()) << name.substr(0, 20);
        }
        const QString name = QString::fromStdString(long_name);
        EXPECT_TRUE(model_name_label->text().contains(name) || model_dropdown->findText(name) >= 0 ||
                    button(long_name) || type_frames.count(long_name))
            << "the name is gone";
    }
}

TEST_F(Panel, HighlightingFollowsExpressionAndAnimationEvents) {
    host->scene.hotkeys["a1"] = {hotkey("Smile", "ToggleExpression", "Smile.exp3.json"),
                                 hotkey("Grin", "ToggleExpression", "Grin.exp3.json"),
                                 hotkey("Wave", "TriggerAnimation", "Wave.motion3.json"),
                                 hotkey("Wave again", "TriggerAnimation", "Wave.motion3.json"),
                                 hotkey("Idle A", "ChangeIdleAnimation", "IdleA.motion3.json"),
                                 hotkey("Idle B", "ChangeIdleAnimation", "IdleB.motion3.json")};
    start_and_wait_for_board();
    host->script = [](const ordered_json&) {}; // from now on only the steps below reach the client

    const auto expressions = [](std::vector<std::pair<bool, std::vector<std::string>>> list) {
        ordered_json out = ordered_json::array();
        for (const auto& [active, names] : list) {
            ordered_json used = ordered_json::array();
            for (const auto& n : names) {
                used.push_back({{"name", n}, {"id", "id-" + n}});
            }
            out.push_back({{"active", active}, {"usedInHotkeys", used}});
        }
        return ordered_json{{"expressions", out}};
    };
    const auto animation = [](const char* type, const char* file, double length, bool idle) {
        return ordered_json{{"animationEventType", type},
                            {"animationName", file},
                            {"animationLength", length},
                            {"isIdleAnimation", idle}};
    };
    struct Step {
        const char* kind; // "E" expression state, "A" animation event
        ordered_json data;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::map<std::string, std::string> roles; // names not listed are secondary
    };
    const Case cases[] = {
        {"active beats inactive for a shared hotkey",
         {{"E", expressions({{true, {"Smile"}}, {false, {"Smile", "Grin"}}})}},
         {{"Smile", "success"}}},
        {"expressions never touch animation buttons",
         {{"A", animation("Start", "IdleA.motion3.json", 1, true)},
          {"E", expressions({{true, {"Idle A", "Grin"}}})}},
         {{"Grin", "success"}, {"Idle A", "danger"}}},
        {"a new expression state turns inactive ones back",
         {{"E", expressions({{true, {"Smile"}}})}, {"E", expressions({{false, {"Smile"}}})}},
         {}},
        {"of two buttons with one file the later stays warning",
         {{"A", animation("Start", "Wave.motion3.json", 100, false)}},
         {{"Wave again", "warning"}}},
        {"End reverts at once",
         {{"A", animation("Start", "Wave.motion3.json", 100, false)},
          {"A", animation("End", "Wave.motion3.json", 100, false)}},
         {}},
        {"an idle start resets the other idle buttons",
         {{"A", animation("Start", "IdleA.motion3.json", 1, true)},
          {"A", animation("Start", "IdleB.motion3.json", 1, true)}},
         {{"Idle B", "danger"}}},
        {"a non-idle start on an idle button resets nothing",
         {{"A", animation("Start", "IdleA.motion3.json", 1, true)},
          {"A", animation("Start", "IdleB.motion3.json", 1, false)}},
         {{"Idle A", "danger"}, {"Idle B", "danger"}}},
        {"idle End",
         {{"A", animation("Start", "IdleA.motion3.json", 1, true)},
          {"A", animation("End", "IdleA.motion3.json", 1, false)}},
         {}},
        {"other event types change no button",
         {{"A", animation("Start", "Wave.motion3.json", 100, false)},
          {"A", animation("Custom", "Wave.motion3.json", 100, false)}},
         {{"Wave again", "warning"}}},
        {"a custom idle event still resets idle buttons",
         {{"A", animation("Start", "IdleA.motion3.json", 1, true)},
          {"A", animation("Custom", "Other.motion3.json", 1, true)}},
         {}},
    };
    // Every button secondary again: no expression on, every animation ended.
    const auto reset = [&] {
        host->send("ExpressionStateResponse", expressions({}));
        for (const char* file : {"Wave.motion3.json", "IdleA.motion3.json", "IdleB.motion3.json"}) {
            host->send("ModelAnimationEvent", animation("End", file, 0, true));
        }
    };
    for (const auto& c : cases) {
        reset();
        for (const auto& step : c.steps) {
            host->send(std::string(step.kind) == "E" ? "ExpressionStateResponse" : "ModelAnimationEvent",
                       step.data);
        }
        sync();
        for (const auto& [name, entry] : button_dict) {
            const auto expected = c.roles.count(name) ? c.roles.at(name) : "secondary";
            EXPECT_EQ(role(name), expected) << c.what << ": " << name;
        }
    }
    {
        std::lock_guard lock(ws_server::STATE_MUTEX);
        ASSERT_EQ(ws_server::ANIMATION_STATE.size(), 1u);
        EXPECT_EQ(ws_server::ANIMATION_STATE[0].eventType, "Custom");
        EXPECT_TRUE(ws_server::EXPRESSION_STATE.empty()); // the panel's hook replaced the default
    }
}

TEST_F(Panel, AnimationTimersRevertTheirButtonOnlyIfItStillExists) {
    host->scene.hotkeys["a1"] = {hotkey("Wave", "TriggerAnimation", "Wave.motion3.json"),
                                 hotkey("Jump", "TriggerAnimation", "Jump.motion3.json")};
    start_and_wait_for_board();
    host->script = [](const ordered_json&) {};
    const auto start = [&](const char* file, double length) {
        host->send("ModelAnimationEvent", {{"animationEventType", "Start"},
                                           {"animationName", file},
                                           {"animationLength", length},
                                           {"isIdleAnimation", false}});
    };

    start("Wave.motion3.json", 0.3);
    sync();
    EXPECT_EQ(role("Wave"), "warning");
    ASSERT_TRUE(wait_until([&] { return role("Wave") == "secondary"; }));

    start("Jump.motion3.json", 0); // zero length: reverted right after it is set
    sync();
    ASSERT_TRUE(wait_until([&] { return role("Jump") == "secondary"; }));
    start("Jump.motion3.json", -5);
    sync();
    ASSERT_TRUE(wait_until([&] { return role("Jump") == "secondary"; }));

    // A rebuild keeps the highlight on the new button of that name, and the timer started before
    // the rebuild still ends it there.
    start("Wave.motion3.json", 0.3);
    sync();
    const QPointer<QPushButton> old_wave = button("Wave");
    control_panel::refresh_ui();
    EXPECT_TRUE(old_wave.isNull());
    EXPECT_EQ(role("Wave"), "warning");
    ASSERT_TRUE(wait_until([&] { return role("Wave") == "secondary"; }));

    // A timer aimed at a button that a rebuild destroyed, with no button of that name on the
    // new board, does nothing; nor does it reach a later button of the name (one that plays
    // another animation, which the animation reported does not colour).
    start("Wave.motion3.json", 0.3);
    sync();
    {
        std::lock_guard lock(ws_server::STATE_MUTEX);
        ws_server::MODEL_ID = "none";
    }
    control_panel::refresh_ui();
    EXPECT_FALSE(find_button("Wave"));
    {
        std::lock_guard lock(ws_server::STATE_MUTEX);
        ws_server::MODEL_ID = "a1";
        ws_server::HOTKEYS_VAR = {{"a1", {hotkey("Wave", "TriggerAnimation", "Other.motion3.json")}}};
    }
    control_panel::refresh_ui();
    EXPECT_EQ(role("Wave"), "secondary");
    set_role(button("Wave"), "success");
    QTest::qWait(500);
    EXPECT_EQ(role("Wave"), "success");
}

// What the buttons showed before a rebuild, they show after it: the expression state of the
// message that caused the rebuild, an idle animation that has started, and a triggered animation
// that plays, which still ends at its End.
TEST_F(Panel, ARebuildKeepsTheLiveStateVisible) {
    host->scene.hotkeys["a1"] = {hotkey("Smile", "ToggleExpression", "Smile.exp3.json"),
                                 hotkey("Grin", "ToggleExpression", "Grin.exp3.json"),
                                 hotkey("Wave", "TriggerAnimation", "Wave.motion3.json"),
                                 hotkey("Idle A", "ChangeIdleAnimation", "IdleA.motion3.json")};
    host->scene.hotkeys["b2"] = {hotkey("Smile", "ToggleExpression", "Smile.exp3.json"),
                                 hotkey("Wave", "TriggerAnimation", "Other.motion3.json")};
    // The expression is on when the panel starts: the first board, drawn by the refresh that
    // follows the expression state, shows it.
    host->scene.expressions = ordered_json::parse(
        R"([{"active": true, "file": "Smile.exp3.json", "usedInHotkeys": [{"name": "Smile", "id": "s"}]}])");
    start_and_wait_for_board();
    EXPECT_EQ(role("Smile"), "success");
    EXPECT_EQ(role("Grin"), "secondary");

    const auto animation = [&](const char* type, const char* file, double length, bool idle) {
        host->send("ModelAnimationEvent", {{"animationEventType", type},
                                           {"animationName", file},
                                           {"animationLength", length},
                                           {"isIdleAnimation", idle}});
    };
    animation("Start", "IdleA.motion3.json", 1, true);
    animation("Start", "Wave.motion3.json", 100, false);
    sync();
    // A hotkey list arriving sets the refresh flag: the next expression state rebuilds the board.
    host->send("HotkeysInCurrentModelResponse",
               {{"modelID", "x"}, {"availableHotkeys", ordered_json::array()}});
    const QPointer<QPushButton> old_smile = button("Smile");
    sync();
    ASSERT_TRUE(wait_until([&] { return old_smile.isNull(); })) << "the board was not rebuilt";
    EXPECT_EQ(role("Smile"), "success");
    EXPECT_EQ(role("Idle A"), "danger");
    EXPECT_EQ(role("Wave"), "warning");
    ASSERT_EQ(current_trigger_animation, find_button("Wave")); // still the playing one

    animation("End", "Wave.motion3.json", 100, false);
    animation("End", "IdleA.motion3.json", 1, true);
    sync();
    EXPECT_EQ(role("Wave"), "secondary");
    EXPECT_EQ(role("Idle A"), "secondary");
    EXPECT_FALSE(current_trigger_animation);

    // After a model switch, the new model's buttons show its expression state; a highlight of
    // the old model does not move to a button of the new one that plays another animation.
    animation("Start", "Wave.motion3.json", 100, false);
    sync();
    host->scene.current_model_id = "b2";
    host->send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelName", "Beta"}, {"modelID", "b2"}});
    ASSERT_TRUE(wait_until([&] { return model_name_label->text() == "Model: Beta"; }));
    sync();
    EXPECT_EQ(button_dict.size(), 2u);
    EXPECT_EQ(role("Smile"), "success");
    EXPECT_EQ(role("Wave"), "secondary");
}

// Work that a network thread handed to the UI thread for one start of the panel never runs in a
// later start, whose window and layers are others; work handed over for this start runs.
TEST(UiThread, WorkHandedOverForAnEarlierStartNeverRunsInALaterOne) {
    reset_ui_thread();
    bool earlier_ran = false;
    bool this_ran = false;
    std::thread([&] { post_to_ui_thread([&] { earlier_ran = true; }); }).join();
    reset_ui_thread(); // the next start
    std::thread([&] { post_to_ui_thread([&] { this_ran = true; }); }).join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(earlier_ran);
    EXPECT_TRUE(this_ran);
}

TEST_F(Panel, ClosingWhileConnectingSendsNothingAndWaitsForNothing) {
    QTcpServer silent; // accepts the connection and never answers the WebSocket handshake
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QFile file(QStringLiteral("plugin_config.json"));
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral(R"({"api_url": "ws://127.0.0.1:%1", "authenticationToken": "t"})")
                   .arg(silent.serverPort())
                   .toUtf8());
    file.close();
    start_panel();
    ASSERT_TRUE(silent.waitForNewConnection(first_connection_ms));
    QTcpSocket* peer = silent.nextPendingConnection();
    EXPECT_EQ(ws_server::client_phase(), ws_server::ClientPhase::connecting);

    root->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ws_server::trigger_hotkey("x")); // nothing goes out from now on
    peer->abort();                                // lets the network thread end before the test does
    // At the latest when the opening handshake times out (10 s): under Wine the abort of a peer in
    // this process is now and then never reported to the client's socket.
    ASSERT_TRUE(wait_until([] { return ws_server::client_phase() == ws_server::ClientPhase::ended; }, 15000));
}

TEST_F(Panel, ClosingWhileAHookWaitsReleasesItAndNothingMoreIsSent) {
    start_and_wait_for_board();
    // With the UI thread busy, the refresh hook of the next expression state waits for it.
    host->send("HotkeysInCurrentModelResponse",
               {{"modelID", "a1"}, {"availableHotkeys", ordered_json::array()}});
    host->send("ExpressionStateResponse", {{"expressions", ordered_json::array()}});
    host->send("HotkeyTriggeredEvent", {{"hotkeyID", "x"}}); // would be answered after the hook
    const size_t before = host->frames.size();
    QTest::qSleep(300); // not pumping events: the hook is now waiting for this thread

    root->close();
    const QPointer<QPushButton> smile = button("Smile");
    QTest::qWait(300);
    EXPECT_EQ(host->frames.size(), before);
    EXPECT_FALSE(smile.isNull()); // the waiting refresh never ran
    host->close_clients();
    ASSERT_TRUE(wait_until([] { return ws_server::client_phase() == ws_server::ClientPhase::ended; }));
}

namespace {

// The board as a plain per-record layout gives it: the pass takes the hotkeys by name and, at
// each record, lays out that record's whole group; a button is created by the first layout that
// reaches its name and moved, within the panel it was created in, by every later one. Two
// buttons of one panel never share a cell: a shared button that a later layout of another group
// would move onto a cell its own panel already holds keeps the cell its own group gave it.
struct ReferenceButton {
    std::string name;
    std::string panel; // the type of the group panel the button lives in
    std::string hotkeyID;
    int row = 0, column = 0;
    bool operator==(const ReferenceButton&) const = default;
};

void PrintTo(const ReferenceButton& b, std::ostream* os) {
    *os << "'" << b.name << "' in " << b.panel << " id " << b.hotkeyID << " at (" << b.row << "," << b.column
        << ")";
}

std::vector<ReferenceButton> reference_board(const std::vector<ws_server::HotkeyRecord>& records) {
    std::vector<size_t> by_name(records.size());
    std::iota(by_name.begin(), by_name.end(), size_t{0});
    std::stable_sort(by_name.begin(), by_name.end(),
                     [&](size_t a, size_t b) { return records[a].name < records[b].name; });

    std::vector<ReferenceButton> board;
    std::map<std::string, std::pair<int, int>> own_cell; // the cell its own group last gave it
    std::set<std::string> headed;
    int type_index = 0;
    for (size_t position : by_name) {
        const std::string& type = records[position].type;
        if (headed.insert(type).second) {
            ++type_index;
        }
        int i = 0;
        for (const auto& record : records) {
            if (record.type != type) {
                continue;
            }
            const int row = type_index + i / 4, column = i % 4;
            ++i;
            auto existing = std::find_if(board.begin(), board.end(),
                                         [&](const auto& b) { return b.name == record.name; });
            if (existing == board.end()) {
                board.push_back({record.name, type, record.hotkeyID, row, column});
                own_cell[record.name] = {row, column};
                continue;
            }
            existing->row = row;
            existing->column = column;
            if (existing->panel == type) {
                own_cell[record.name] = {row, column};
            }
        }
    }
    for (bool moved = true; moved;) {
        moved = false;
        for (auto& b : board) {
            const bool taken = std::any_of(board.begin(), board.end(), [&](const auto& other) {
                return &other != &b && other.panel == b.panel && other.row == b.row &&
                       other.column == b.column;
            });
            const auto own = own_cell.at(b.name);
            if (taken && std::pair(b.row, b.column) != own) {
                std::tie(b.row, b.column) = own;
                moved = true;
            }
        }
    }
    return board;
}

} // namespace

TEST_F(Panel, TheBoardMatchesThePlainPerRecordLayout) {
    host->script = [](const ordered_json&) {}; // the test sets the client state itself
    start();
    const auto many = [](const std::string& prefix, const std::string& type, int count) {
        std::vector<ws_server::HotkeyRecord> list;
        for (int i = 0; i < count; ++i) {
            list.push_back(hotkey(prefix + std::to_string(i), type, "", prefix + "-id-" + std::to_string(i)));
        }
        return list;
    };
    const auto join = [](std::initializer_list<std::vector<ws_server::HotkeyRecord>> parts) {
        std::vector<ws_server::HotkeyRecord> all;
        for (const auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    using R = std::vector<ws_server::HotkeyRecord>;
    const std::pair<const char*, R> cases[] = {
        {"one group, more than four to a row", many("K", "ToggleExpression", 9)},
        {"duplicates within a group", join({many("A", "ToggleExpression", 3),
                                            {hotkey("A1", "ToggleExpression", "", "dup-later")},
                                            many("B", "ToggleExpression", 2)})},
        {"a name shared by two groups, four more of each",
         join({{hotkey("X", "ToggleExpression", "", "x-expression")},
               many("E", "ToggleExpression", 4),
               {hotkey("X", "TriggerAnimation", "", "x-animation")},
               many("T", "TriggerAnimation", 4)})},
        {"the shared name listed first in the group laid out first",
         join({many("A", "TriggerAnimation", 4),
               {hotkey("X", "ToggleExpression", "", "x-expression")},
               many("B", "ToggleExpression", 4),
               {hotkey("X", "TriggerAnimation", "", "x-animation")}})},
        {"empty names in two groups", join({{hotkey("", "MoveModel", "", "empty-move")},
                                            many("M", "MoveModel", 5),
                                            {hotkey("", "ToggleExpression", "", "empty-expression")}})},
        {"three groups sharing two names",
         join({many("A", "Alpha", 5),
               {hotkey("A2", "Beta", "", "a2-beta"), hotkey("A4", "Gamma", "", "a4-gamma")},
               many("B", "Beta", 3),
               many("G", "Gamma", 6)})},
    };
    for (const auto& [what, records] : cases) {
        {
            std::lock_guard lock(ws_server::STATE_MUTEX);
            ws_server::MODEL_ID = "m";
            ws_server::HOTKEYS_VAR = {{"m", records}};
        }
        type_frames.clear(); // each case builds its groups afresh
        for (auto* frame : root->findChildren<QFrame*>(QStringLiteral("group"))) {
            delete frame;
        }
        frame_visibility.clear();
        control_panel::refresh_ui();
        std::vector<ReferenceButton> actual;
        std::set<std::tuple<QWidget*, int, int>> cells;
        for (const auto& [name, entry] : button_dict) {
            ASSERT_TRUE(entry->widget) << what;
            std::string panel;
            for (const auto& [type, frame] : type_frames) {
                if (frame == entry->widget->parentWidget()) {
                    panel = type;
                }
            }
            const GridCell cell = cell_of(entry->widget);
            actual.push_back({name, panel, entry->hotkeyID, cell.row, cell.column});
            EXPECT_TRUE(cells.emplace(entry->widget->parentWidget(), cell.row, cell.column).second)
                << what << ": two buttons on one cell, one of them '" << name << "'";
        }
        EXPECT_EQ(actual, reference_board(records)) << what;
    }
}

namespace {

// Where a widget is in the window.
QRect in_window(const QWidget* widget) {
    return QRect(widget->mapTo(root, QPoint(0, 0)), widget->size());
}

struct BoardGeometry {
    std::map<std::string, QRect> groups;  // by type
    std::map<std::string, QRect> buttons; // by name, the visible ones
    QSize window;
    bool operator==(const BoardGeometry&) const = default;
};

BoardGeometry board_geometry() {
    // Hiding and showing lay the board out later, one level of layouts after the other.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    BoardGeometry geometry{{}, {}, root->size()};
    for (const auto& [type, frame] : type_frames) {
        geometry.groups[type] = in_window(frame);
    }
    for (const auto& [name, entry] : button_dict) {
        if (entry->widget && entry->widget->isVisible()) {
            geometry.buttons[name] = in_window(entry->widget);
        }
    }
    return geometry;
}

// The board's vertical layout alone: a rebuild may move the board's column sideways.
BoardGeometry vertical(BoardGeometry g) {
    g.window.setWidth(0);
    for (auto* rects : {&g.groups, &g.buttons}) {
        for (auto& [key, rect] : *rects) {
            rect = QRect(0, rect.top(), 0, rect.height());
        }
    }
    return g;
}

void PrintTo(const BoardGeometry& g, std::ostream* os) {
    const auto rect = [](const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    };
    *os << "window " << g.window.width() << "x" << g.window.height() << ";";
    for (const auto& [type, r] : g.groups) {
        *os << " group " << type << " " << rect(r) << ";";
    }
    for (const auto& [name, r] : g.buttons) {
        *os << " '" << name << "' " << rect(r) << ";";
    }
}

} // namespace

// A folded group is its heading alone: the groups below it move up into its room, and nothing
// else changes. Unfolded, the board is as it was, each button back
// in its own cell. A folded group that a rebuild keeps shows its buttons in their room again.
TEST_F(Panel, AFoldedGroupShrinksToItsHeadingAndGivesItsRoomToTheOthers) {
    host->scene.hotkeys["a1"].push_back(hotkey("Nap", "ChangeIdleAnimation", "Nap.motion3.json"));
    start_and_wait_for_board();
    host->script = [](const ordered_json&) {}; // no refresh comes in between the steps below
    sync();
    // The window as a rebuild leaves it (the first rebuild may still widen the board's column).
    control_panel::refresh_ui();
    const BoardGeometry before = board_geometry();
    ASSERT_EQ(before.groups.size(), 3u);
    std::map<std::string, GridCell> cells;
    for (const auto& [name, entry] : button_dict) {
        cells[name] = cell_of(entry->widget);
    }
    // Its heading, its inner padding and its border: nothing more.
    const auto heading_alone = [](const std::string& type) {
        return in_window(heading_of(type)).height() + 2 * 10 + 2;
    };

    for (const std::string type : {"ChangeIdleAnimation", "ToggleExpression", "TriggerAnimation"}) {
        SCOPED_TRACE(type);
        const QRect group = before.groups.at(type);
        QTest::mouseClick(heading_of(type), Qt::LeftButton);
        const BoardGeometry folded = board_geometry();
        const QRect now = folded.groups.at(type);
        EXPECT_EQ(now, QRect(group.topLeft(), QSize(group.width(), heading_alone(type))));
        const int room = group.height() - now.height();
        EXPECT_GT(room, 0);
        // The window keeps its size. Above the group nothing moves; below it everything moves up
        // by the room it gave, which is left at the foot of the board.
        BoardGeometry expected = before;
        expected.groups[type] = now;
        for (auto& [other, rect] : expected.groups) {
            if (rect.top() > group.top()) {
                rect.translate(0, -room);
            }
        }
        for (auto it = expected.buttons.begin(); it != expected.buttons.end();) {
            if (find_button(it->first)->type == type) {
                EXPECT_EQ(cell_of(button(it->first)), cells.at(it->first)) << it->first << " keeps its cell";
                it = expected.buttons.erase(it);
                continue;
            }
            if (it->second.top() > group.top()) {
                it->second.translate(0, -room);
            }
            ++it;
        }
        EXPECT_EQ(folded, expected);

        QTest::mouseClick(heading_of(type), Qt::LeftButton);
        EXPECT_EQ(board_geometry(), before) << "unfolded";
        for (const auto& [name, entry] : button_dict) {
            EXPECT_EQ(cell_of(entry->widget), cells.at(name)) << name;
        }
    }

    // A folded group that a rebuild keeps shows its buttons in their room again; the click
    // after that changes nothing visible, and the next one folds it.
    QTest::mouseClick(heading_of("ToggleExpression"), Qt::LeftButton);
    control_panel::refresh_ui();
    EXPECT_FALSE(frame_visibility.at("ToggleExpression"));
    EXPECT_EQ(vertical(board_geometry()), vertical(before)) << "rebuilt while folded";
    QTest::mouseClick(heading_of("ToggleExpression"), Qt::LeftButton);
    EXPECT_EQ(vertical(board_geometry()), vertical(before)) << "the click that sets the flag back";
    QTest::mouseClick(heading_of("ToggleExpression"), Qt::LeftButton);
    EXPECT_EQ(board_geometry().groups.at("ToggleExpression").height(), heading_alone("ToggleExpression"));

    // Every group folded: the headings one under the other.
    QTest::mouseClick(heading_of("TriggerAnimation"), Qt::LeftButton);
    QTest::mouseClick(heading_of("ChangeIdleAnimation"), Qt::LeftButton);
    const BoardGeometry all = board_geometry();
    EXPECT_TRUE(all.buttons.empty());
    EXPECT_EQ(all.window.height(), before.window.height());
    int top = before.groups.at("ChangeIdleAnimation").top();
    for (const char* type : {"ChangeIdleAnimation", "ToggleExpression", "TriggerAnimation"}) {
        EXPECT_EQ(all.groups.at(type).top(), top) << type;
        EXPECT_EQ(all.groups.at(type).height(), heading_alone(type)) << type;
        top += heading_alone(type) + 10;
    }
    for (const char* type : {"ChangeIdleAnimation", "ToggleExpression", "TriggerAnimation"}) {
        QTest::mouseClick(heading_of(type), Qt::LeftButton);
    }
    EXPECT_EQ(vertical(board_geometry()), vertical(before)) << "all unfolded";
}

// A board built after the host reported an animation shows it as the board of that moment would:
// the idle animation that started before the board was there is danger as the board appears.
TEST_F(Panel, ARebuiltBoardShowsTheLastAnimationStateReported) {
    start_and_wait_for_board();
    host->script = [](const ordered_json&) {}; // from now on only the steps below reach the client
    {
        std::lock_guard lock(ws_server::STATE_MUTEX);
        ws_server::HOTKEYS_VAR = {{"m",
                                   {hotkey("Smile", "ToggleExpression", "Smile.exp3.json"),
                                    hotkey("Wave", "TriggerAnimation", "Wave.motion3.json"),
                                    hotkey("Wave again", "TriggerAnimation", "Wave.motion3.json"),
                                    hotkey("Jump", "TriggerAnimation", "Jump.motion3.json"),
                                    hotkey("Idle A", "ChangeIdleAnimation", "IdleA.motion3.json"),
                                    hotkey("Idle B", "ChangeIdleAnimation", "IdleB.motion3.json")}}};
    }
    const auto show_model = [](const char* id) {
        {
            std::lock_guard lock(ws_server::STATE_MUTEX);
            ws_server::MODEL_ID = id;
        }
        control_panel::refresh_ui();
    };
    struct Event {
        const char* type;
        const char* file;
        double length;
        bool idle;
    };
    const auto send = [&](const Event& e) {
        host->send("ModelAnimationEvent", {{"animationEventType", e.type},
                                           {"animationName", e.file},
                                           {"animationLength", e.length},
                                           {"isIdleAnimation", e.idle}});
    };
    struct Case {
        const char* what;
        std::vector<Event> events;                // reported while the board has no buttons
        int wait_ms;                              // before the board is built
        std::map<std::string, std::string> roles; // names not listed are secondary
    };
    const Case cases[] = {
        {"an idle animation started", {{"Start", "IdleA.motion3.json", 3, true}}, 0, {{"Idle A", "danger"}}},
        {"an idle animation, then another: only the last",
         {{"Start", "IdleA.motion3.json", 3, true}, {"Start", "IdleB.motion3.json", 3, true}},
         0,
         {{"Idle B", "danger"}}},
        {"an idle animation that loops",
         {{"Start", "IdleA.motion3.json", 3, true},
          {"End", "IdleA.motion3.json", 3, true},
          {"Start", "IdleA.motion3.json", 3, true}},
         0,
         {{"Idle A", "danger"}}},
        {"an idle animation that ended",
         {{"Start", "IdleA.motion3.json", 3, true}, {"End", "IdleA.motion3.json", 3, true}},
         0,
         {}},
        {"a start that is not idle resets no idle button",
         {{"Start", "IdleA.motion3.json", 3, true}, {"Start", "IdleB.motion3.json", 3, false}},
         0,
         {{"Idle A", "danger"}, {"Idle B", "danger"}}},
        {"another idle event resets them",
         {{"Start", "IdleA.motion3.json", 3, true}, {"Custom", "Other.motion3.json", 3, true}},
         0,
         {}},
        {"a triggered animation that plays: the later of its buttons",
         {{"Start", "Wave.motion3.json", 100, false}},
         0,
         {{"Wave again", "warning"}}},
        {"of two triggered animations, the later",
         {{"Start", "Wave.motion3.json", 100, false}, {"Start", "Jump.motion3.json", 100, false}},
         0,
         {{"Jump", "warning"}}},
        {"an animation that no triggered button plays leaves the one that plays",
         {{"Start", "Wave.motion3.json", 100, false}, {"Start", "IdleA.motion3.json", 3, true}},
         0,
         {{"Wave again", "warning"}, {"Idle A", "danger"}}},
        {"a triggered animation that ended",
         {{"Start", "Wave.motion3.json", 100, false}, {"End", "Wave.motion3.json", 100, false}},
         0,
         {}},
        {"a triggered animation whose length has passed",
         {{"Start", "Jump.motion3.json", 0.2, false}},
         400,
         {}},
        {"a triggered animation of no length", {{"Start", "Jump.motion3.json", 0, false}}, 0, {}},
    };
    for (const auto& c : cases) {
        // Nothing plays: every animation ended, and an idle event reset the idle ones.
        for (const char* file :
             {"Wave.motion3.json", "Jump.motion3.json", "IdleA.motion3.json", "IdleB.motion3.json"}) {
            send({"End", file, 0, true});
        }
        show_model("none");
        ASSERT_TRUE(button_dict.empty());
        for (const auto& event : c.events) {
            send(event);
        }
        sync();
        QTest::qWait(c.wait_ms);
        show_model("m");
        for (const auto& [name, entry] : button_dict) {
            const auto expected = c.roles.count(name) ? c.roles.at(name) : "secondary";
            EXPECT_EQ(role(name), expected) << c.what << ": " << name;
        }
        const auto playing =
            std::find_if(c.roles.begin(), c.roles.end(), [](const auto& r) { return r.second == "warning"; });
        if (playing != c.roles.end()) {
            EXPECT_EQ(current_trigger_animation, find_button(playing->first)) << c.what;
        }
    }

    // The rest of its length ends it on the new button, and so does its End.
    show_model("none");
    send({"Start", "Jump.motion3.json", 0.5, false});
    send({"Start", "Wave.motion3.json", 100, false});
    sync();
    show_model("m");
    EXPECT_EQ(role("Wave again"), "warning");
    send({"End", "Wave.motion3.json", 100, false});
    sync();
    EXPECT_EQ(role("Wave again"), "secondary");
    EXPECT_FALSE(current_trigger_animation);
    send({"Start", "Jump.motion3.json", 0.6, false});
    sync();
    show_model("none");
    show_model("m");
    EXPECT_EQ(role("Jump"), "warning");
    EXPECT_EQ(current_trigger_animation, find_button("Jump"));
    ASSERT_TRUE(wait_until([&] { return role("Jump") == "secondary"; }, 3000));
}

TEST_F(Panel, TabFollowsTheScreenAndEnterOrSpaceFiresTheFocusedButton) {
    // By name, the lower group's buttons come first: the layout pass creates them first.
    host->scene.hotkeys["a1"] = {hotkey("Zed", "AType", "", "zed"),     hotkey("Yak", "AType", "", "yak"),
                                 hotkey("X-ray", "AType", "", "x-ray"), hotkey("Walk", "AType", "", "walk"),
                                 hotkey("Vault", "AType", "", "vault"), hotkey("Able", "BType", "", "able"),
                                 hotkey("Baker", "BType", "", "baker")};
    host->scene.hotkeys["b2"] = host->scene.hotkeys["a1"];
    host->scene.hotkeys["b2"].push_back(hotkey("Aardvark", "AAType", "", "aardvark")); // a group added last
    start_and_wait_for_board();
    root->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(root));

    // The buttons as they read: by their top in the window, then by their left.
    const auto reading_order = [] {
        QCoreApplication::processEvents();
        std::vector<std::tuple<int, int, std::string>> order;
        for (const auto& [name, entry] : button_dict) {
            if (entry->widget->isVisible()) {
                const QPoint at = entry->widget->mapTo(root, QPoint(0, 0));
                order.emplace_back(at.y(), at.x(), name);
            }
        }
        std::sort(order.begin(), order.end());
        std::vector<std::string> names;
        for (const auto& [y, x, name] : order) {
            names.push_back(name);
        }
        return names;
    };
    // Where Tab goes from the selector, until it comes back to it.
    const auto tab_order = [] {
        model_dropdown->setFocus(Qt::OtherFocusReason);
        QWidget* start = QApplication::focusWidget();
        std::vector<std::string> names;
        for (int i = 0; i < 50; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            if (focus == start) {
                return names;
            }
            std::string name = "(not a button: " + std::string(focus->metaObject()->className()) + " " +
                               focus->objectName().toStdString() + ")";
            for (const auto& [key, entry] : button_dict) {
                if (entry->widget == focus) {
                    name = key;
                }
            }
            names.push_back(name);
        }
        names.push_back("(no way back to the selector)");
        return names;
    };
    const std::vector<std::string> first = {"Zed", "Yak", "X-ray", "Walk", "Vault", "Able", "Baker"};
    EXPECT_EQ(reading_order(), first);
    EXPECT_EQ(tab_order(), first);

    // A folded group's buttons are passed by; a group added by a later rebuild is last.
    QTest::mouseClick(heading_of("AType"), Qt::LeftButton);
    EXPECT_EQ(tab_order(), (std::vector<std::string>{"Able", "Baker"}));
    host->scene.current_model_id = "b2";
    host->send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelName", "Beta"}, {"modelID", "b2"}});
    ASSERT_TRUE(wait_until([&] { return find_button("Aardvark") != nullptr; }));
    sync();
    const std::vector<std::string> second = {"Zed",   "Yak",  "X-ray", "Walk",
                                             "Vault", "Able", "Baker", "Aardvark"};
    EXPECT_EQ(reading_order(), second);
    EXPECT_EQ(tab_order(), second);

    // Enter, the keypad's Enter and Space each fire the focused button, once.
    struct Key {
        Qt::Key key;
        const char* name;
        const char* id;
    };
    for (const Key& k : {Key{Qt::Key_Return, "Yak", "yak"}, Key{Qt::Key_Enter, "Baker", "baker"},
                         Key{Qt::Key_Space, "Aardvark", "aardvark"}}) {
        const size_t before = host->count("HotkeyTriggerRequest");
        button(k.name)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button(k.name), k.key);
        ASSERT_TRUE(wait_until([&] { return host->count("HotkeyTriggerRequest") == before + 1; })) << k.name;
        EXPECT_EQ(ordered_json::parse(host->frames.back())["data"]["hotkeyID"], k.id) << k.name;
        sync();
        EXPECT_EQ(host->count("HotkeyTriggerRequest"), before + 1) << k.name;
    }
}

// What the colours say, assistive tools read: each button is named after its hotkey, and is
// checked, with a description, while it shows a live state. A click or a toggle action triggers
// the hotkey and toggles nothing.
TEST_F(Panel, AssistiveToolsReadEachButtonsNameAndState) {
    host->scene.hotkeys["a1"] = {hotkey("Smile", "ToggleExpression", "Smile.exp3.json", "smile"),
                                 hotkey("Rock & Roll", "ToggleExpression", "Rock.exp3.json", "rock"),
                                 hotkey("Wave", "TriggerAnimation", "Wave.motion3.json", "wave"),
                                 hotkey("Nap", "ChangeIdleAnimation", "Nap.motion3.json", "nap"),
                                 hotkey("", "MoveModel", "", "move")};
    start_and_wait_for_board();
    host->script = [](const ordered_json&) {};
    const auto accessible = [](const std::string& name) {
        return QAccessible::queryAccessibleInterface(button(name));
    };
    for (const auto& [name, entry] : button_dict) {
        QAccessibleInterface* iface = accessible(name);
        ASSERT_TRUE(iface) << name;
        EXPECT_EQ(iface->text(QAccessible::Name).toStdString(), name);
        EXPECT_TRUE(iface->state().checkable) << name;
        EXPECT_FALSE(iface->state().checked) << name;
        EXPECT_EQ(iface->text(QAccessible::Description), "") << name;
    }

    const auto states = [&] {
        std::map<std::string, std::pair<bool, std::string>> out;
        for (const auto& [name, entry] : button_dict) {
            QAccessibleInterface* iface = accessible(name);
            out[name] = {bool(iface->state().checked), iface->text(QAccessible::Description).toStdString()};
        }
        return out;
    };
    host->send(
        "ExpressionStateResponse",
        ordered_json::parse(R"({"expressions": [{"active": true, "usedInHotkeys": [{"name": "Smile"}]}]})"));
    for (const char* file : {"Wave.motion3.json", "Nap.motion3.json"}) {
        host->send("ModelAnimationEvent", {{"animationEventType", "Start"},
                                           {"animationName", file},
                                           {"animationLength", 100},
                                           {"isIdleAnimation", std::string(file) == "Nap.motion3.json"}});
    }
    sync();
    using State = std::map<std::string, std::pair<bool, std::string>>;
    const State on = {{"Smile", {true, "Expression on"}},
                      {"Rock & Roll", {false, ""}},
                      {"Wave", {true, "Animation playing"}},
                      {"Nap", {true, "Idle animation running"}},
                      {"", {false, ""}}};
    EXPECT_EQ(states(), on);

    // Clicks, keys and the toggle action of a button that is on and of one that is off.
    const auto toggle = [&](const std::string& name) {
        accessible(name)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    };
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> ways = {
        {"click", [](const std::string& name) { QTest::mouseClick(button(name), Qt::LeftButton); }},
        {"space", [](const std::string& name) { QTest::keyClick(button(name), Qt::Key_Space); }},
        {"toggle action", toggle},
    };
    for (const auto& [way, use] : ways) {
        for (const char* name : {"Smile", "Rock & Roll"}) {
            const size_t before = host->count("HotkeyTriggerRequest");
            use(name);
            ASSERT_TRUE(wait_until([&] { return host->count("HotkeyTriggerRequest") == before + 1; }))
                << way << " on " << name;
            sync();
            EXPECT_EQ(host->count("HotkeyTriggerRequest"), before + 1) << way << " on " << name;
            EXPECT_EQ(states(), on) << way << " on " << name;
        }
    }

    // The state follows the colour back.
    host->send("ExpressionStateResponse", {{"expressions", ordered_json::array()}});
    host->send("ModelAnimationEvent", {{"animationEventType", "End"},
                                       {"animationName", "Wave.motion3.json"},
                                       {"animationLength", 100},
                                       {"isIdleAnimation", true}});
    sync();
    for (const auto& [name, state] : states()) {
        EXPECT_EQ(state, (std::pair<bool, std::string>{false, ""})) << name;
    }
}

// Two quick clicks on a heading fold the group and unfold it again. A widget gets them as the
// window system delivers them: a press and a release, then a double click in place of the second
// press, and its release.
TEST_F(Panel, TwoQuickClicksOnAHeadingFoldAndUnfold) {
    start_and_wait_for_board();
    QLabel* heading = heading_of("ToggleExpression");
    QTest::mouseClick(heading, Qt::LeftButton);
    EXPECT_FALSE(frame_visibility["ToggleExpression"]);
    EXPECT_TRUE(button("Smile")->isHidden());
    QTest::mouseDClick(heading, Qt::LeftButton);
    QTest::mouseRelease(heading, Qt::LeftButton);
    EXPECT_TRUE(frame_visibility["ToggleExpression"]);
    EXPECT_FALSE(button("Smile")->isHidden());
}
