// The window with "keep_in_sync": true as a streamer meets it against the simulated host with
// short limits, read as a screen reader reads it (the status line, the selector, the buttons) and
// judged by the frames the host records: picks refused by the load cooldown and during a load,
// two models of one name, a model added in the host, and folded groups across a restart.
#include "accessibility.h"
#include "display_test.h"
#include "harness.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>

using namespace e2e;

namespace {

const std::string alpha_id = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string twin_id = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string twin_2_id = "cccccccccccccccccccccccccccccccc";

Json model(const char* name, const std::string& id, const Json& hotkeys) {
    return {{"modelName", name},
            {"modelID", id},
            {"vtsModelName", id + ".vtube.json"},
            {"expressions", Json::array()},
            {"animations", Json::array()},
            {"hotkeys", hotkeys}};
}

Json hotkey(const char* name, const char* type, const char* id) {
    return {{"name", name}, {"type", type}, {"file", ""}, {"hotkeyID", id}};
}

// Alpha, loaded, with two groups; and two models called Twin, one hotkey each.
Json scene() {
    return {{"loadedModel", alpha_id},
            {"models",
             {model("Alpha", alpha_id,
                    {hotkey("Background", "ChangeBackground", "bg"), hotkey("Sky", "ChangeBackground", "sky"),
                     hotkey("Snap", "TakeScreenshot", "snap")}),
              model("Twin", twin_id, Json::array({hotkey("Nod", "TakeScreenshot", "nod")})),
              model("Twin", twin_2_id, Json::array({hotkey("Shake", "TakeScreenshot", "shake")}))}}};
}

class SyncWindow : public DisplayTest {
  protected:
    void SetUp() override {
        DisplayTest::SetUp();
        if (panel_under_wine()) {
            GTEST_SKIP() << no_tree_under_wine;
        }
        ASSERT_FALSE(bus_.address().isEmpty()) << "dbus-daemon gave no address";
        work_ = subdir(QStringLiteral("work"));
    }

