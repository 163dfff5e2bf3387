// The live layout's search with folded groups, and what its headings tell: offscreen against the
// test host, with the real file in the test's folder. A search shows what it finds in folded
// groups without ever changing (or saving) a fold; Enter fires the first button shown and Tab goes
// to it; headings say whether their group is folded; a dimmed board dims its headings and emoji.
#include "folds.h"
#include "live_board_fixture.h"
#include "panel.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>

using namespace test_support;
using namespace control_panel;

namespace {

ordered_json folded_in_file() {
    QFile file(QString::fromUtf8(ws_server::CONFIG_FILE));
    file.open(QIODevice::ReadOnly);
    return ordered_json::parse(file.readAll().toStdString(), nullptr, false)
        .value("folded_groups", ordered_json());
}

QByteArray file_bytes() {
    QFile file(QString::fromUtf8(ws_server::CONFIG_FILE));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QToolButton* heading_of(const std::string& words) {
    for (auto* heading : headings()) {
        if (heading->accessibleName().toStdString() == words) {
            return heading;
        }
    }
    return nullptr;
}

// What a screen reader is told of a heading: its description, and "expanded" or "collapsed"
// (both, or neither, is wrong).
std::string told(QToolButton* heading) {
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(heading);
    const QAccessible::State state = reader->state();
    std::string said = reader->text(QAccessible::Description).toStdString();
    said += state.expandable ? "" : ", not expandable";
    said += state.expanded && !state.collapsed   ? ", expanded"
            : state.collapsed && !state.expanded ? ", collapsed"
                                                 : ", neither expanded nor collapsed";
    return said;
}

} // namespace

// A search shows the buttons it finds in folded groups too, and the group folds back when the
// search is cleared; a heading clicked during a search folds or unfolds its group for that search
// only. The user's folds stay as they were, in the panel and in the file: no search writes it.
TEST_F(LiveBoard, ASearchShowsWhatItFindsInFoldedGroupsAndChangesNoFold) {
    ASSERT_NO_FATAL_FAILURE(start({{"keep_in_sync", true}}));
    for (const char* words : {"Expressions", "Idle animations"}) {
        QTest::mouseClick(heading_of(words), Qt::LeftButton);
    }
    ASSERT_TRUE(wait_until([] {
        return folded_in_file() == ordered_json::array({"ChangeIdleAnimation", "ToggleExpression"});
    })) << file_bytes().toStdString();
    const QByteArray saved = file_bytes();
    const QDateTime written = QFileInfo(QString::fromUtf8(ws_server::CONFIG_FILE)).lastModified();
    const std::vector<std::string> unfolded = {"Wave", "Wave (2)", "Bg",
                                               "Hotkey without a name, No action set"};
    ASSERT_EQ(shown_names(), unfolded);

    struct Case {
        const char* search;
        std::vector<std::string> shown;
        std::vector<std::string> headings; // those shown, each with what it tells
    };
    const std::vector<Case> cases = {
        {"smile", {"Smile"}, {"Expressions: Unfolded, expanded"}},
        {"SMI", {"Smile"}, {"Expressions: Unfolded, expanded"}},
        {"idle", {"Calm"}, {"Idle animations: Unfolded, expanded"}},
        {"(2)", {"Wave (2)"}, {"Animations: Unfolded, expanded"}}, // not the first of its group
        {"e", // in names, in headings and in types: every group
         {"Smile", "Wave", "Wave (2)", "Calm", "Bg", "Hotkey without a name, No action set"},
         {"Expressions: Unfolded, expanded", "Animations: Unfolded, expanded",
          "Idle animations: Unfolded, expanded", "Backgrounds: Unfolded, expanded",
          "No action set: Unfolded, expanded"}},
        {"nothing like it", {}, {}},
        {"",
         unfolded,
         {"Expressions: Folded, collapsed", "Animations: Unfolded, expanded",
          "Idle animations: Folded, collapsed", "Backgrounds: Unfolded, expanded",
          "No action set: Unfolded, expanded"}},
    };
    const auto said = [] {
        std::vector<std::string> all;
        for (auto* heading : headings()) {
            all.push_back(heading->accessibleName().toStdString() + ": " + told(heading));
        }
        return all;
    };
    for (const auto& [text, shown, heard] : cases) {
        search()->setText(QString::fromUtf8(text));
        QCoreApplication::processEvents(); // laid out
        EXPECT_EQ(shown_names(), shown) << text;
        EXPECT_EQ(said(), heard) << text;
        for (auto* button : shown_buttons()) {
            EXPECT_GE(button->height(), button->fontMetrics().height())
                << text << ": " << button->accessibleName().toStdString() << " is " << button->height()
                << " pixels high";
        }
        EXPECT_TRUE(is_folded("ToggleExpression") && is_folded("ChangeIdleAnimation")) << text;
    }

    // During a search a heading folds and unfolds its group for the search, a folded one and an
    // unfolded one alike; cleared, the groups are as the user left them.
    search()->setText(QStringLiteral("e"));
    QTest::mouseClick(heading_of("Expressions"), Qt::LeftButton);
    QTest::keyClick(heading_of("Animations"), Qt::Key_Space);
    EXPECT_EQ(shown_names(),
              (std::vector<std::string>{"Calm", "Bg", "Hotkey without a name, No action set"}));
    EXPECT_EQ(told(heading_of("Expressions")), "Folded, collapsed");
    QTest::keyClick(heading_of("Expressions"), Qt::Key_Return);
    EXPECT_EQ(shown_names().front(), "Smile");
    EXPECT_EQ(told(heading_of("Expressions")), "Unfolded, expanded");
    search()->clear();
    EXPECT_EQ(shown_names(), unfolded);
    EXPECT_TRUE(is_folded("ToggleExpression") && !is_folded("TriggerAnimation"));

    // The file as it was: a round trip to the host, and the panel has had time to write it.
    const size_t asked = host->count("HotkeysInCurrentModelRequest");
    load("a1", "Alpha");
    ASSERT_TRUE(wait_until([&] { return host->count("HotkeysInCurrentModelRequest") > asked; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(file_bytes(), saved) << "a search wrote the file";
    EXPECT_EQ(QFileInfo(QString::fromUtf8(ws_server::CONFIG_FILE)).lastModified(), written)
        << "a search wrote the file";
}

// Enter in the search field fires the first button shown, as a click does, a folded group's too;
// Tab goes to it. With nothing typed, Enter fires nothing and Tab goes to the first heading.
TEST_F(LiveBoard, EnterFiresTheFirstButtonShownAndTabGoesToIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    QTest::mouseClick(heading_of("Expressions"), Qt::LeftButton);
    ASSERT_EQ(told(heading_of("Expressions")), "Folded, collapsed");
    root->activateWindow();
    struct Case {
        const char* search;
        const char* fires; // the hotkey's ID, or null for none
        const char* focus; // after Tab: the accessible name
    };
    const std::vector<Case> cases = {
        {"smile", "smile", "Smile"},  {"nothing like it", nullptr, nullptr},
        {"", nullptr, "Expressions"}, {"wave", "wave-1", "Wave"},
        {"idle", "calm", "Calm"},     {"(2)", "wave-2", "Wave (2)"},
    };
    std::vector<std::string> fired;
    const auto triggered = [&] {
        std::vector<std::string> ids;
        for (size_t i = 0; i < host->frames.size(); ++i) {
            if (const auto request = host->request(i);
                request.value("messageType", "") == "HotkeyTriggerRequest") {
                ids.push_back(request["data"].value("hotkeyID", ""));
            }
        }
        return ids;
    };
    for (const auto& [text, fires, focus] : cases) {
        search()->setFocus();
        search()->clear();
        QTest::keyClicks(search(), QString::fromUtf8(text));
        QTest::keyClick(search(), Qt::Key_Return);
        if (fires) {
            fired.emplace_back(fires);
            // In the order they were sent: what Enter fired where it should not comes before.
            EXPECT_TRUE(wait_until([&] { return triggered().size() >= fired.size(); })) << text;
            EXPECT_EQ(triggered(), fired) << text;
        }
        if (focus) {
            QTest::keyClick(search(), Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget()->accessibleName().toStdString(), focus) << text;
        }
    }
    // Tab and Space on what a search found fires it, where it folded its group.
    search()->setFocus();
    search()->setText(QStringLiteral("smile"));
    QTest::keyClick(search(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    fired.emplace_back("smile");
    EXPECT_TRUE(wait_until([&] { return triggered().size() >= fired.size(); }));
    EXPECT_EQ(triggered(), fired);
    EXPECT_TRUE(is_folded("ToggleExpression"));
}

// A heading tells screen readers whether its group is folded, in words and in its state, and
// folds it by its press action too; no description on the board is a tooltip's text.
TEST_F(LiveBoard, HeadingsTellScreenReadersWhetherTheyAreFolded) {
    host->scene.hotkeys["a1"].push_back(hotkey("Spin", "<p>Name</p>", "", "spin"));
    ASSERT_NO_FATAL_FAILURE(start());
    QToolButton* odd = heading_of("<p>Name</p>");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(told(odd), "Unfolded, expanded");
    QAccessibleInterface* heading = QAccessible::queryAccessibleInterface(odd);
    ASSERT_NE(heading->actionInterface(), nullptr);
    heading->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(told(odd), "Folded, collapsed");
    const auto names = shown_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Spin"), 0);
    EXPECT_EQ(heading->role(), QAccessible::Button);
    EXPECT_EQ(heading->text(QAccessible::Name), "<p>Name</p>");
    QWidget* board = board_column->parentWidget();
    for (auto* widget : board->findChildren<QWidget*>()) {
        if (QAccessibleInterface* each = QAccessible::queryAccessibleInterface(widget);
            each && !widget->toolTip().isEmpty()) {
            EXPECT_NE(each->text(QAccessible::Description), widget->toolTip())
                << widget->metaObject()->className() << " " << widget->objectName().toStdString()
                << ": its tooltip is read as its description";
        }
    }
}

namespace {

// The brightest grey of a widget as it shows on the board's background, and whether any pixel has
// a colour (is not grey).
struct Look {
    int brightest = 0;
    bool coloured = false;
};

Look look_of(QWidget* widget) {
    const QPixmap drawn = widget->grab();
    QImage image(drawn.size(), QImage::Format_RGB32);
    image.fill(QColor(QStringLiteral("#222222")));
    QPainter(&image).drawPixmap(0, 0, drawn);
    Look look;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const int most = std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)});
            const int least = std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)});
            look.brightest = std::max(look.brightest, qGray(pixel));
            look.coloured = look.coloured || most - least > 48;
        }
    }
    return look;
}

} // namespace

