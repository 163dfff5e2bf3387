// The board with "live_layout": true, offscreen against the test host: headings in words in a
// fixed order, equal columns that follow the window's width, a button for every hotkey, the
// search field, the keys 1 to 9, folding from the keyboard, and the compact look.
#include "host_text.h"
#include "live_board_fixture.h"
#include "live_layer.h"
#include "live_widgets.h"
#include "panel.h"
#include "panel_fixture.h"
#include "sync_layer.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <optional>
#include <set>

using namespace test_support;
using namespace control_panel;
using nlohmann::ordered_json;

TEST(LiveLayout, HeadingsInWordsAndTheirOrder) {
    const std::vector<std::pair<std::string, std::string>> words = {
        {"ToggleExpression", "Expressions"},
        {"TriggerAnimation", "Animations"},
        {"ChangeIdleAnimation", "Idle animations"},
        {"ChangeVTSModel", "Switch model"},
        {"MoveModel", "Move model"},
        {"ChangeBackground", "Backgrounds"},
        {"ToggleItemScene", "Item scenes"},
        {"ArtMeshColorPreset", "Colour presets"},
        {"Unset", "No action set"},
        {"SomethingNew", "SomethingNew"},
        {"", ""}};
    for (const auto& [type, expected] : words) {
        EXPECT_EQ(live_heading_words(type).toStdString(), expected) << type;
    }
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> orders = {
        {{"Unset", "ArtMeshColorPreset", "TriggerAnimation", "ToggleExpression", "CalibrateCam"},
         {"ToggleExpression", "TriggerAnimation", "ArtMeshColorPreset", "CalibrateCam", "Unset"}},
        // Unknown types by name, after the known ones and before "No action set".
        {{"Zeta", "Unset", "Alpha", "ChangeIdleAnimation", "Alpha"},
         {"ChangeIdleAnimation", "Alpha", "Zeta", "Unset"}},
        {{}, {}},
    };
    for (const auto& [types, expected] : orders) {
        EXPECT_EQ(live_group_order(types), expected);
    }
}

// The groups in one order whatever models came before, and every hotkey a button of its own:
// names that repeat told apart, each triggering its own ID; a hotkey with no name a placeholder.
TEST_F(LiveBoard, GroupsInAFixedOrderAndAButtonForEveryHotkey) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<std::string> alpha = {"Expressions", "Animations", "Idle animations", "Backgrounds",
                                            "No action set"};
    EXPECT_EQ(heading_words(), alpha);
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"Smile", "Wave", "Wave (2)", "Calm", "Bg",
                                                       "Hotkey without a name, No action set"}));
    const auto buttons = shown_buttons();
    EXPECT_EQ(buttons[5]->text(), "6  (no name)");
    EXPECT_TRUE(buttons[5]->property("placeholder").toBool());
    EXPECT_EQ(headings()[0]->toolTip(), "ToggleExpression");

    QTest::mouseClick(buttons[1], Qt::LeftButton);
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    QTest::mouseClick(buttons[5], Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return triggers_of("unnamed") == 1; }));
    EXPECT_EQ(triggers_of("wave-1"), 1u);
    EXPECT_EQ(triggers_of("wave-2"), 1u);

    // Beta, then Alpha again: the same order as at first.
    load("b2", "Beta");
    ASSERT_TRUE(wait_until([&] {
        return heading_words() == std::vector<std::string>{"Expressions", "Screenshots"};
    })) << heading_words().size();
    load("a1", "Alpha");
    ASSERT_TRUE(wait_until([&] { return heading_words() == alpha; }));

    load("e3", "Empty");
    ASSERT_TRUE(wait_until([&] { return empty_note() == "This model has no hotkeys"; }))
        << empty_note().toStdString();
    EXPECT_TRUE(heading_words().empty());
}

TEST_F(LiveBoard, NoModelLoadedSaysSo) {
    host->scene.current_model_id.clear();
    write_live_config(host->url());
    start_panel();
    ASSERT_TRUE(wait_until([&] { return empty_note() == "No model is loaded"; }))
        << empty_note().toStdString();
    EXPECT_TRUE(heading_words().empty());
}

namespace {

// A caption's name without its key in front: what stands before the "…" that cuts it and what
// stands after, or the whole name and nothing when it is not cut.
std::pair<QString, QString> cut_name(const QString& caption) {
    const QString name = QString(caption).remove(QRegularExpression(QStringLiteral("^[1-9]  ")));
    const qsizetype cut = name.indexOf(QChar(0x2026));
    return cut < 0 ? std::pair(name, QString()) : std::pair(name.left(cut), name.mid(cut + 1));
}

} // namespace

