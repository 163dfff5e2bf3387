// The live layout's window of the real program, as a streamer meets it: one panel at a time (a
// second start raises the first window and ends, and the host sees one panel), the settings menu
// by a right click, and the launcher's first start writing the streamer's settings.
#include "display_test.h"
#include "harness.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

using namespace e2e;

namespace {

QString window_title(const QString& id) {
    return QString::fromUtf8(run_tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id}).out)
        .trimmed();
}

// Whether the window manager has the window minimized (_NET_WM_STATE_HIDDEN).
bool hidden(const QString& id) {
    const auto state =
        run_tool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_STATE")});
    return QString::fromUtf8(state.out).contains(QStringLiteral("_NET_WM_STATE_HIDDEN"));
}

Json file_json(const QString& path) {
    return Json::parse(read_file(path).toStdString(), nullptr, false);
}

unsigned file_mode(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class Live : public DisplayTest {
  protected:
    void SetUp() override {
        DisplayTest::SetUp();
        work_ = subdir(QStringLiteral("work"));
        config_ = QDir(work_).filePath(QStringLiteral("plugin_config.json"));
    }

    void start_host_and_write(const Json& settings) {
        simulator_ = std::make_unique<Simulator>(base());
        ASSERT_TRUE(simulator_->started()) << "vts-simulator did not start";
        Json config = {{"api_url", simulator_->url().toStdString()}};
        config.update(settings);
        QFile file(config_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(config.dump(4)));
        file.close();
        QFile::setPermissions(config_, QFile::ReadOwner | QFile::WriteOwner);
    }

    // The first panel, its window up and its opening exchange with the host over.
    void start_first_panel() {
        first_ = std::make_unique<Panel>(work_, runtime_);
        first_->start();
        window_ = first_->wait_for_window(window_timeout);
        ASSERT_TRUE(window_.has_value()) << "no window titled Quorvex appeared";
        const auto session = wait_for_panel_session(*simulator_, 0, exchange_timeout);
        ASSERT_TRUE(session.has_value()) << "the panel never spoke to the host";
        ASSERT_TRUE(wait_for_settled_session(*simulator_, *session, exchange_timeout));
        const std::regex connected("Quorvex · .+ · connected");
        ASSERT_TRUE(
            wait_until([&] { return std::regex_match(window_title(*window_).toStdString(), connected); },
                       exchange_timeout))
            << window_title(*window_).toStdString();
    }

    QString work_;
    QString config_;
    std::unique_ptr<Simulator> simulator_;
    std::unique_ptr<Panel> first_;
    std::optional<QString> window_;
};

TEST_F(Live, ASecondStartRaisesTheFirstWindowAndEndsWithoutConnecting) {
    ASSERT_NO_FATAL_FAILURE(start_host_and_write({{"live_layout", true}}));
    ASSERT_NO_FATAL_FAILURE(start_first_panel());
    ASSERT_TRUE(run_tool(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), *window_}).ok());
    ASSERT_TRUE(wait_until([&] { return hidden(*window_); }, 10s)) << "the window did not minimize";

    Panel second(work_, runtime_);
    second.start();
    ASSERT_TRUE(second.wait_for_exit_by(now_ms() + 20000)) << "the second start still runs";
    EXPECT_EQ(second.exit_status(), QProcess::NormalExit);
    EXPECT_EQ(second.exit_code(), 0);
    EXPECT_TRUE(wait_until([&] { return !hidden(*window_); }, 10s)) << "the first window stays minimized";
    EXPECT_TRUE(first_->running());
    const auto extra = unexpected_lines(
        second.stderr_text(), {std::regex("Quorvex runs already for .*plugin_config\\.json: its window "
                                          "was raised, and this one ends")});
    EXPECT_TRUE(extra.empty()) << "the second start wrote: " << second.stderr_text().toStdString();
    EXPECT_TRUE(second.stderr_text().contains(QStringLiteral("Quorvex runs already for ")))
        << second.stderr_text().toStdString();

    // The host saw one panel: the second never connected.
    pause(1s);
    EXPECT_EQ(panel_sessions(simulator_->record()).size(), 1u);
    int connections = 0;
    for (const auto& line : simulator_->record()) {
        connections += line.direction == "event" && line.event == "connected";
    }
    EXPECT_EQ(connections, 1);

    // Once the first has gone, a start is a panel of its own again.
    ASSERT_TRUE(first_->request_close().has_value());
    ASSERT_TRUE(first_->wait_for_exit_by(now_ms() + 5000));
    Panel third(work_, runtime_);
    third.start();
    EXPECT_TRUE(third.wait_for_window(window_timeout).has_value());
    EXPECT_TRUE(wait_for_panel_session(*simulator_, 1, exchange_timeout).has_value());
}

