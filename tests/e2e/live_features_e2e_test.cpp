// The live layout's own features in the real program against the simulated host, used as a
// streamer uses them (clicks, a right click, a long press, the arrow keys in the menus) and what
// the host does meanwhile (its control channel): expressions set on and off, counting down, held,
// and one no hotkey turns off; the Live2D items of the scene; triggers that wait in the host's
// queue; the instances heard broadcasting. Judged by the window, as a screen reader reads it and
// from captures, and by the frames the host records.
#include "accessibility.h"
#include "display_test.h"
#include "harness.h"

#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QUdpSocket>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>

using namespace e2e;

namespace {

const std::string quinn_id = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string ribbon = "Ribbon (@denchisoft)";
const std::string cat_ears = "Cat Ears (@artist)";

// Quinn, loaded: an expression that turns itself off after 5 s, one on while its key is held, a
// plain one, and Glow, on, that no hotkey uses; two backgrounds. Two Live2D item files with
// hotkeys (one of the same name in each), a picture, and a ribbon in the scene.
Json scene() {
    const auto hotkey = [](const char* name, const char* type, const char* file, const char* id) {
        return Json{{"name", name}, {"type", type}, {"file", file}, {"hotkeyID", id}};
    };
    Json wink = hotkey("Wink", "ToggleExpression", "Wink.exp3.json", "wink");
    wink["autoDeactivateAfterSeconds"] = 5;
    Json pout = hotkey("Pout", "ToggleExpression", "Pout.exp3.json", "pout");
    pout["deactivateWhenKeyIsLetGo"] = true;
    return {{"loadedModel", quinn_id},
            {"models",
             {{{"modelName", "Quinn"},
               {"modelID", quinn_id},
               {"vtsModelName", "Quinn.vtube.json"},
               {"expressions",
                {{{"file", "Wink.exp3.json"}},
                 {{"file", "Pout.exp3.json"}},
                 {{"file", "Smile.exp3.json"}},
                 {{"file", "Glow.exp3.json"}, {"active", true}}}},
               {"hotkeys",
                {wink, pout, hotkey("Smile", "ToggleExpression", "Smile.exp3.json", "smile"),
                 hotkey("Cozy", "ChangeBackground", "", "cozy"),
                 hotkey("Night", "ChangeBackground", "", "night")}}}}},
            {"itemFiles",
             {{{"fileName", ribbon},
               {"type", "Live2D"},
               {"hotkeys",
                {hotkey("Sparkle", "ToggleExpression", "Sparkle.exp3.json", "ribbon-sparkle"),
                 hotkey("Spin", "TriggerAnimation", "Spin.motion3.json", "ribbon-spin")}}},
              {{"fileName", cat_ears},
               {"type", "Live2D"},
               {"hotkeys",
                Json::array({hotkey("Sparkle", "ToggleExpression", "Twinkle.exp3.json", "cat-sparkle")})}},
              {{"fileName", "heart.png"}, {"type", "PNG"}}}},
            {"items", Json::array({{{"fileName", ribbon}, {"instanceID", "ribbon-1"}, {"order", 2}}})}};
}

// A UDP port that no one listens on now, for the broadcasts of one test.
quint16 free_udp_port() {
    QUdpSocket probe;
    probe.setProxy(QNetworkProxy::NoProxy);
    return probe.bind(QHostAddress::LocalHost, 0) ? probe.localPort() : 0;
}

bool xdotool(const QStringList& arguments) {
    return run_tool(QStringLiteral("xdotool"), arguments).ok();
}

bool key(const char* name) {
    const bool sent = xdotool({QStringLiteral("key"), QString::fromLatin1(name)});
    pause(150ms); // the menu takes one key at a time
    return sent;
}

// What a screen reader is told of an object beyond its name: its description, which Qt gives as
// the tooltip when there is none (a button's tooltip is its name, "<p>Wink</p>").
std::string told(const Accessible& node) {
    const std::string& text = node.description;
    return text.rfind("<p>", 0) == 0 && text.size() >= 7 && text.compare(text.size() - 4, 4, "</p>") == 0
               ? ""
               : text;
}

// Where a node is on the screen: its middle.
QStringList middle_of(const Accessible& node) {
    return {QString::number(node.x + node.width / 2), QString::number(node.y + node.height / 2)};
}

// The outline a capture shows along the top edge of a button (its corners left out): every pixel
// of the edge white (a solid outline), white dashes, or none.
enum class Outline { none, dashed, solid };
Outline outline_at(const Image& image, const Rect& button) {
    int white = 0, runs = 0, pixels = 0;
    bool in_run = false;
    for (int x = button.x + 6; x < button.x + button.width - 6; ++x, ++pixels) {
        const bool is_white = image.pixel(x, button.y + 1) == 0xffffff; // the outline is 2 pixels thick
        white += is_white;
        runs += is_white && !in_run;
        in_run = is_white;
    }
    return white == 0        ? Outline::none
           : white == pixels ? Outline::solid
           : runs >= 3       ? Outline::dashed
                             : Outline::none;
}
const char* outline_name(Outline outline) {
    return outline == Outline::solid ? "solid" : outline == Outline::dashed ? "dashed" : "none";
}

class LiveFeatures : public DisplayTest {
  protected:
    void SetUp() override {
        if (panel_under_wine()) {
            GTEST_SKIP() << no_tree_under_wine;
        }
        DisplayTest::SetUp();
        ASSERT_FALSE(bus_.address().isEmpty()) << "dbus-daemon gave no address";
        work_ = subdir(QStringLiteral("work"));
        config_ = QDir(work_).filePath(QStringLiteral("plugin_config.json"));
    }