// Equal-width buttons, as many columns as fit; the window keeps its width across models and can
// be made as narrow as one column; a long name is cut in the middle, in full as the tooltip, so
// that names that differ at their end differ on their buttons; a group is as tall as its rows,
// whatever room the window has.
TEST_F(LiveBoard, ColumnsFollowTheWidthTheStreamerGives) {
    host->scene.hotkeys["a1"].clear();
    for (int i = 0; i < 10; ++i) {
        host->scene.hotkeys["a1"].push_back(
            hotkey("Expression " + std::to_string(i), "ToggleExpression", "", "x" + std::to_string(i)));
    }
    host->scene.hotkeys["a1"].push_back(hotkey(std::string(99, 'W'), "ToggleExpression", "", "long"));
    const std::vector<std::string> alike = {"ChangeBackground to the forest at night",
                                            "ChangeBackground to the forest at dawn"};
    for (const auto& name : alike) {
        host->scene.hotkeys["a1"].push_back(hotkey(name, "ChangeBackground", "", name));
    }
    ASSERT_NO_FATAL_FAILURE(start());
    const auto columns = [] {
        std::set<int> xs;
        std::set<int> widths;
        for (auto* button : shown_buttons()) {
            xs.insert(button->mapTo(root, QPoint()).x());
            widths.insert(button->width());
        }
        EXPECT_LE(widths.size(), 1u) << "buttons of unequal width";
        return static_cast<int>(xs.size());
    };
    // As wide as the screen lets the window be (the offscreen screen is 800 pixels wide).
    const int wide = std::min(1200, root->maximumWidth());
    int last = 0;
    for (const int width : {wide, 700, 420, 200}) {
        root->resize(width, 600);
        QCoreApplication::processEvents();
        const int now = columns();
        EXPECT_GE(now, 1);
        if (last > 0) {
            EXPECT_LE(now, last) << "a narrower window has more columns, at " << width;
        }
        last = now;
        EXPECT_LE(root->width(), std::max(width, root->minimumSizeHint().width()));
    }
    EXPECT_EQ(last, 1);
    EXPECT_LT(root->minimumSizeHint().width(), 300) << "the window cannot be made as narrow as one column";
    root->resize(wide, 600);
    QCoreApplication::processEvents();
    EXPECT_GE(columns(), 5);
    QPushButton* long_one = find_button(std::string(99, 'W'))->widget;
    const auto [head, tail] = cut_name(long_one->text());
    EXPECT_TRUE(!head.isEmpty() && !tail.isEmpty()) << long_one->text().toStdString();
    EXPECT_EQ(QString(static_cast<LiveButton*>(long_one)->tip()).remove(QChar(0x200B)),
              QString(99, QLatin1Char('W')));
    std::set<QString> captions;
    for (const auto& name : alike) {
        const QString caption = find_button(name)->widget->text();
        const auto [start, end] = cut_name(caption);
        EXPECT_FALSE(end.isEmpty()) << "not cut: " << caption.toStdString();
        EXPECT_TRUE(QString::fromStdString(name).startsWith(start) &&
                    QString::fromStdString(name).endsWith(end))
            << caption.toStdString();
        captions.insert(cut_name(caption).first + cut_name(caption).second);
    }
    EXPECT_EQ(captions.size(), alike.size())
        << "two names that end apart look the same: " << captions.begin()->toStdString();

    // A state after the name: whole where it leaves room for the name, else its short form.
    QPushButton* expression = find_button("Expression 1")->widget;
    const auto fit = [&](const QString& caption) {
        expression->resize(expression->fontMetrics().horizontalAdvance(caption) + 30, expression->height());
        return expression->text().toStdString();
    };
    set_caption_suffix(expression, {QStringLiteral("while held"), QStringLiteral("held"), {}});
    EXPECT_EQ(fit(QStringLiteral("2  Expression 1 · while held")), "2  Expression 1 · while held");
    // Cut, the name keeps its key in front, its end and the short form of the state after it.
    const std::string narrow = fit(QStringLiteral("2  Expr… · while"));
    EXPECT_EQ(narrow.rfind("2  Ex", 0), 0u) << narrow;
    EXPECT_TRUE(QString::fromStdString(narrow).endsWith(QStringLiteral("… 1 · held"))) << narrow;

    load("b2", "Beta");
    ASSERT_TRUE(wait_until([&] { return find_button("Snap") != nullptr; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(root->width(), wide) << "the window did not keep its width";
    for (auto* heading : headings()) {
        QWidget* group = heading->parentWidget();
        EXPECT_LE(group->height(), heading->height() + find_button("Snap")->widget->height() + 40)
            << heading->text().toStdString() << " stretches into an empty box";
    }
}

TEST_F(LiveBoard, SearchFiltersByNameAndGroupAndCtrlFAndEscape) {
    ASSERT_NO_FATAL_FAILURE(start());
    root->activateWindow();
    QTest::keyClick(root, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(search()->hasFocus());
    const std::vector<std::pair<QString, std::vector<std::string>>> cases = {
        {"wave", {"Wave", "Wave (2)"}},
        {"SMI", {"Smile"}},
        {"idle", {"Calm"}},                           // by the group's heading
        {"animations", {"Wave", "Wave (2)", "Calm"}}, // "Animations" and "Idle animations"
        {"ChangeBackground", {"Bg"}},                 // by the type the host names it with
        {"nothing like it", {}},
        {"", {"Smile", "Wave", "Wave (2)", "Calm", "Bg", "Hotkey without a name, No action set"}},
    };
    for (const auto& [text, expected] : cases) {
        search()->setText(text);
        EXPECT_EQ(shown_names(), expected) << text.toStdString();
    }
    search()->setText(QStringLiteral("nothing like it"));
    EXPECT_EQ(empty_note(), "No hotkey matches \"nothing like it\"");
    EXPECT_TRUE(heading_words().empty());
    QTest::keyClick(search(), Qt::Key_Escape);
    EXPECT_EQ(search()->text(), "");
    EXPECT_EQ(shown_names().size(), 6u);
    EXPECT_EQ(empty_note(), "");
}

// Keys 1 to 9 fire the first nine buttons shown while the board has the focus, and the buttons
// show their key; typed into the search field, digits are text.
TEST_F(LiveBoard, KeysOneToNineFireTheButtonsShown) {
    for (int i = 0; i < 12; ++i) {
        host->scene.hotkeys["a1"].push_back(
            hotkey("Extra " + std::to_string(i), "TakeScreenshot", "", "extra" + std::to_string(i)));
    }
    ASSERT_NO_FATAL_FAILURE(start());
    const auto buttons = shown_buttons();
    ASSERT_GE(buttons.size(), 10u);
    for (size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i]->text().startsWith(QString::number(i + 1) + QStringLiteral("  ")), i < 9)
            << buttons[i]->text().toStdString();
    }
    root->activateWindow();
    buttons[0]->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_3);
    ASSERT_TRUE(wait_until([&] { return triggers_of("wave-2") == 1; })) << "3 did not fire the third button";

    search()->setFocus();
    QTest::keyClicks(search(), QStringLiteral("extra 1"));
    EXPECT_EQ(search()->text(), "extra 1");
    const auto filtered = shown_buttons();
    ASSERT_EQ(filtered.size(), 3u); // Extra 1, Extra 10, Extra 11
    EXPECT_TRUE(filtered[1]->text().startsWith(QStringLiteral("2  Extra 10")));
    filtered[0]->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_2);
    ASSERT_TRUE(wait_until([&] { return triggers_of("extra10") == 1; }));
    EXPECT_EQ(triggers_of("extra1"), 0u) << "a digit typed into the search field fired a hotkey";
}