TEST_F(Live, TheMenuOpenedByARightClickSwitchesASettingInTheFile) {
    ASSERT_NO_FATAL_FAILURE(start_host_and_write({{"live_layout", true}, {"note", "mine"}}));
    ASSERT_NO_FATAL_FAILURE(start_first_panel());
    const Json before = file_json(config_);
    ASSERT_TRUE(before.contains("authenticationToken")) << "the first run stored no token";

    // A right click near the window's top left corner (the model's name), then the third entry.
    ASSERT_TRUE(run_tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                                     *window_, QStringLiteral("30"), QStringLiteral("15"),
                                                     QStringLiteral("click"), QStringLiteral("3")})
                    .ok());
    std::optional<Rect> menu;
    ASSERT_TRUE(wait_until([&] { return (menu = find_popup(*first_, *window_)).has_value(); }, 10s))
        << "no menu opened";
    // Its entries from the top: keep in sync, live layout, compact, always on top, logging, then
    // the instances of VTube Studio. The arrow keys go down to the third, Enter switches it.
    for (const char* key : {"Down", "Down", "Down", "Return"}) {
        ASSERT_TRUE(
            run_tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(key)}).ok());
        pause(100ms);
    }
    ASSERT_TRUE(wait_until([&] { return file_json(config_).value("compact", false); }, 10s))
        << read_file(config_).toStdString();
    const Json after = file_json(config_);
    EXPECT_EQ(after.value("authenticationToken", ""), before.value("authenticationToken", ""));
    EXPECT_EQ(after.value("api_url", ""), simulator_->url().toStdString());
    EXPECT_EQ(after.value("note", ""), "mine");
    EXPECT_EQ(after.value("live_layout", false), true);
    if (!panel_under_wine()) { // under Wine the mode is Wine's: the suites check the access list
        EXPECT_EQ(file_mode(config_), 0600u);
    }
    EXPECT_TRUE(first_->running());
}

// The launcher as the package installs it, beside the program, started with a home of its own.
TEST_F(Live, TheLaunchersFirstStartWritesTheStreamersSettingsAndNeverTouchesAFileThere) {
    if (!qEnvironmentVariable("QUORVEX_E2E_LAUNCHER").isEmpty() ||
        !qEnvironmentVariable("QUORVEX_E2E_PANEL").isEmpty()) {
        GTEST_SKIP() << "the launcher starts the Linux program beside it";
    }
    const QString bin = subdir(QStringLiteral("bin"));
    const QString launcher = QDir(bin).filePath(QStringLiteral("quorvex-launch"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(LAUNCHER_SCRIPT), launcher));
    ASSERT_TRUE(QFile::link(panel_under_test().program, QDir(bin).filePath(QStringLiteral("quorvex"))));
    const QString home = subdir(QStringLiteral("home"));
    const QString folder = QDir(home).filePath(QStringLiteral(".local/share/quorvex"));
    const QString config = QDir(folder).filePath(QStringLiteral("plugin_config.json"));
    PanelCommand launch{launcher, {}, {}};
    launch.environment.emplace_back(QStringLiteral("HOME"), home);
    launch.environment.emplace_back(QStringLiteral("XDG_DATA_HOME"), std::nullopt);
    // The default endpoint, where no host listens in this test: nothing is stored over the file.
    {
        Panel panel(work_, runtime_, launch);
        panel.start();
        const auto window = panel.wait_for_window(window_timeout);
        ASSERT_TRUE(window.has_value()) << "no window titled Quorvex appeared";
        EXPECT_EQ(read_file(config).toStdString(),
                  "{\n    \"keep_in_sync\": true,\n    \"live_layout\": true\n}\n");
        EXPECT_EQ(file_mode(config), 0600u) << std::oct << file_mode(config);
        EXPECT_TRUE(
            wait_until([&] { return window_title(*window).startsWith("Quorvex · no model · "); }, 10s))
            << window_title(*window).toStdString();
        ASSERT_TRUE(panel.request_close().has_value());
        EXPECT_TRUE(panel.wait_for_exit_by(now_ms() + 5000));
    }

    // A file there is the user's: the launcher leaves it be, and the panel is the plain one.
    simulator_ = std::make_unique<Simulator>(base());
    ASSERT_TRUE(simulator_->started());
    const QByteArray own =
        QByteArray::fromStdString(Json{{"api_url", simulator_->url().toStdString()}}.dump());
    QFile::remove(config);
    {
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(own);
    }
    QFile::setPermissions(config, QFile::ReadOwner | QFile::WriteOwner);
    Panel panel(work_, runtime_, launch);
    panel.start();
    const auto window = panel.wait_for_window(window_timeout);
    ASSERT_TRUE(window.has_value());
    const auto session = wait_for_panel_session(*simulator_, 0, exchange_timeout);
    ASSERT_TRUE(session.has_value());
    ASSERT_TRUE(wait_for_settled_session(*simulator_, *session, exchange_timeout));
    const Json stored = file_json(config);
    EXPECT_TRUE(stored.contains("authenticationToken"));
    EXPECT_FALSE(stored.contains("keep_in_sync") || stored.contains("live_layout")) << stored.dump();
    EXPECT_EQ(window_title(*window), "Quorvex");
    EXPECT_EQ(QDir(work_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("quorvex.stderr")});
}

} // namespace