    // A simulated host with the scene, recording in `dir`.
    std::unique_ptr<Simulator> host_in(const QString& dir, QStringList options = {}) const {
        const QString scene_path = QDir(base()).filePath(QStringLiteral("scene.json"));
        QFile out(scene_path);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(QByteArray::fromStdString(scene().dump()));
        }
        out.close();
        options << QStringLiteral("--scene") << scene_path;
        return std::make_unique<Simulator>(dir, options);
    }

    void start_host(const QStringList& options = {}) {
        simulator_ = host_in(base(), options);
        ASSERT_TRUE(simulator_->started()) << "vts-simulator did not start";
    }

    // The file, pointed at the host, with the settings given; and the panel, its opening
    // exchange over and its tree on the bus.
    void start_panel(const Json& settings, const std::optional<quint16>& broadcast_port = {}) {
        Json config = {{"api_url", simulator_->url().toStdString()}};
        config.update(settings);
        QFile file(config_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(config.dump(4)));
        file.close();
        QFile::setPermissions(config_, QFile::ReadOwner | QFile::WriteOwner);
        PanelCommand command = bus_.panel_command();
        if (broadcast_port) {
            command.environment.emplace_back(QStringLiteral("QUORVEX_BROADCAST_PORT"),
                                             QString::number(*broadcast_port));
        }
        panel_ = std::make_unique<Panel>(work_, runtime_, command);
        panel_->start();
        window_ = panel_->wait_for_window(window_timeout);
        ASSERT_TRUE(window_.has_value()) << "no window titled Quorvex appeared";
        const auto session = wait_for_panel_session(*simulator_, sessions_, exchange_timeout);
        ASSERT_TRUE(session.has_value()) << "the panel never spoke to the host";
        session_ = *session;
        ++sessions_;
        ASSERT_TRUE(wait_for_settled_session(*simulator_, session_, exchange_timeout));
        // Room for every group, and the pointer away from the buttons (a hover lightens one).
        ASSERT_TRUE(xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), *window_,
                             QStringLiteral("640"), QStringLiteral("820")}));
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}));
        // The window's own object on the bus: where the tree's places are counted from in a
        // capture of the window.
        ASSERT_TRUE(wait_until(
            [&] {
                for (const auto& node : shown()) {
                    if (node.name.rfind("Quorvex", 0) == 0 && node.width == 640 && node.height == 820) {
                        window_node_ = node;
                        return find("Model: Quinn").has_value();
                    }
                }
                return false;
            },
            15s))
            << "the window is not on the accessibility bus";
    }

    void stop_panel() {
        const auto requested = panel_->request_close();
        ASSERT_TRUE(requested.has_value());
        ASSERT_TRUE(panel_->wait_for_exit_by(*requested + 5000));
        panel_.reset();
    }

    // The host's user places an item in the scene.
    bool place(const std::string& file, const char* instance, int order) const {
        const Json item = {{"fileName", file}, {"instanceID", instance}, {"order", order}};
        return simulator_->command(QStringLiteral("load-item ") + QString::fromStdString(item.dump()));
    }

    // The objects shown now, as a screen reader has them.
    std::vector<Accessible> shown() const {
        std::vector<Accessible> nodes;
        for (auto& node : bus_.tree(runtime_)) {
            if (node.showing) {
                nodes.push_back(std::move(node));
            }
        }
        return nodes;
    }
    // The first object shown with that name that `also` accepts.
    std::optional<Accessible> find(
        const std::string& name,
        const std::function<bool(const Accessible&)>& also = [](const Accessible&) { return true; }) const {
        for (const auto& node : shown()) {
            if (node.name == name && also(node)) {
                return node;
            }
        }
        return std::nullopt;
    }
    // Waits for the object named `name` to satisfy `state`; says what it was last when it does not.
    std::optional<Accessible> wait_for(const std::string& name,
                                       const std::function<bool(const Accessible&)>& state,
                                       const std::string& what,
                                       std::chrono::milliseconds timeout = 15s) const {
        std::optional<Accessible> node;
        const bool seen = wait_until([&] { return (node = find(name)) && state(*node); }, timeout);
        EXPECT_TRUE(seen) << name << " never showed " << what << "; last: "
                          << (node ? "\"" + told(*node) + "\"" + (node->checked ? ", checked" : "")
                                   : std::string("not shown"));
        return seen ? node : std::nullopt;
    }
    std::optional<Accessible> wait_for_shown(const std::string& name) const {
        return wait_for(
            name, [](const Accessible&) { return true; }, "up");
    }
    bool wait_until_gone(const std::string& name, std::chrono::milliseconds timeout = 15s) const {
        return wait_until([&] { return !find(name).has_value(); }, timeout);
    }

    bool click(const Accessible& node, const char* button = "1") const {
        return xdotool(QStringList{QStringLiteral("mousemove")} + middle_of(node)) &&
               xdotool({QStringLiteral("click"), QString::fromLatin1(button)});
    }
    // True once a menu of the window shows; the pointer then goes away from it, so that only the
    // arrow keys choose its entries.
    bool wait_for_menu() const {
        return wait_until([&] { return find_popup(*panel_, *window_).has_value(); }, 10s) &&
               xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")});
    }

    // The frames of the panel's session, of one type, sent by the panel ("in") or by the host.
    std::vector<Json> frames(const char* direction, const std::string& type) const {
        std::vector<Json> found;
        for (const auto& line : session_lines(simulator_->record(), session_)) {
            if (line.direction == direction && line.type() == type) {
                found.push_back(line.frame);
            }
        }
        return found;
    }
    std::vector<Json> requests(const std::string& type) const { return frames("in", type); }
    // The ExpressionActivationRequests: "<file> on" or "<file> off".
    std::vector<std::string> activations() const {
        std::vector<std::string> seen;
        for (const auto& frame : requests("ExpressionActivationRequest")) {
            seen.push_back(frame["data"].value("expressionFile", "") +
                           (frame["data"].value("active", false) ? " on" : " off"));
        }
        return seen;
    }
    // The last expression state the host sent of one file.
    Json expression_state(const std::string& file) const {
        const auto states = frames("out", "ExpressionStateResponse");
        for (auto state = states.rbegin(); state != states.rend(); ++state) {
            for (const auto& expression : (*state)["data"].value("expressions", Json::array())) {
                if (expression.value("file", "") == file) {
                    return expression;
                }
            }
        }
        return nullptr;
    }
    size_t triggers_of(const std::string& hotkey_id) const {
        const auto all = requests("HotkeyTriggerRequest");
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const Json& frame) {
            return frame["data"].value("hotkeyID", "") == hotkey_id;
        }));
    }
    // The times of the host's HotkeyTriggeredEvents of a hotkey.
    std::vector<qint64> runs_of(const std::string& hotkey_id) const {
        std::vector<qint64> times;
        for (const auto& line : session_lines(simulator_->record(), session_)) {
            if (line.direction == "out" && line.type() == "HotkeyTriggeredEvent" &&
                line.data().value("hotkeyID", "") == hotkey_id) {
                times.push_back(line.time);
            }
        }
        return times;
    }

    // Whether the panel has a UDP socket on the port, as `ss` lists the sockets of this machine.
    bool panel_listens_on(quint16 port) const {
        const auto sockets = run_tool(QStringLiteral("ss"), {QStringLiteral("-uanp")});
        EXPECT_TRUE(sockets.ok()) << "ss failed: " << sockets.err.toStdString();
        for (const auto& row : QString::fromUtf8(sockets.out).split(QLatin1Char('\n'))) {
            if (row.contains(QStringLiteral(":%1 ").arg(port)) &&
                row.contains(QStringLiteral("pid=%1,").arg(panel_->pid()))) {
                return true;
            }
        }
        return false;
    }

    // An object's rectangle in a capture of the window.
    Rect in_capture(const Accessible& node) const {
        return {node.x - window_node_.x, node.y - window_node_.y, node.width, node.height};
    }

    SessionBus bus_;
    QString work_;
    QString config_;
    std::unique_ptr<Simulator> simulator_;
    std::unique_ptr<Panel> panel_;
    std::optional<QString> window_;
    Accessible window_node_;
    int session_ = 0;
    size_t sessions_ = 0;
};

} // namespace