// A heading shows its state, takes the focus and folds with Space and Enter; the fold stays
// across a rebuild; Tab goes heading by heading through the board as it reads.
TEST_F(LiveBoard, HeadingsFoldFromTheKeyboardAndTabReadsTheBoard) {
    ASSERT_NO_FATAL_FAILURE(start());
    QToolButton* expressions = headings()[0];
    EXPECT_EQ(expressions->text(), "▾ Expressions");
    root->activateWindow();
    expressions->setFocus();
    QTest::keyClick(expressions, Qt::Key_Space);
    EXPECT_EQ(expressions->text(), "▸ Expressions");
    EXPECT_EQ(expressions->accessibleDescription(), "Folded");
    const auto names = shown_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Smile"), 0);
    EXPECT_TRUE(shown_buttons()[0]->text().startsWith(QStringLiteral("1  Wave")))
        << "the keys follow the fold";
    load("b2", "Beta");
    ASSERT_TRUE(wait_until([&] { return find_button("Grin") != nullptr; }));
    load("a1", "Alpha");
    ASSERT_TRUE(wait_until([&] { return find_button("Smile") != nullptr; }));
    expressions = headings()[0];
    EXPECT_EQ(expressions->text(), "▸ Expressions") << "the fold did not stay across a rebuild";
    expressions->setFocus();
    QTest::keyClick(expressions, Qt::Key_Return);
    EXPECT_EQ(expressions->text(), "▾ Expressions");
    EXPECT_EQ(shown_names().front(), "Smile");

    // Tab from the search field: each heading, then its buttons.
    search()->setFocus();
    std::vector<std::string> order;
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget()->accessibleName().toStdString());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Expressions", "Smile", "Animations", "Wave", "Wave (2)",
                                               "Idle animations"}));
}

