// The real program with "live_layout": true against the simulated host: the window resized as a
// streamer resizes it (xdotool windowsize), and its columns and size read from the window system
// and from captures.
#include "display_test.h"
#include "harness.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <set>

using namespace e2e;

namespace {

// The buttons of the window's first rows: in the secondary role's colour (the pointer away), or
// lit by a live state.
std::vector<Rect> buttons(const Image& image) {
    return find_solid_rects(image, {0x444444, 0x00bc8c, 0xf39c12, 0xf25f5c}, 40, 14);
}

// The number of columns: the distinct left edges of the buttons, once two captures agree.
int columns(const Panel& panel, std::set<int>* widths = nullptr) {
    std::set<int> seen, last;
    wait_until(
        [&] {
            const auto image = panel.capture();
            if (!image) {
                return false;
            }
            seen.clear();
            if (widths) {
                widths->clear();
            }
            for (const auto& rect : buttons(*image)) {
                seen.insert(rect.x);
                if (widths) {
                    widths->insert(rect.width);
                }
            }
            const bool same = !seen.empty() && seen == last;
            last = seen;
            return same;
        },
        10s);
    return static_cast<int>(seen.size());
}

} // namespace

class LiveBoardE2E : public DisplayTest {};

// Wider, more columns of equal buttons; narrower, fewer, down to one; a model switch keeps the
// size the streamer gave.
TEST_F(LiveBoardE2E, ColumnsFollowTheWindowAsTheStreamerResizesIt) {
    Simulator simulator(base());
    ASSERT_TRUE(simulator.started()) << "vts-simulator did not start";
    const QString work = subdir(QStringLiteral("work"));
    QFile config(QDir(work).filePath(QStringLiteral("plugin_config.json")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QByteArray::fromStdString(
        Json{{"api_url", simulator.url().toStdString()}, {"live_layout", true}}.dump()));
    config.close();
    Panel panel(work, runtime_);
    panel.start();
    const auto window = panel.wait_for_window(window_timeout);
    ASSERT_TRUE(window.has_value()) << "no window titled Quorvex appeared";
    const auto session = wait_for_panel_session(simulator, 0, exchange_timeout);
    ASSERT_TRUE(session.has_value());
    ASSERT_TRUE(wait_for_settled_session(simulator, *session, exchange_timeout));
    ASSERT_TRUE(run_tool(QStringLiteral("xdotool"),
                         {QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")})
                    .ok());

    std::set<int> widths;
    EXPECT_EQ(columns(panel, &widths), 4) << "the first size is not four columns";
    EXPECT_EQ(widths.size(), 1u) << "buttons of unequal width";

    const auto resize = [&](int width, int height) {
        return run_tool(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), QStringLiteral("--sync"),
                                                    *window, QString::number(width), QString::number(height)})
            .ok();
    };
    int previous = 4;
    for (const int width : {1200, 900, 450, 120}) {
        SCOPED_TRACE("width " + std::to_string(width));
        ASSERT_TRUE(resize(width, 700));
        pause(300ms);
        const int now = columns(panel, &widths);
        EXPECT_EQ(widths.size(), 1u) << "buttons of unequal width";
        if (width > 600) {
            EXPECT_GT(now, 4);
        } else {
            EXPECT_LT(now, previous);
        }
        previous = now;
    }
    EXPECT_EQ(previous, 1) << "the window cannot be made as narrow as one column";
    const auto narrow = window_geometry(*window);
    ASSERT_TRUE(narrow.has_value());
    EXPECT_LT(narrow->width, 300);

    ASSERT_TRUE(resize(700, 600));
    pause(300ms);
    const auto before = window_geometry(*window);
    ASSERT_TRUE(before.has_value());
    ASSERT_TRUE(simulator.command(QStringLiteral("load 0d262b1e23cc47c3ee38ae14e8496f2f")));
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& line : session_lines(simulator.record(), *session)) {
                if (line.direction == "out" && line.type() == "ModelLoadedEvent") {
                    return true;
                }
            }
            return false;
        },
        15s));
    ASSERT_TRUE(wait_for_settled_session(simulator, *session, exchange_timeout));
    pause(500ms);
    const auto after = window_geometry(*window);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->width, before->width) << "the window's width changed with the model";
    EXPECT_EQ(after->height, before->height) << "the window's height changed with the model";
    EXPECT_TRUE(panel.running());
}