    void start_host(QStringList options) {
        const QString scene_path = QDir(base()).filePath(QStringLiteral("scene.json"));
        QFile out(scene_path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(scene().dump()));
        out.close();
        options << QStringLiteral("--scene") << scene_path;
        simulator_ = std::make_unique<Simulator>(base(), options);
        ASSERT_TRUE(simulator_->started()) << "vts-simulator did not start";
        QFile config(QDir(work_).filePath(QStringLiteral("plugin_config.json")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QByteArray::fromStdString(
            Json{{"api_url", simulator_->url().toStdString()}, {"keep_in_sync", true}}.dump()));
    }

    // The panel, its opening exchange with the host over and its tree on the bus.
    void start_panel(size_t session_index) {
        panel_ = std::make_unique<Panel>(work_, runtime_, bus_.panel_command());
        panel_->start();
        window_ = panel_->wait_for_window(window_timeout);
        ASSERT_TRUE(window_.has_value()) << "no window titled Quorvex appeared";
        const auto found = wait_for_panel_session(*simulator_, session_index, exchange_timeout);
        ASSERT_TRUE(found.has_value());
        session_ = *found;
        ASSERT_TRUE(wait_for_settled_session(*simulator_, session_, exchange_timeout));
        ASSERT_TRUE(wait_for_status("Connected to VTube Studio"));
    }

    void stop_panel() {
        const auto requested = panel_->request_close();
        ASSERT_TRUE(requested.has_value());
        ASSERT_TRUE(panel_->wait_for_exit_by(*requested + 5000));
        EXPECT_EQ(panel_->exit_code(), 0);
    }

    // The status line is the lowest text of the window; the selector its one combo box.
    std::optional<Accessible> status_line() const {
        std::optional<Accessible> lowest;
        for (const auto& node : bus_.tree(runtime_)) {
            if (node.role == "label" && node.showing && (!lowest || node.y > lowest->y)) {
                lowest = node;
            }
        }
        return lowest;
    }
    std::optional<Accessible> selector() const {
        for (const auto& node : bus_.tree(runtime_)) {
            if (node.role == "combo box") {
                return node;
            }
        }
        return std::nullopt;
    }

    // Waits for the status line to start with `text`; says what it showed last when it does not.
    bool wait_for_status(const std::string& text, std::chrono::milliseconds timeout = 15s) {
        std::string seen;
        const bool shown = wait_until(
            [&] {
                const auto line = status_line();
                seen = line ? line->name : "no status line";
                return seen.rfind(text, 0) == 0;
            },
            timeout);
        EXPECT_TRUE(shown) << "the status line never started with \"" << text << "\"; last: \"" << seen
                           << "\"";
        return shown;
    }
    bool wait_for_selector(const std::string& text, std::chrono::milliseconds timeout = 15s) {
        std::string seen;
        const bool shown = wait_until(
            [&] {
                const auto box = selector();
                seen = box ? box->name : "no selector";
                return seen == text;
            },
            timeout);
        EXPECT_TRUE(shown) << "the selector never showed \"" << text << "\"; last: \"" << seen << "\"";
        return shown;
    }

    bool xdotool(const QStringList& arguments) const {
        return run_tool(QStringLiteral("xdotool"), arguments).ok();
    }
    // A click at a point on the screen, as the tree gives its objects' places.
    bool click_at(int x, int y) const {
        return xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)}) &&
               xdotool({QStringLiteral("click"), QStringLiteral("1")});
    }

    // Opens the selector's list with a click on its arrow and clicks the entry in `row` of `rows`.
    void pick(int row, int rows) {
        const auto box = selector();
        ASSERT_TRUE(box.has_value()) << "no selector in the tree";
        ASSERT_TRUE(click_at(box->x + box->width - 8, box->y + box->height / 2));
        std::optional<Rect> popup;
        ASSERT_TRUE(wait_until([&] { return (popup = find_popup(*panel_, *window_)).has_value(); }, 5s))
            << "the list did not open";
        const int row_height = (popup->height - 2) / rows;
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(popup->x + 40),
                             QString::number(popup->y + 1 + row * row_height + row_height / 2)}));
        pause(150ms);
        ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}));
    }

    // The host's answers of the session of these types, in order: "ModelLoadRequest <id>" for
    // the loads asked, "APIError <id>" and "ModelLoadedEvent <id>".
    std::vector<std::string> loads() const {
        std::vector<std::string> seen;
        for (const auto& line : session_lines(simulator_->record(), session_)) {
            const std::string type = line.type();
            if (line.direction == "in" && type == "ModelLoadRequest") {
                seen.push_back(type + " " + line.data().value("modelID", ""));
            } else if (line.direction == "out" && type == "APIError") {
                seen.push_back(type + " " + std::to_string(line.data().value("errorID", 0)));
            } else if (line.direction == "out" && type == "ModelLoadedEvent") {
                seen.push_back(type + " " + line.data().value("modelID", ""));
            }
        }
        return seen;
    }
    bool wait_for_loads(size_t count) const {
        return wait_until([&] { return loads().size() >= count; }, 15s);
    }

    SessionBus bus_;
    QString work_;
    std::unique_ptr<Simulator> simulator_;
    std::unique_ptr<Panel> panel_;
    std::optional<QString> window_;
    int session_ = 0;
};

} // namespace

// A pick while the first one loads is refused (a load is running) and the window keeps saying
// that the first one loads; a pick right after it loaded is refused by the load cooldown; once
// the cooldown is over, the second of the two models called Twin loads.
TEST_F(SyncWindow, RefusedPicksSayWhyAndBothModelsOfOneNameLoad) {
    ASSERT_NO_FATAL_FAILURE(start_host({QStringLiteral("--load-time"), QStringLiteral("4"),
                                        QStringLiteral("--load-cooldown"), QStringLiteral("7")}));
    ASSERT_NO_FATAL_FAILURE(start_panel(0));
    ASSERT_TRUE(wait_for_selector("Alpha"));

    ASSERT_NO_FATAL_FAILURE(pick(1, 3));
    const qint64 first_pick = now_ms();
    EXPECT_TRUE(wait_for_status("Loading Twin…"));
    EXPECT_TRUE(wait_for_selector("Loading Twin…"));
    ASSERT_NO_FATAL_FAILURE(pick(2, 3));
    EXPECT_TRUE(wait_for_status("Cannot load Twin (2) now: a model is loading already"));
    EXPECT_TRUE(wait_for_selector("Loading Twin…")) << "the first load no longer shows";

    ASSERT_TRUE(wait_for_loads(4));
    EXPECT_TRUE(wait_for_selector("Twin"));
    ASSERT_NO_FATAL_FAILURE(pick(2, 3));
    EXPECT_TRUE(wait_for_status("Cannot load Twin (2) yet:"));
    EXPECT_TRUE(wait_for_selector("Twin")) << "the selector is not back on the model loaded";

    // After the cooldown the same entry loads its own model.
    ASSERT_TRUE(wait_until([&] { return now_ms() - first_pick > 7500; }, 10s));
    ASSERT_NO_FATAL_FAILURE(pick(2, 3));
    ASSERT_TRUE(wait_for_loads(8));
    EXPECT_TRUE(wait_for_selector("Twin (2)"));
    EXPECT_TRUE(wait_for_status("Connected to VTube Studio"));
    EXPECT_EQ(loads(), (std::vector<std::string>{
                           "ModelLoadRequest " + twin_id, "ModelLoadRequest " + twin_2_id, "APIError 154",
                           "ModelLoadedEvent " + twin_id, "ModelLoadRequest " + twin_2_id, "APIError 153",
                           "ModelLoadRequest " + twin_2_id, "ModelLoadedEvent " + twin_2_id}));
    EXPECT_TRUE(wait_until(
        [&] {
            const auto tree = bus_.tree(runtime_);
            return std::any_of(tree.begin(), tree.end(),
                               [](const Accessible& node) { return node.name == "Shake" && node.showing; });
        },
        10s))
        << "the board of the second Twin is not shown";
    stop_panel();
}