// Compact from the file at the start; then, as from the settings menu, always on top and back.
TEST_F(LiveBoard, CompactAndAlwaysOnTop) {
    ASSERT_NO_FATAL_FAILURE(start({{"compact", true}}));
    ASSERT_TRUE(wait_until([&] { return !model_name_label->isVisibleTo(root); }));
    EXPECT_TRUE(root->isVisible()) << "the window went away";
    EXPECT_FALSE(info_frame->isVisibleTo(root));
    const int compact_height = shown_buttons().front()->height();
    ws_server::Settings settings = ws_server::current_settings();
    settings.always_on_top = true;
    apply_window_settings(settings);
    EXPECT_TRUE(root->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(root->isVisible()) << "the window went away";
    settings.compact = false;
    settings.always_on_top = false;
    apply_window_settings(settings);
    QCoreApplication::processEvents();
    EXPECT_TRUE(root->isVisible()) << "the window went away";
    EXPECT_TRUE(model_name_label->isVisibleTo(root));
    EXPECT_TRUE(info_frame->isVisibleTo(root));
    EXPECT_FALSE(root->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_GT(shown_buttons().front()->height(), compact_height) << "compact buttons are not smaller";
}

namespace {

// The menu a right click or a long press opened, once it is up.
QMenu* open_menu() {
    QMenu* menu = nullptr;
    wait_until([&] {
        for (auto* found : root->findChildren<QMenu*>()) {
            if (found->isVisible()) {
                menu = found;
            }
        }
        return menu != nullptr;
    });
    return menu;
}

void choose(QMenu* menu, const QString& entry) {
    for (QAction* action : menu->actions()) {
        if (action->text() == entry) {
            action->trigger();
            menu->close();
            return;
        }
    }
    ADD_FAILURE() << "no entry " << entry.toStdString();
}

} // namespace

// An expression set on or off from its button's menu (right click or long press), whatever it is
// now; a long press fires nothing; with keep_in_sync a refusal says why.
TEST_F(LiveBoard, AnExpressionIsTurnedOnOrOffFromItsMenu) {
    host->script = [&](const ordered_json& request) {
        if (request.value("messageType", "") == "ExpressionActivationRequest" &&
            !request["data"].value("active", true)) {
            host->reply(request, "APIError", {{"errorID", 651}, {"message", "not in the model"}});
        } else if (request.value("messageType", "") == "ExpressionActivationRequest") {
            host->send_text(
                QString::fromStdString(reply_to(request, "ExpressionActivationResponse", {}).dump()));
        } else {
            host->answer_from_scene(request);
        }
    };
    testing::internal::CaptureStderr();
    ASSERT_NO_FATAL_FAILURE(start({{"keep_in_sync", true}}));
    // The button as the board has it now: keep_in_sync may rebuild the board meanwhile.
    const auto smile = [] { return find_button("Smile")->widget.data(); };
    const auto activations = [&] {
        std::vector<std::string> seen;
        for (size_t i = 0; i < host->frames.size(); ++i) {
            const auto request = host->request(i);
            if (request.value("messageType", "") == "ExpressionActivationRequest") {
                seen.push_back(request["data"].value("expressionFile", "") +
                               (request["data"].value("active", false) ? " on" : " off"));
            } else if (!seen.empty() && request.value("messageType", "") == "ExpressionStateRequest") {
                seen.push_back("state");
            }
        }
        return seen;
    };

    // A long press: the menu, and no trigger. (Before any state comes back: a state may rebuild
    // the board, whose buttons are then new ones.)
    QTest::mousePress(smile(), Qt::LeftButton);
    QMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr) << "a long press opened no menu";
    QTest::mouseRelease(smile(), Qt::LeftButton);
    choose(menu, QStringLiteral("Turn off"));
    ASSERT_TRUE(wait_until([&] { return activations().size() == 2; }));
    EXPECT_EQ(activations(), (std::vector<std::string>{"Smile.exp3.json off", "state"}));
    EXPECT_EQ(triggers_of("smile"), 0u) << "the long press fired the hotkey";
    ASSERT_TRUE(wait_until([&] {
        return status_label && status_label->text().contains("not an expression of this model");
    })) << (status_label ? status_label->text().toStdString() : "no status line");

    emit smile()->customContextMenuRequested(QPoint(5, 5));
    menu = open_menu();
    ASSERT_NE(menu, nullptr) << "a right click opened no menu";
    choose(menu, QStringLiteral("Turn on"));
    ASSERT_TRUE(wait_until([&] { return activations().size() == 4; }));
    EXPECT_EQ(activations().at(2), "Smile.exp3.json on");
    testing::internal::GetCapturedStderr();
}

// An expression that turns itself off shows the seconds left, counting down between states, and
// goes grey when they are over; one on while its key is held says so, until a state asked for
// while it is held says it is off; one that is on and that no hotkey can turn off has a line of
// its own that turns it off.
TEST_F(LiveBoard, SecondsLeftCountDownAndAnExpressionNoHotkeyTurnsOffHasALine) {
    host->scene.hotkeys["a1"].push_back(hotkey("Pout", "ToggleExpression", "Pout.exp3.json", "pout"));
    host->scene.expressions =
        ordered_json::array({{{"name", "Smile"},
                              {"file", "Smile.exp3.json"},
                              {"active", true},
                              {"deactivateWhenKeyIsLetGo", false},
                              {"autoDeactivateAfterSeconds", true},
                              {"secondsRemaining", 2.4},
                              {"usedInHotkeys", ordered_json::array({{{"name", "Smile"}, {"id", "smile"}}})}},
                             {{"name", "Pout"},
                              {"file", "Pout.exp3.json"},
                              {"active", true},
                              {"deactivateWhenKeyIsLetGo", true},
                              {"autoDeactivateAfterSeconds", false},
                              {"secondsRemaining", 0},
                              {"usedInHotkeys", ordered_json::array({{{"name", "Pout"}, {"id", "pout"}}})}},
                             on_and_in_no_hotkey("Stuck", "Stuck.exp3.json")});
    ASSERT_NO_FATAL_FAILURE(start());
    // The buttons as the board has them now: the state that the host is asked for once the time
    // is over may rebuild the board (the hotkey lists asked for at the start mark it for one).
    const auto smile = [] { return find_button("Smile")->widget.data(); };
    const auto pout = [] { return find_button("Pout")->widget.data(); };
    ASSERT_TRUE(wait_until([&] { return smile()->text().endsWith(QStringLiteral(" · 3 s")); }))
        << smile()->text().toStdString();
    EXPECT_EQ(std::string(role_of(smile())), "success");
    EXPECT_EQ(smile()->accessibleDescription().toStdString(), "Expression on, 3 s left");
    EXPECT_TRUE(pout()->text().endsWith(QStringLiteral("Pout · while held"))) << pout()->text().toStdString();
    EXPECT_EQ(pout()->accessibleDescription().toStdString(), "Expression on, while its key is held");
    // Where the name would not fit whole beside "while held", the mark is shorter.
    pout()->resize(pout()->fontMetrics().horizontalAdvance(QStringLiteral("9  Pout · held")) + 30,
                   pout()->height());
    EXPECT_TRUE(pout()->text().endsWith(QStringLiteral("Pout · held"))) << pout()->text().toStdString();

    // No event tells that the key was let go: while it is held the state is asked for again.
    const auto states = [&] { return host->count("ExpressionStateRequest"); };
    host->scene.expressions[1]["active"] = false;
    ASSERT_TRUE(wait_until([&] { return std::string(role_of(pout())) == "secondary"; }, 3000))
        << "the key let go still shows as held";
    EXPECT_FALSE(pout()->text().contains(QStringLiteral(" · "))) << pout()->text().toStdString();

    ASSERT_TRUE(wait_until([&] { return smile()->text().endsWith(QStringLiteral(" · 2 s")); }))
        << smile()->text().toStdString();
    EXPECT_EQ(smile()->accessibleDescription().toStdString(), "Expression on, 2 s left");
    const size_t before = states();
    host->scene.expressions[0]["active"] = false; // what the host says once the time is over
    ASSERT_TRUE(wait_until([&] { return std::string(role_of(smile())) == "secondary"; }, 5000));
    EXPECT_FALSE(smile()->text().contains(QStringLiteral(" · "))) << smile()->text().toStdString();
    EXPECT_EQ(smile()->accessibleDescription().toStdString(), "");
    ASSERT_TRUE(wait_until([&] { return states() == before + 1; })) << "the host was not asked again";
    wait_until([] { return false; }, 1500);
    EXPECT_EQ(states(), before + 1) << "asked again with nothing held or counting";

    auto* stuck = root->findChild<QFrame*>(QStringLiteral("stuck_line"));
    ASSERT_NE(stuck, nullptr) << "no line for the expression no hotkey turns off";
    QPushButton* off =
        child_button(stuck, [](QPushButton* button) { return button->accessibleName() == "Turn off Stuck"; });
    ASSERT_NE(off, nullptr);
    QTest::mouseClick(off, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] {
        return sent("ExpressionActivationRequest", [](const ordered_json& data) {
                   return data.value("expressionFile", "") == "Stuck.exp3.json" &&
                          !data.value("active", true);
               }) > 0;
    }));
}

