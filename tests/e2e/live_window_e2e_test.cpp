// The live layout's window on the screen of the real program, under openbox: its first size the
// same with and without VTube Studio, its frame on the screen with always on top, and the size and
// place the streamer gives it kept across starts.
#include "display_test.h"
#include "harness.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <regex>

using namespace e2e;

namespace {

QString window_title(const QString& id) {
    return QString::fromUtf8(run_tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id}).out)
        .trimmed();
}

// The window's place once it has stayed put for a moment.
std::optional<Rect> settled_geometry(const QString& window) {
    std::optional<Rect> last;
    std::optional<Rect> now;
    wait_until(
        [&] {
            last = now;
            pause(300ms);
            now = window_geometry(window);
            return now && last && now->x == last->x && now->y == last->y && now->width == last->width &&
                   now->height == last->height;
        },
        10s);
    return now;
}

bool xdotool(const QStringList& arguments) {
    return run_tool(QStringLiteral("xdotool"), arguments).ok();
}

} // namespace

class LiveWindowE2E : public DisplayTest {
  protected:
    void write_config(quint16 port) {
        const Json config = {{"api_url", "ws://127.0.0.1:" + std::to_string(port)},
                             {"keep_in_sync", true},
                             {"live_layout", true},
                             {"always_on_top", true}};
        QFile file(QDir(work_).filePath(QStringLiteral("plugin_config.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(config.dump(4)));
        file.close();
        QFile::setPermissions(file.fileName(), QFile::ReadOwner | QFile::WriteOwner);
    }
    const QString work_ = subdir(QStringLiteral("work"));
};

TEST_F(LiveWindowE2E, TheWindowOpensOnTheScreenAndKeepsTheStreamersPlaceAcrossStarts) {
    quint16 port = 0;
    {
        QTcpServer probe; // a free port, where VTube Studio starts later
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    ASSERT_NO_FATAL_FAILURE(write_config(port));
    auto panel = std::make_unique<Panel>(work_, runtime_);
    panel->start();
    auto window = panel->wait_for_window(window_timeout);
    ASSERT_TRUE(window.has_value()) << "no window titled Quorvex appeared";
    ASSERT_TRUE(wait_until([&] { return window_title(*window).endsWith(" · not reachable"); }, 15s))
        << window_title(*window).toStdString();
    const auto alone = settled_geometry(*window);
    ASSERT_TRUE(alone.has_value());
    // Its frame on the screen: the title bar above the inside, not above the screen's top.
    EXPECT_GT(alone->y, 0) << "the title bar is off the screen";
    EXPECT_GE(alone->width, 400) << "a cramped first window";

    // VTube Studio comes: the window keeps its size.
    Simulator simulator(base(), {}, port);
    ASSERT_TRUE(simulator.started()) << "vts-simulator did not start";
    ASSERT_TRUE(wait_until([&] { return window_title(*window).endsWith(" · connected"); }, exchange_timeout))
        << window_title(*window).toStdString();
    const auto connected = settled_geometry(*window);
    ASSERT_TRUE(connected.has_value());
    EXPECT_EQ(connected->width, alone->width);
    EXPECT_EQ(connected->height, alone->height);

    // The streamer's size and place, kept: the next start opens there, on top, its frame on the screen.
    ASSERT_TRUE(xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), *window,
                         QStringLiteral("700"), QStringLiteral("500")}));
    ASSERT_TRUE(xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), *window,
                         QStringLiteral("90"), QStringLiteral("60")}));
    const auto given = settled_geometry(*window);
    ASSERT_TRUE(given.has_value());
    pause(1s); // kept once the streamer is done
    const auto asked = panel->request_close();
    ASSERT_TRUE(asked.has_value());
    ASSERT_TRUE(panel->wait_for_exit_by(*asked + 10000));
    panel = std::make_unique<Panel>(work_, runtime_);
    panel->start();
    window = panel->wait_for_window(window_timeout);
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(wait_until([&] { return window_title(*window).endsWith(" · connected"); }, exchange_timeout));
    const auto again = settled_geometry(*window);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->x, given->x);
    EXPECT_EQ(again->y, given->y);
    EXPECT_EQ(again->width, 700);
    EXPECT_EQ(again->height, 500);
    const auto state =
        run_tool(QStringLiteral("xprop"), {QStringLiteral("-id"), *window, QStringLiteral("_NET_WM_STATE")});
    EXPECT_TRUE(QString::fromUtf8(state.out).contains(QStringLiteral("_NET_WM_STATE_ABOVE"))) << "not on top";
}