// "Turn on" and "Turn off" from an expression's menu, by a right click and by a long press (which
// fires nothing), set the expression whatever it is; the line of the expression that is on and
// that no hotkey turns off turns it off, and goes.
TEST_F(LiveFeatures, AnExpressionIsSetOnAndOffFromItsMenuAndTheOneNoHotkeyTurnsOffFromItsLine) {
    ASSERT_NO_FATAL_FAILURE(start_host());
    ASSERT_NO_FATAL_FAILURE(start_panel({{"live_layout", true}, {"keep_in_sync", true}}));
    ASSERT_TRUE(find("On, and no hotkey turns it off:").has_value()) << "no line for Glow";
    const auto smile = wait_for_shown("Smile");
    ASSERT_TRUE(smile.has_value());

    // A right click, then the first entry.
    ASSERT_TRUE(click(*smile, "3"));
    ASSERT_TRUE(wait_for_menu()) << "a right click opened no menu";
    ASSERT_TRUE(key("Down") && key("Return"));
    ASSERT_TRUE(wait_until([&] { return activations().size() == 1; }, 10s));
    EXPECT_EQ(activations(), std::vector<std::string>{"Smile.exp3.json on"});
    EXPECT_TRUE(wait_for(
                    "Smile",
                    [](const Accessible& node) { return node.checked && told(node) == "Expression on"; },
                    "as on")
                    .has_value());

    // A long press, then the second entry; the press fires no hotkey.
    ASSERT_TRUE(xdotool(QStringList{QStringLiteral("mousemove")} + middle_of(*smile)));
    ASSERT_TRUE(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    const bool opened = wait_until([&] { return find_popup(*panel_, *window_).has_value(); }, 10s);
    ASSERT_TRUE(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}));
    ASSERT_TRUE(opened) << "a long press opened no menu";
    ASSERT_TRUE(key("Down") && key("Down") && key("Return"));
    ASSERT_TRUE(wait_until([&] { return activations().size() == 2; }, 10s));
    EXPECT_EQ(activations().back(), "Smile.exp3.json off");
    EXPECT_TRUE(wait_for(
                    "Smile", [](const Accessible& node) { return !node.checked; }, "as off")
                    .has_value());
    EXPECT_EQ(triggers_of("smile"), 0u) << "the long press triggered the hotkey";
    EXPECT_EQ(expression_state("Smile.exp3.json").value("active", true), false);
    EXPECT_EQ(requests("ExpressionActivationRequest").size(),
              frames("out", "ExpressionActivationResponse").size())
        << "the host refused a switch";

    // Glow's line.
    const auto off = find("Turn off Glow");
    ASSERT_TRUE(off.has_value()) << "the line has no Turn off";
    ASSERT_TRUE(click(*off));
    ASSERT_TRUE(wait_until([&] { return activations().size() == 3; }, 10s));
    EXPECT_EQ(activations().back(), "Glow.exp3.json off");
    EXPECT_TRUE(wait_until_gone("On, and no hotkey turns it off:")) << "the line stayed";
    EXPECT_FALSE(find("Turn off Glow").has_value());
    EXPECT_EQ(expression_state("Glow.exp3.json").value("active", true), false);
    stop_panel();
}