// A model added in the host is listed without a load; a group folded stays folded when the
// program starts again.
TEST_F(SyncWindow, AModelAddedIsListedAndAFoldedGroupStaysFoldedAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(start_host({}));
    ASSERT_NO_FATAL_FAILURE(start_panel(0));
    const std::string gamma_id = "dddddddddddddddddddddddddddddddd";
    ASSERT_TRUE(simulator_->command(QStringLiteral("add-model ") +
                                    QString::fromStdString(model("Gamma", gamma_id, Json::array()).dump())));
    // Listed within seconds: at once when the streamer comes back to the window, else at the
    // next periodic ask.
    ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), *window_}));
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& line : session_lines(simulator_->record(), session_)) {
                if (line.direction == "out" && line.type() == "AvailableModelsResponse" &&
                    line.data().value("numberOfModels", 0) == 4) {
                    return true;
                }
            }
            return false;
        },
        15s))
        << "the model list was not asked for again";
    ASSERT_NO_FATAL_FAILURE(pick(3, 4));
    ASSERT_TRUE(wait_for_loads(2));
    EXPECT_EQ(loads().front(), "ModelLoadRequest " + gamma_id) << "the new entry is not the model added";
    EXPECT_TRUE(wait_for_selector("Gamma"));

    // Back to Alpha (the host's own load, which no cooldown refuses), and its first group folded by a click
    // on its heading.
    ASSERT_TRUE(simulator_->command(QStringLiteral("load ") + QString::fromStdString(alpha_id)));
    ASSERT_TRUE(wait_for_selector("Alpha"));
    const auto showing = [&](const std::string& name) {
        for (const auto& node : bus_.tree(runtime_)) {
            if (node.name == name) {
                return node.showing;
            }
        }
        return false;
    };
    ASSERT_TRUE(wait_until([&] { return showing("Sky"); }, 10s));
    std::optional<Accessible> heading;
    for (const auto& node : bus_.tree(runtime_)) {
        if (node.role == "label" && node.name == "ChangeBackground") {
            heading = node;
        }
    }
    ASSERT_TRUE(heading.has_value()) << "no heading ChangeBackground in the tree";
    ASSERT_TRUE(click_at(heading->x + 5, heading->y + heading->height / 2));
    ASSERT_TRUE(wait_until([&] { return !showing("Sky") && showing("Snap"); }, 10s))
        << "the group did not fold";
    ASSERT_TRUE(wait_until(
        [&] {
            const Json file = Json::parse(
                read_file(QDir(work_).filePath(QStringLiteral("plugin_config.json"))), nullptr, false);
            return file.is_object() && file.value("folded_groups", Json()) == Json{"ChangeBackground"};
        },
        5s))
        << "the fold is not kept in the file";

    stop_panel();
    ASSERT_NO_FATAL_FAILURE(start_panel(1));
    ASSERT_TRUE(wait_until([&] { return showing("Snap"); }, 10s));
    EXPECT_FALSE(showing("Sky")) << "the folded group is unfolded after the restart";
    EXPECT_FALSE(showing("Background"));
    stop_panel();
}
