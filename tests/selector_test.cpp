// The model selector with a layer on (keep_in_sync, the live layout): a drop-down that shows the
// model loaded and nothing else, whatever keys reach it, with a name for assistive tools and the
// settings menu on a right click.
#include "panel_fixture.h"
#include "settings_menu.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QWheelEvent>

using namespace control_panel;
using namespace test_support;
using nlohmann::ordered_json;

class Selector : public PanelFixture, public testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        PanelFixture::SetUp();
        two_model_scene();
        host->scene.models.push_back({"Gamma", "g3"});
        host->scene.hotkeys["g3"] = {hotkey("Nod", "TriggerAnimation", "Nod.motion3.json")};
    }
    void TearDown() override {
        ws_server::shutdown_client();
        PanelFixture::TearDown();
    }
    void start() {
        const ordered_json config = {
            {"authenticationToken", "stored"}, {"api_url", host->url().toStdString()}, {GetParam(), true}};
        QFile file(QString::fromUtf8(ws_server::CONFIG_FILE));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(config.dump()));
        file.close();
        start_panel();
        ASSERT_TRUE(wait_until([&] { return model_dropdown->count() == 3 && selector_text() == "Alpha"; },
                               first_connection_ms))
            << selector_text().toStdString();
        root->show();
        root->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(root));
        model_dropdown->setFocus();
    }
    size_t loads() const { return host->count("ModelLoadRequest"); }
};

// Keys and the wheel on the closed selector show no other model; the list's own keys pick one,
// which loads.
TEST_P(Selector, ShowsTheModelLoadedWhateverKeysReachIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_FALSE(model_dropdown->isEditable()) << "a text field: typing would leave text that loads nothing";
    // Its name for assistive tools (on Linux they hear its entry, as Qt gives a combo box's name).
    EXPECT_EQ(model_dropdown->accessibleName(), "Model");
    for (const Qt::Key key :
         {Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_PageDown, Qt::Key_G, Qt::Key_B}) {
        QTest::keyClick(model_dropdown, key);
        EXPECT_EQ(selector_text(), "Alpha") << QKeySequence(key).toString().toStdString();
    }
    QWheelEvent wheel(QPointF(5, 5), model_dropdown->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(model_dropdown, &wheel);
    EXPECT_EQ(selector_text(), "Alpha") << "the wheel";
    EXPECT_EQ(loads(), 0u);

    // Alt+Down opens the list; Down twice and Return pick the third entry, which loads.
    QTest::keyClick(model_dropdown, Qt::Key_Down, Qt::AltModifier);
    QAbstractItemView* list = model_dropdown->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }));
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return loads() == 1; }));
    const auto sent = ordered_json::parse(host->frames.back());
    EXPECT_EQ(sent["data"]["modelID"], "g3");
}

// A model that VTube Studio loads (or that a board button loads) is the one the selector shows.
TEST_P(Selector, FollowsAModelLoadedElsewhere) {
    ASSERT_NO_FATAL_FAILURE(start());
    host->scene.current_model_id = "b2";
    host->send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelName", "Beta"}, {"modelID", "b2"}});
    EXPECT_TRUE(wait_until([&] { return selector_text() == "Beta"; })) << selector_text().toStdString();
}

// A right click on the selector opens the settings menu, as elsewhere in the window.
TEST_P(Selector, ARightClickOpensTheSettingsMenu) {
    ASSERT_NO_FATAL_FAILURE(start());
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(10, 5),
                            model_dropdown->mapToGlobal(QPoint(10, 5)));
    QCoreApplication::sendEvent(model_dropdown, &click);
    EXPECT_TRUE(wait_until([] { return settings_menu()->isVisible(); }, 2000)) << "no menu";
    settings_menu()->hide();
}

INSTANTIATE_TEST_SUITE_P(Layers, Selector, testing::Values("keep_in_sync", "live_layout"));