// An expression that turns itself off shows the seconds left, counting down, and goes grey when
// they are over; one on while its key is held says so until the key is let go.
TEST_F(LiveFeatures, TheSecondsLeftCountDownOnTheButtonAndAHeldExpressionSaysSo) {
    ASSERT_NO_FATAL_FAILURE(start_host());
    ASSERT_NO_FATAL_FAILURE(start_panel({{"live_layout", true}, {"keep_in_sync", true}}));
    const auto wink = wait_for_shown("Wink");
    ASSERT_TRUE(wink.has_value());
    ASSERT_TRUE(click(*wink));
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}));
    const qint64 clicked = now_ms();

    // Every second told, from 5 down, while the button is green; grey at the end.
    std::set<int> seconds_told;
    bool green = false;
    std::optional<Accessible> last;
    const auto colour = [&](const Accessible& node) {
        const auto image = panel_->capture();
        const Rect at = in_capture(node);
        return image ? image->pixel(at.x + 4, at.y + at.height / 2) : 0u;
    };
    const bool ended = wait_until(
        [&] {
            last = find("Wink");
            if (!last) {
                return false;
            }
            int seconds = 0;
            if (std::sscanf(told(*last).c_str(), "Expression on, %d s left", &seconds) == 1) {
                seconds_told.insert(seconds);
                green = green || colour(*last) == 0x00bc8c;
                return false;
            }
            return !seconds_told.empty() && !last->checked;
        },
        15s);
    ASSERT_TRUE(ended) << "the countdown did not end; last: " << (last ? told(*last) : "not shown");
    EXPECT_GE(now_ms() - clicked, 4000) << "it ended before its time";
    EXPECT_TRUE(seconds_told.count(5) || seconds_told.count(4)) << "the first seconds were not told";
    EXPECT_GE(seconds_told.size(), 3u) << "the seconds did not count down";
    EXPECT_LE(*seconds_told.rbegin(), 5);
    EXPECT_TRUE(green) << "no capture showed the button green while it counted";
    EXPECT_EQ(told(*last), "");
    EXPECT_EQ(colour(*last), 0x444444u) << "the button is not grey";
    // The host was asked again once the time was over, and says it is off.
    EXPECT_TRUE(
        wait_until([&] { return expression_state("Wink.exp3.json").value("active", true) == false; }, 10s))
        << expression_state("Wink.exp3.json").dump();
    EXPECT_EQ(triggers_of("wink"), 1u);

    // The streamer holds Pout's key, and lets go: no event tells it, the states asked for while
    // it is held do.
    ASSERT_TRUE(simulator_->command(QStringLiteral("trigger Pout")));
    EXPECT_TRUE(wait_for(
                    "Pout",
                    [](const Accessible& node) {
                        return node.checked && told(node) == "Expression on, while its key is held";
                    },
                    "as held")
                    .has_value());
    EXPECT_EQ(expression_state("Pout.exp3.json").value("deactivateWhenKeyIsLetGo", false), true);
    const size_t asked = requests("ExpressionStateRequest").size();
    ASSERT_TRUE(simulator_->command(QStringLiteral("let-go Pout")));
    EXPECT_TRUE(
        wait_for(
            "Pout", [](const Accessible& node) { return !node.checked && told(node).empty(); }, "as off", 5s)
            .has_value());
    EXPECT_EQ(expression_state("Pout.exp3.json").value("active", true), false);
    // Then, nothing held or counting, the host is asked no more.
    ASSERT_TRUE(wait_for_settled_session(*simulator_, session_, exchange_timeout));
    const size_t settled = requests("ExpressionStateRequest").size();
    EXPECT_LE(settled, asked + 4);
    pause(2500ms);
    EXPECT_EQ(requests("ExpressionStateRequest").size(), settled) << "the state is still asked for";
    stop_panel();
}