// While a model loads the board is dimmed: its headings and the line of the expressions no hotkey
// turns off as its buttons, and the emoji in a caption, which draws in its own colours whatever
// the text's, goes grey too.
TEST_F(LiveBoard, ADimmedBoardDimsItsHeadingsAndEmoji) {
    host->scene.hotkeys["a1"].push_back(hotkey("\U0001F600\U0001F308 Joy", "ToggleExpression", "", "joy"));
    host->scene.hotkeys["a1"].push_back(hotkey("Pop", "\U0001F389 Party", "", "pop")); // a type of its own
    host->scene.expressions = ordered_json::array({on_and_in_no_hotkey("Stuck", "Stuck.exp3.json")});
    host->script = [&](const ordered_json& request) {
        if (request.value("messageType", "") == "ModelLoadRequest") { // it loads, and loads
            host->reply(request, "ModelLoadResponse", {{"modelID", request["data"]["modelID"]}});
        } else {
            host->answer_from_scene(request);
        }
    };
    testing::internal::CaptureStderr();
    ASSERT_NO_FATAL_FAILURE(start({{"keep_in_sync", true}}));
    QWidget* board = board_column->parentWidget();
    const auto stuck_words = [] {
        auto* line = root->findChild<QFrame*>(QStringLiteral("stuck_line"));
        return line ? line->findChild<QLabel*>() : nullptr;
    };
    ASSERT_TRUE(wait_until(
        [&] { return board->isEnabled() && find_button("\U0001F600\U0001F308 Joy") && stuck_words(); }));
    const Look heading_lit = look_of(heading_of("Expressions"));
    const Look joy_lit = look_of(find_button("\U0001F600\U0001F308 Joy")->widget);
    const Look party_lit = look_of(heading_of("\U0001F389 Party"));
    EXPECT_TRUE(look_of(stuck_words()).coloured) << "the line's words are not in their colour";

    model_dropdown->showPopup();
    QAbstractItemView* list = model_dropdown->view();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(1, 0)).center());
    ASSERT_TRUE(wait_until([&] { return !board->isEnabled(); })) << "the board is not dimmed while loading";
    // The board as it stands now: keep_in_sync may have rebuilt it meanwhile.
    const Look heading_dim = look_of(heading_of("Expressions"));
    const Look joy_dim = look_of(find_button("\U0001F600\U0001F308 Joy")->widget);
    const Look party_dim = look_of(heading_of("\U0001F389 Party"));
    const Look stuck_dim = look_of(stuck_words());
    const int disabled_text = qGray(QColor(QStringLiteral("#777777")).rgb()); // the theme's
    EXPECT_GT(heading_lit.brightest, disabled_text + 20);
    EXPECT_LE(heading_dim.brightest, disabled_text + 2) << "the heading is as bright as ever";
    EXPECT_LE(joy_dim.brightest, disabled_text + 2);
    EXPECT_FALSE(joy_dim.coloured) << "the emoji keeps its colours on a dimmed board";
    EXPECT_LE(party_dim.brightest, disabled_text + 2);
    EXPECT_FALSE(party_dim.coloured) << "the heading's emoji keeps its colours on a dimmed board";
    EXPECT_FALSE(stuck_dim.coloured) << "the line's words keep their colour on a dimmed board";
    EXPECT_LE(stuck_dim.brightest, disabled_text + 2);
    if (!joy_lit.coloured || !party_lit.coloured) {
        std::cout << "no colour emoji font here: the emoji shows grey on the lit board too\n";
    }
    testing::internal::GetCapturedStderr();
}