// An expression whose time ran out is asked about once, not at every redraw until the host
// answers: a slow host is not asked again and again.
TEST_F(LiveBoard, AnExpressionThatRanOutIsAskedAboutOnceWhileTheAnswerIsSlow) {
    host->scene.expressions =
        ordered_json::array({{{"name", "Smile"},
                              {"file", "Smile.exp3.json"},
                              {"active", true},
                              {"deactivateWhenKeyIsLetGo", false},
                              {"autoDeactivateAfterSeconds", true},
                              {"secondsRemaining", 0.3},
                              {"usedInHotkeys", ordered_json::array({{{"name", "Smile"}}})}},
                             // still counting down: the redraws go on
                             {{"name", "Grin"},
                              {"file", "Grin.exp3.json"},
                              {"active", true},
                              {"deactivateWhenKeyIsLetGo", false},
                              {"autoDeactivateAfterSeconds", true},
                              {"secondsRemaining", 60},
                              {"usedInHotkeys", ordered_json::array()}}});
    host->scene.hotkeys["a1"].push_back(hotkey("Grin", "ToggleExpression", "Grin.exp3.json", "grin"));
    ASSERT_NO_FATAL_FAILURE(start());
    const auto states = [&] { return host->count("ExpressionStateRequest"); };
    const size_t before = states();
    host->script = [&](const ordered_json& request) {
        if (request.value("messageType", "") != "ExpressionStateRequest") {
            host->answer_from_scene(request);
        }
    };
    ASSERT_TRUE(wait_until([&] { return states() == before + 1; }, 3000))
        << "not asked once the time ran out";
    wait_until([] { return false; }, 1500); // six redraws of the seconds left
    EXPECT_EQ(states(), before + 1) << "asked again before the answer came";
}

// A trigger the host took shows that it waits until the host says it ran, which shows for a
// moment; one whose event came before the reply never shows as waiting; a load of the model
// shown, the same one again, drops what waits. Screen readers are told the marks.
TEST_F(LiveBoard, ATriggerWaitsUntilItRan) {
    bool event_first = false;
    host->script = [&](const ordered_json& request) {
        if (request.value("messageType", "") == "HotkeyTriggerRequest" && event_first) {
            host->send("HotkeyTriggeredEvent", {{"hotkeyID", request["data"].value("hotkeyID", "")}});
        }
        host->answer_from_scene(request);
    };
    ASSERT_NO_FATAL_FAILURE(start());
    const auto queue = [](const char* name) {
        return find_button(name)->widget->property("queue").toByteArray().toStdString();
    };
    QTest::mouseClick(find_button("Bg")->widget, Qt::LeftButton);
    const auto told = [](const char* name) {
        return find_button(name)->widget->accessibleDescription().toStdString();
    };
    ASSERT_TRUE(wait_until([&] { return queue("Bg") == "waits"; })) << queue("Bg");
    EXPECT_EQ(told("Bg"), "Waits in VTube Studio's queue");
    host->send("HotkeyTriggeredEvent", {{"hotkeyID", "bg"}});
    ASSERT_TRUE(wait_until([&] { return queue("Bg") == "ran"; })) << queue("Bg");
    EXPECT_EQ(told("Bg"), "Ran");
    ASSERT_TRUE(wait_until([&] { return queue("Bg").empty(); }, 3000)) << "the mark did not go";
    EXPECT_EQ(told("Bg"), "");

    QTest::mouseClick(find_button("Bg")->widget, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return queue("Bg") == "waits"; })) << queue("Bg");
    const QPointer<QPushButton> before = find_button("Bg")->widget.data();
    load("a1", "Alpha");
    ASSERT_TRUE(wait_until([&] { return find_button("Bg")->widget != before; })) << "no rebuild";
    EXPECT_EQ(queue("Bg"), "") << "a reload left the mark";
    EXPECT_EQ(told("Bg"), "");

    event_first = true;
    QTest::mouseClick(find_button("Calm")->widget, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return triggers_of("calm") == 1; }));
    ASSERT_TRUE(wait_until([&] { return queue("Calm") == "ran"; })) << queue("Calm");
    ASSERT_TRUE(wait_until([&] { return queue("Calm").empty(); }, 3000));
    EXPECT_EQ(queue("Calm"), "") << "a trigger that ran showed as waiting";
}