// The Live2D items in the scene with hotkeys get a group each under the model's, named by the
// item; a button triggers its hotkey in its own item; an item placed or taken away while the
// panel is connected brings or takes its group.
TEST_F(LiveFeatures, TheLive2DItemsInTheSceneHaveGroupsThatTriggerInTheirItemAndFollowTheScene) {
    ASSERT_NO_FATAL_FAILURE(start_host());
    ASSERT_NO_FATAL_FAILURE(start_panel({{"live_layout", true}, {"keep_in_sync", true}}));
    const std::string ribbon_group = "Item: " + ribbon;
    const std::string cat_group = "Item: " + cat_ears;
    const auto first = wait_for_shown(ribbon_group);
    ASSERT_TRUE(first.has_value()) << "the item in the scene at the start has no group";
    const auto backgrounds = find("Backgrounds");
    ASSERT_TRUE(backgrounds.has_value());
    EXPECT_GT(first->y, backgrounds->y) << "the item's group is not under the model's";
    EXPECT_FALSE(find(cat_group).has_value());

    ASSERT_TRUE(place(cat_ears, "cat-1", 5));
    ASSERT_TRUE(place("heart.png", "heart-1", 6));
    const auto cat = wait_for_shown(cat_group);
    ASSERT_TRUE(cat.has_value()) << "the item placed got no group";
    EXPECT_GT(cat->y, first->y);
    EXPECT_FALSE(find("Item: heart.png").has_value()) << "a picture, which has no hotkeys, got a group";
    const auto added = frames("out", "ItemEvent");
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0]["data"].value("itemEventType", ""), "Added");

    // The cat's Sparkle, whose name the ribbon has too.
    const auto cat_sparkle = find(
        "Sparkle", [&](const Accessible& node) { return node.description == "In the item " + cat_ears; });
    ASSERT_TRUE(cat_sparkle.has_value());
    ASSERT_TRUE(click(*cat_sparkle));
    ASSERT_TRUE(wait_until([&] { return !requests("HotkeyTriggerRequest").empty(); }, 10s));
    const Json trigger = requests("HotkeyTriggerRequest").back()["data"];
    EXPECT_EQ(trigger.value("hotkeyID", ""), "cat-sparkle");
    EXPECT_EQ(trigger.value("itemInstanceID", ""), "cat-1");
    ASSERT_TRUE(wait_until([&] { return !frames("out", "HotkeyTriggeredEvent").empty(); }, 10s));
    const Json ran = frames("out", "HotkeyTriggeredEvent").back()["data"];
    EXPECT_EQ(ran.value("isLive2DItem", false), true);
    EXPECT_EQ(ran.value("modelID", ""), "cat-1") << "it ran elsewhere";

    const auto spin =
        find("Spin", [&](const Accessible& node) { return node.description == "In the item " + ribbon; });
    ASSERT_TRUE(spin.has_value());
    ASSERT_TRUE(click(*spin));
    ASSERT_TRUE(wait_until([&] { return requests("HotkeyTriggerRequest").size() == 2; }, 10s));
    EXPECT_EQ(requests("HotkeyTriggerRequest").back()["data"].value("itemInstanceID", ""), "ribbon-1");

    ASSERT_TRUE(simulator_->command(QStringLiteral("unload-item cat-1")));
    EXPECT_TRUE(wait_until_gone(cat_group)) << "the item taken away kept its group";
    EXPECT_TRUE(find(ribbon_group).has_value()) << "the other item's group went too";
    EXPECT_EQ(frames("out", "ItemEvent").back()["data"].value("itemEventType", ""), "Removed");
    stop_panel();
}