// The Live2D items in the scene that have hotkeys get a group each, under the model's; their
// buttons trigger in the item; an item added or removed (ItemEvent) changes the groups.
TEST_F(LiveBoard, Live2DItemsInTheSceneGetGroupsOfTheirOwn) {
    ordered_json items =
        ordered_json::array({{{"fileName", "Cat (@artist)"}, {"instanceID", "cat-1"}, {"type", "Live2D"}},
                             {{"fileName", "heart.png"}, {"instanceID", "heart"}, {"type", "PNG"}}});
    host->script = [&](const ordered_json& request) {
        const std::string type = request.value("messageType", "");
        const ordered_json data = request.value("data", ordered_json::object());
        if (type == "ItemListRequest") {
            host->reply(request, "ItemListResponse",
                        {{"itemsInSceneCount", items.size()}, {"itemInstancesInScene", items}});
        } else if (type == "HotkeysInCurrentModelRequest" && data.contains("live2DItemFileName")) {
            const std::string file = data.value("live2DItemFileName", "");
            ordered_json hotkeys = ordered_json::array();
            if (file == "Cat (@artist)") {
                hotkeys = {{{"name", "Meow"},
                            {"type", "TriggerAnimation"},
                            {"description", ""},
                            {"file", "meow.motion3.json"},
                            {"hotkeyID", "meow"},
                            {"keyCombination", ordered_json::array()},
                            {"onScreenButtonID", -1}}};
            }
            host->reply(
                request, "HotkeysInCurrentModelResponse",
                {{"modelLoaded", true}, {"modelName", file}, {"modelID", ""}, {"availableHotkeys", hotkeys}});
        } else {
            host->answer_from_scene(request);
        }
    };
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(wait_until([&] { return heading_words().back() == "Item: Cat (@artist)"; }))
        << heading_words().back();
    const auto words = heading_words();
    EXPECT_EQ(std::count(words.begin(), words.end(), "Item: heart.png"), 0)
        << "an item with no hotkeys has a group";
    const auto triggered_in = [&](const std::string& instance) {
        return sent("HotkeyTriggerRequest", [&](const ordered_json& data) {
                   return data.value("hotkeyID", "") == "meow" &&
                          data.value("itemInstanceID", "") == instance;
               }) > 0;
    };
    QPushButton* meow =
        child_button(root, [](QPushButton* button) { return button->accessibleName() == "Meow"; });
    ASSERT_NE(meow, nullptr);
    EXPECT_EQ(find_button("Meow"), nullptr) << "an item's hotkey is among the model's buttons";
    QTest::mouseClick(meow, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return triggered_in("cat-1"); }))
        << "the item's hotkey was not triggered in the item";

    items.erase(0);
    host->send(
        "ItemEvent",
        {{"itemEventType", "Removed"}, {"itemInstanceID", "cat-1"}, {"itemFileName", "Cat (@artist)"}});
    ASSERT_TRUE(wait_until([&] { return heading_words().back() != "Item: Cat (@artist)"; }));

    // The same item twice: a group each, told apart by their place in the scene.
    items =
        ordered_json::array({{{"fileName", "Cat (@artist)"}, {"instanceID", "cat-2"}, {"type", "Live2D"}},
                             {{"fileName", "Cat (@artist)"}, {"instanceID", "cat-3"}, {"type", "Live2D"}}});
    host->send("ItemEvent",
               {{"itemEventType", "Added"}, {"itemInstanceID", "cat-3"}, {"itemFileName", "Cat (@artist)"}});
    ASSERT_TRUE(wait_until([&] { return heading_words().back() == "Item: Cat (@artist) #2"; }))
        << heading_words().back();
    const auto twice = heading_words();
    EXPECT_EQ(std::count(twice.begin(), twice.end(), "Item: Cat (@artist) #1"), 1);
    QPushButton* second = child_button(root, [](QPushButton* button) {
        return button->accessibleDescription() == "In the item Cat (@artist) #2";
    });
    ASSERT_NE(second, nullptr);
    QTest::mouseClick(second, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return triggered_in("cat-3"); })) << host->frames.back();
}