// A click that the host took while another hotkey had just run waits in its queue: its button
// shows a dashed outline until the hotkey runs, then a solid one for a moment. A load of the
// model, the same one again, drops the queue: the mark goes, and the hotkey never runs.
TEST_F(LiveFeatures, ATriggerWaitingInTheQueueShowsItUntilItRanAndALoadDropsIt) {
    ASSERT_NO_FATAL_FAILURE(start_host({QStringLiteral("--hotkey-interval"), QStringLiteral("5")}));
    ASSERT_NO_FATAL_FAILURE(start_panel({{"live_layout", true}, {"keep_in_sync", true}}));
    const auto cozy = wait_for_shown("Cozy");
    const auto night = find("Night");
    const auto search = find("Search hotkeys");
    ASSERT_TRUE(cozy && night && search);
    Rect at = in_capture(*night);
    const auto night_outline = [&] {
        const auto image = panel_->capture();
        return image ? outline_at(*image, at) : Outline::none;
    };
    ASSERT_EQ(night_outline(), Outline::none) << "a mark before any click";

    // Cozy runs at once, Night waits its turn. The focus goes to the search field, so that no
    // focus ring is taken for an outline.
    ASSERT_TRUE(click(*cozy) && click(*night) && click(*search));
    ASSERT_TRUE(wait_until(
        [&] { return !frames("out", "HotkeyTriggerResponse").empty() && triggers_of("night") == 1; }, 10s));
    EXPECT_TRUE(wait_for(
                    "Night",
                    [](const Accessible& node) { return told(node) == "Waits in VTube Studio's queue"; },
                    "as waiting")
                    .has_value());
    std::vector<Outline> seen;
    wait_until(
        [&] {
            const Outline now = night_outline();
            if (seen.empty() || seen.back() != now) {
                seen.push_back(now);
            }
            return !runs_of("night").empty() && now == Outline::none;
        },
        15s);
    std::vector<std::string> names;
    for (const Outline outline : seen) {
        names.push_back(outline_name(outline));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"dashed", "solid", "none"}));
    ASSERT_EQ(runs_of("night").size(), 1u);
    ASSERT_EQ(runs_of("cozy").size(), 1u);
    EXPECT_GE(runs_of("night")[0] - runs_of("cozy")[0], 4500) << "Night did not wait";

    // Night again, within the interval: it waits; then the model is loaded again.
    const auto again = find("Night");
    ASSERT_TRUE(again.has_value());
    at = in_capture(*again);
    ASSERT_TRUE(click(*again) && click(*search));
    EXPECT_TRUE(wait_for(
                    "Night",
                    [](const Accessible& node) { return told(node) == "Waits in VTube Studio's queue"; },
                    "as waiting again")
                    .has_value());
    EXPECT_EQ(night_outline(), Outline::dashed);
    ASSERT_TRUE(simulator_->command(QStringLiteral("load ") + QString::fromStdString(quinn_id)));
    ASSERT_TRUE(wait_until([&] { return !frames("out", "ModelLoadedEvent").empty(); }, 10s));
    const qint64 loaded = now_ms();
    EXPECT_TRUE(wait_for(
                    "Night", [](const Accessible& node) { return told(node).empty(); }, "without its mark")
                    .has_value());
    // Past the time it would have run: it did not, and the board built anew (Glow went off with
    // the load, and its line with it) did not bring the mark back.
    ASSERT_TRUE(wait_for_settled_session(*simulator_, session_, exchange_timeout));
    ASSERT_TRUE(wait_until([&] { return now_ms() - loaded > 6000; }, 10s));
    EXPECT_EQ(runs_of("night").size(), 1u) << "the dropped trigger ran";
    EXPECT_FALSE(find("On, and no hotkey turns it off:").has_value());
    const auto after = find("Night");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(told(*after), "");
    at = in_capture(*after);
    EXPECT_EQ(night_outline(), Outline::none);
    stop_panel();
}

// Two instances broadcast on a port of the test's own: the menu lists them by window title and
// port, a pick with the arrow keys makes one the endpoint in the file and connects there at once
// (the first host never dropped the connection: the panel closed it), and a pick of the first again
// connects back with the token it granted, asking for none.
TEST_F(LiveFeatures, TheInstancesHeardAreListedAndAPickConnectsThereAtOnce) {
    const quint16 port = free_udp_port();
    ASSERT_NE(port, 0);
    const QStringList broadcast{QStringLiteral("--broadcast-port"), QString::number(port)};
    const std::string first_id = "11111111111111111111111111111111";
    const std::string second_id = "22222222222222222222222222222222";
    ASSERT_NO_FATAL_FAILURE(start_host(
        broadcast + QStringList{QStringLiteral("--window-title"), QStringLiteral("VTube Studio"),
                                QStringLiteral("--instance-id"), QString::fromStdString(first_id)}));
    const auto second = host_in(
        subdir(QStringLiteral("second")),
        broadcast + QStringList{QStringLiteral("--window-title"), QStringLiteral("VTube Studio Window 2"),
                                QStringLiteral("--instance-id"), QString::fromStdString(second_id)});
    ASSERT_TRUE(second->started());
    ASSERT_NO_FATAL_FAILURE(start_panel({{"live_layout", true}, {"keep_in_sync", true}}, port));
    const std::string first_url = simulator_->url().toStdString();
    const std::string second_url = second->url().toStdString();
    const auto stored = [&] { return Json::parse(read_file(config_).toStdString(), nullptr, false); };
    const std::string token = stored().value("authenticationToken", "");
    ASSERT_FALSE(token.empty());
    const auto lines_before = simulator_->record().size();

    // The menu by a right click; its last entry, the instances; one of them by the arrow keys (the
    // first listed is "VTube Studio", then "VTube Studio Window 2"), once both are heard.
    const auto model_label = find("Model: Quinn");
    ASSERT_TRUE(model_label.has_value());
    EXPECT_TRUE(panel_listens_on(port)) << "the panel does not listen for broadcasts";
    const auto pick = [&](const std::vector<const char*>& keys, const std::string& url) {
        return wait_until(
            [&] {
                if (!click(*model_label, "3") || !wait_for_menu()) {
                    return false;
                }
                for (const char* name : keys) {
                    key(name);
                }
                if (wait_until([&] { return stored().value("api_url", "") == url; }, 1s)) {
                    return true;
                }
                key("Escape"); // a menu still open, while only one instance is heard
                key("Escape");
                return false;
            },
            20s);
    };
    ASSERT_TRUE(pick({"Up", "Right", "Down", "Return"}, second_url))
        << "the second instance was never picked; the file says " << stored().dump();

    // The panel connects to the second at once, and closes the first connection itself.
    const auto moved = wait_for_panel_session(*second, 0, exchange_timeout);
    ASSERT_TRUE(moved.has_value()) << "the pick did not connect to the instance picked";
    ASSERT_TRUE(wait_for_settled_session(*second, *moved, exchange_timeout));
    const auto closed = wait_for_disconnection(*simulator_, session_, exchange_timeout);
    ASSERT_TRUE(closed.has_value()) << "the first connection is still open";
    EXPECT_TRUE(closed->close_frame) << "the panel did not close the first connection with a close frame";
    EXPECT_TRUE(
        wait_until([&] { return find("Connected to VTube Studio at " + second_url).has_value(); }, 15s))
        << "the status line does not name the instance picked";
    // Each instance's token is kept for it: the first's, which its connection took; the second's.
    const Json tokens = stored().value("instance_tokens", Json::object());
    EXPECT_EQ(tokens.value(first_id, ""), token) << stored().dump();
    EXPECT_FALSE(tokens.value(second_id, "").empty()) << stored().dump();
    EXPECT_NE(tokens.value(second_id, ""), token);
    EXPECT_EQ(stored().value("live_layout", false), true);

    // Picked back, the first is connected to with its own token: nobody is asked for one.
    ASSERT_TRUE(pick({"Up", "Right", "Return"}, first_url)) << "the first was never picked again";
    const auto back = wait_for_panel_session(*simulator_, 1, exchange_timeout);
    ASSERT_TRUE(back.has_value()) << "the pick did not connect to the first again";
    ASSERT_TRUE(wait_for_settled_session(*simulator_, *back, exchange_timeout));
    size_t asked = 0;
    std::vector<std::string> sent;
    for (const auto& line : session_lines(simulator_->record(), *back)) {
        asked += line.direction == "in" && line.type() == "AuthenticationTokenRequest";
        if (line.direction == "in" && line.type() == "AuthenticationRequest") {
            sent.push_back(line.data().value("authenticationToken", ""));
        }
    }
    EXPECT_EQ(asked, 0u);
    EXPECT_EQ(sent, std::vector<std::string>{token});
    // The first host saw no other connection between.
    size_t connected = 0;
    const auto lines = simulator_->record();
    for (size_t i = lines_before; i < lines.size(); ++i) {
        connected += lines[i].direction == "event" && lines[i].event == "connected";
    }
    EXPECT_EQ(connected, 1u);
    stop_panel();
}