namespace {

// Texts that a host posing as VTube Studio may send, and the letters each must show as: what
// reorders its neighbours removed, nothing else.
struct HostileText {
    const char* what;
    std::string text;
    QString letters;
};
const std::vector<HostileText>& hostile_texts() {
    static const std::vector<HostileText> texts = {
        {"rich text", "<b>x</b>", QStringLiteral("<b>x</b>")},
        {"an image", R"(<img src="x.png" width="100000" height="100000">)",
         QStringLiteral(R"(<img src="x.png" width="100000" height="100000">)")},
        {"an escaped tag", "&lt;b&gt; ok", QStringLiteral("&lt;b&gt; ok")},
        {"mnemonics", "R&D &A", QStringLiteral("R&D &A")},
        {"an override", "evil\u202Etxt.exe", QStringLiteral("eviltxt.exe")},
        {"right to left, an isolate left open", "\u05e9\u05dc\u05d5\u05dd \u2067#1",
         QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd #1")},
        {"a long word", std::string(10000, 'W'), QString(10000, QLatin1Char('W'))},
    };
    return texts;
}

// A text that nothing can reorder around: no embedding or override, and isolates only as
// U+2068 … U+2069 pairs.
bool reorders_nothing(const QString& text) {
    int open = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x202A && u <= 0x202E) || u == 0x2066 || u == 0x2067) {
            return false;
        }
        open += u == 0x2068;
        if (u == 0x2069 && --open < 0) {
            return false;
        }
    }
    return open == 0;
}

// What a tooltip shows, without the characters that show nothing.
QString shown_letters(QString text) {
    for (const char16_t invisible : {u'\u2060', u'\u200B', u'\u2068', u'\u2069'}) {
        text.remove(QChar(invisible));
    }
    return text;
}

} // namespace

// Host text is shown as the letters it has, wherever it goes: as a hotkey's name, a hotkey's type
// (a heading and its tooltip), an item's file, an expression that no hotkey turns off, the model's
// name. No tooltip is read as rich text (an image in one took gigabytes), no '&' makes a keyboard
// mnemonic, nothing reorders what stands beside it, and no text widens the window: every button
// stays within the board's width, which scrolls.
TEST_F(LiveBoard, HostTextIsShownAsTheLettersItHas) {
    const auto& texts = hostile_texts();
    auto& scene = host->scene;
    scene.models = {{"\u202Eevil <img src=x> R&D " + std::string(10000, 'W'), "a1"}};
    scene.hotkeys["a1"].clear();
    scene.items = ordered_json::array();
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string n = std::to_string(i);
        scene.hotkeys["a1"].push_back(
            hotkey(texts[i].text, "ToggleExpression", "e" + n + ".exp3.json", "e" + n));
        scene.hotkeys["a1"].push_back(hotkey("Typed " + n, texts[i].text, "", "t" + n));
        scene.items->push_back({{"fileName", texts[i].text}, {"instanceID", "i" + n}, {"type", "Live2D"}});
        scene.item_hotkeys[texts[i].text] = {hotkey("In item " + n, "TriggerAnimation", "", "h" + n)};
        scene.expressions.push_back(on_and_in_no_hotkey(texts[i].text, "s" + n + ".exp3.json"));
    }
    ASSERT_NO_FATAL_FAILURE(start());
    const auto stuck_buttons = [] {
        auto* line = root->findChild<QFrame*>(QStringLiteral("stuck_line"));
        return line ? line->findChildren<QPushButton*>() : QList<QPushButton*>();
    };
    ASSERT_TRUE(wait_until([&] {
        return headings().size() == 2 * texts.size() + 1 && stuck_buttons().size() == qsizetype(texts.size());
    })) << headings().size()
        << " headings";
    QCoreApplication::processEvents();

    // Every widget's texts.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QScrollArea* board = live_scroll();
    auto widgets = root->findChildren<QWidget*>();
    widgets.append(root);
    for (QWidget* widget : widgets) {
        const std::string name =
            widget->metaObject()->className() + (" " + widget->objectName().toStdString());
        EXPECT_FALSE(Qt::mightBeRichText(widget->toolTip()))
            << name << ": " << widget->toolTip().toStdString();
        QStringList said = {widget->toolTip(), widget->windowTitle()};
        if (QAccessibleInterface* told = QAccessible::queryAccessibleInterface(widget)) {
            said << told->text(QAccessible::Name) << told->text(QAccessible::Description);
            // Plain: never a tooltip's text, whose word joiners after each '<' a reader would say.
            const QString description = told->text(QAccessible::Description);
            EXPECT_FALSE(description.contains(QStringLiteral("<p>")) || description.contains(QChar(0x2060)))
                << name << ": " << description.left(80).toStdString();
        }
        if (auto* live = dynamic_cast<LiveButton*>(widget)) {
            EXPECT_FALSE(Qt::mightBeRichText(live->tip())) << name << ": " << live->tip().toStdString();
            said << live->tip();
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            said << button->text();
            EXPECT_TRUE(button->shortcut().isEmpty())
                << name << " has the mnemonic " << button->shortcut().toString().toStdString();
            if (button->isVisibleTo(root) && board->isAncestorOf(button)) {
                const int left = button->mapTo(board->viewport(), QPoint()).x();
                EXPECT_GE(left, 0) << name;
                EXPECT_LE(left + button->width(), board->viewport()->width())
                    << name << " is out of the board's reach: " << button->text().left(40).toStdString();
            }
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            said << label->text();
        }
        if (auto* selector = qobject_cast<QComboBox*>(widget)) {
            for (int i = 0; i < selector->count(); ++i) {
                said << selector->itemText(i);
            }
            said << selector_text();
        }
        for (const QString& text : said) {
            EXPECT_TRUE(reorders_nothing(text)) << name << ": " << text.left(80).toStdString();
        }
    }
    EXPECT_LE(root->width(), screen.width());
    EXPECT_LE(root->minimumSizeHint().width(), screen.width());
    EXPECT_LE(root->windowTitle().size(), 100) << root->windowTitle().toStdString();

    // The model whose name the selector shows otherwise than sent is still the one a pick loads.
    model_dropdown->showPopup();
    QAbstractItemView* list = model_dropdown->view();
    const QRect entry = list->visualRect(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(entry.left() + 10, entry.center().y()));
    EXPECT_TRUE(wait_until([&] { return host->count("ModelLoadRequest") == 1; }))
        << "the pick loaded nothing";

    // Each text where it stands: its letters in the tooltip (the first thousand), none lost in a
    // caption but those cut for the width.
    for (size_t i = 0; i < texts.size(); ++i) {
        const auto& [what, text, letters] = texts[i];
        const QString tip =
            letters.size() > TOOLTIP_MOST ? letters.left(TOOLTIP_MOST - 1) + QChar(0x2026) : letters;
        auto* named = static_cast<LiveButton*>(find_button(text)->widget.data());
        EXPECT_EQ(named->accessibleName(), letters) << what;
        EXPECT_EQ(QAccessible::queryAccessibleInterface(named)->text(QAccessible::Description), "")
            << what << ": a screen reader hears more than its name";
        EXPECT_EQ(shown_letters(named->tip()), tip) << what;
        const QString caption =
            shown_letters(named->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
        const auto [head, tail] = cut_name(caption);
        EXPECT_TRUE(!head.isEmpty() && letters.startsWith(head) && letters.endsWith(tail))
            << what << ": " << caption.toStdString();
        QToolButton* typed = nullptr;
        for (auto* heading : headings()) {
            if (heading->accessibleName() == letters) {
                typed = heading;
            }
        }
        ASSERT_NE(typed, nullptr) << what;
        EXPECT_EQ(shown_letters(typed->toolTip()), tip) << what;
    }
}