// With the live layout off none of it is asked for or shown, whatever the host does: no item
// list, no item event, no expression set, no countdown, no line, and no port listened on.
TEST_F(LiveFeatures, WithTheLiveLayoutOffNoneOfItIsAskedForOrShown) {
    const quint16 port = free_udp_port();
    ASSERT_NE(port, 0);
    ASSERT_NO_FATAL_FAILURE(start_host({QStringLiteral("--broadcast-port"), QString::number(port)}));
    for (const Json& settings : {Json::object(), Json{{"keep_in_sync", true}}}) {
        SCOPED_TRACE(settings.dump());
        ASSERT_NO_FATAL_FAILURE(start_panel(settings, port));
        const auto wink = wait_for_shown("Wink");
        ASSERT_TRUE(wink.has_value());
        ASSERT_TRUE(click(*wink));
        const qint64 clicked = now_ms();
        ASSERT_TRUE(click(*wink, "3"));
        key("Escape");
        ASSERT_TRUE(place(cat_ears, "cat-1", 5));
        ASSERT_TRUE(simulator_->command(QStringLiteral("trigger Pout")));
        ASSERT_TRUE(wait_until(
            [&] { return !frames("out", "HotkeyTriggeredEvent").empty() && triggers_of("wink") == 1; }, 10s));
        ASSERT_TRUE(wait_for_settled_session(*simulator_, session_, exchange_timeout));

        // The host told of Wink's seconds left, which the board does not show.
        EXPECT_EQ(expression_state("Wink.exp3.json").value("autoDeactivateAfterSeconds", false), true);
        EXPECT_EQ(expression_state("Pout.exp3.json").value("deactivateWhenKeyIsLetGo", false), true);
        for (const auto& node : shown()) {
            EXPECT_EQ(node.name.rfind("Item: ", 0), std::string::npos) << node.name;
            EXPECT_NE(node.name, "On, and no hotkey turns it off:");
            EXPECT_NE(node.name, "Search hotkeys");
            EXPECT_EQ(told(node).find(" left"), std::string::npos) << node.name << ": " << told(node);
            EXPECT_EQ(told(node).find("held"), std::string::npos) << node.name << ": " << told(node);
        }
        for (const auto& line : session_lines(simulator_->record(), session_)) {
            const std::string type = line.type();
            EXPECT_NE(type, "ItemListRequest");
            EXPECT_NE(type, "ItemEvent");
            EXPECT_NE(type, "ExpressionActivationRequest");
            EXPECT_FALSE(line.data().contains("live2DItemFileName")) << line.frame.dump();
            EXPECT_FALSE(line.data().contains("itemInstanceID")) << line.frame.dump();
            if (line.direction == "in" && type == "EventSubscriptionRequest") {
                EXPECT_NE(line.data().value("eventName", ""), "ItemEvent");
            }
        }
        EXPECT_FALSE(panel_listens_on(port)) << "the panel listens for broadcasts";
        // The scene as it was, for the next panel: the item gone, the expressions off.
        ASSERT_TRUE(simulator_->command(QStringLiteral("unload-item cat-1")));
        ASSERT_TRUE(simulator_->command(QStringLiteral("let-go Pout")));
        ASSERT_TRUE(wait_until([&] { return now_ms() - clicked > 5500; }, 10s)); // Wink's 5 s
        stop_panel();
    }
}