// Alt and a letter after an '&' of a host text presses no button: a hotkey's type (its heading),
// its name, an item's file.
TEST_F(LiveBoard, AltAndALetterOfAHostTextPressesNothing) {
    host->scene.hotkeys["a1"] = {hotkey("Wave &Go", "R&D", "", "wave")};
    host->scene.items =
        ordered_json::array({{{"fileName", "Cat &Box"}, {"instanceID", "cat"}, {"type", "Live2D"}}});
    host->scene.item_hotkeys["Cat &Box"] = {hotkey("Meow", "TriggerAnimation", "", "meow")};
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(wait_until([] { return headings().size() == 2; }));
    root->activateWindow();
    ASSERT_TRUE(wait_until([] { return QApplication::activeWindow() == root; }));
    for (const Qt::Key key : {Qt::Key_D, Qt::Key_G, Qt::Key_B}) {
        QTest::keyClick(root, key, Qt::AltModifier);
        // A key that a button takes presses it at once, and clicks it a moment later.
        for (auto* button : root->findChildren<QAbstractButton*>()) {
            EXPECT_FALSE(button->isDown()) << QKeySequence(key | Qt::AltModifier).toString().toStdString()
                                           << " pressed " << button->text().toStdString();
        }
    }
}

// A board of Live2D items alone (a model without hotkeys) has its first size too: its buttons show.
TEST_F(LiveBoard, ABoardOfItemsAloneHasItsFirstSize) {
    host->scene.hotkeys["a1"].clear();
    host->scene.items =
        ordered_json::array({{{"fileName", "Cat (@artist)"}, {"instanceID", "cat-1"}, {"type", "Live2D"}}});
    for (int i = 0; i < 6; ++i) {
        host->scene.item_hotkeys["Cat (@artist)"].push_back(
            hotkey("Meow " + std::to_string(i), "TriggerAnimation", "", "meow" + std::to_string(i)));
    }
    write_live_config(host->url());
    start_panel();
    const auto meows = [] {
        std::vector<QPushButton*> found;
        for (auto* button : root->findChildren<QPushButton*>()) {
            if (button->accessibleName().startsWith(QStringLiteral("Meow"))) {
                found.push_back(button);
            }
        }
        return found;
    };
    QScrollArea* board = nullptr;
    const auto all_shown = [&] {
        board = live_scroll();
        const auto buttons = meows();
        return buttons.size() == 6 && std::all_of(buttons.begin(), buttons.end(), [&](QPushButton* button) {
                   const QRect at(button->mapTo(board->viewport(), QPoint()), button->size());
                   return board->viewport()->rect().contains(at);
               });
    };
    EXPECT_TRUE(wait_until(all_shown)) << "the window is " << root->width() << " × " << root->height();
    EXPECT_GE(board->width(), DEFAULT_COLUMNS * cell_width()) << "not four columns wide";
}
