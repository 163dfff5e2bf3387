// The live board's countdown of the seconds left to expressions that turn themselves off.
//
//   BM_Countdown/N  the panel with the live layout, offscreen, connected to a loopback host, whose
//                   model has ten expression hotkeys of which N are on and turn themselves off in
//                   an hour (autoDeactivateAfterSeconds, secondsRemaining); their buttons count
//                   the seconds down. The CPU time of the process (std::clock, which MSVC's C
//                   library counts as wall time) over 5 s of the event loop, in percent of one
//                   core (cpu_percent), and the captions of the counting buttons that changed a
//                   second (captions_a_second). N = 0 is the panel left alone.
//   BM_ManyExpressions  the same panel on a model of 2,500 expression hotkeys, with 5,000
//                   expressions on: 2,500 used by the hotkeys and counting down, 2,500 that no
//                   hotkey uses (the line that offers to turn them off). On a board built with
//                   none of them on, twenty states sent at once, each with one expression of a
//                   hotkey off (another in each): the seconds until the last one shows
//                   (seconds_for_20_states), the longest gap of a 10 ms timer meanwhile
//                   (longest_gap_ms), and the growth of resident memory over them
//                   (rss_growth_mib; Linux only, 0 elsewhere).
// Runs offscreen. The countdown's own cost, the difference, is printed at the end.
#include "keeping_reporter.h"
#include "panel.h"
#include "qt_messages.h"
#include "test_host.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <map>

namespace {

constexpr int EXPRESSIONS = 10;
constexpr int MEASURED_MS = 5000;

test_support::TestHost* host = nullptr;

std::string name_of(int i) {
    return "Expression " + std::to_string(i);
}

// The first `counting` expressions on, turning themselves off in an hour; the others off.
nlohmann::ordered_json expressions(int counting) {
    auto list = nlohmann::ordered_json::array();
    for (int i = 0; i < EXPRESSIONS; ++i) {
        list.push_back({{"name", name_of(i)},
                        {"file", name_of(i) + ".exp3.json"},
                        {"active", i < counting},
                        {"deactivateWhenKeyIsLetGo", false},
                        {"autoDeactivateAfterSeconds", i < counting},
                        {"secondsRemaining", i < counting ? 3600 : 0},
                        {"usedInHotkeys", {{{"name", name_of(i)}, {"id", "e" + std::to_string(i)}}}}});
    }
    return list;
}

int buttons_counting() {
    int n = 0;
    for (int i = 0; i < EXPRESSIONS; ++i) {
        const auto entry = control_panel::find_button(name_of(i));
        n += entry && entry->widget && entry->widget->text().endsWith(QStringLiteral(" s"));
    }
    return n;
}

void run_events_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_Countdown(benchmark::State& state) {
    const int counting = static_cast<int>(state.range(0));
    // A hotkey that ran makes the panel ask for the expression state again.
    host->scene.expressions = expressions(counting);
    host->send("HotkeyTriggeredEvent", {{"hotkeyID", "e0"}});
    QElapsedTimer waited;
    waited.start();
    while (buttons_counting() != counting && waited.elapsed() < 10000) {
        run_events_for(10);
    }
    if (buttons_counting() != counting) {
        state.SkipWithError("the buttons did not count down");
        return;
    }
    run_events_for(1000); // the mark of the hotkey that ran goes, and the repaints after it

    long long captions = 0;
    for (auto _ : state) {
        // The captions as they change: the text of each counting button, sampled every 50 ms
        // (10 a second when each counts a second down once).
        std::map<int, QString> shown;
        QTimer sampler;
        sampler.setInterval(50);
        sampler.start();
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            for (int i = 0; i < counting; ++i) {
                const QString text = control_panel::find_button(name_of(i))->widget->text();
                if (shown[i] != text) {
                    captions += !shown[i].isEmpty();
                    shown[i] = text;
                }
            }
        });
        const std::clock_t cpu_start = std::clock();
        QElapsedTimer wall;
        wall.start();
        run_events_for(MEASURED_MS);
        const double cpu_s = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        state.counters["cpu_percent"] = 100.0 * cpu_s / (static_cast<double>(wall.elapsed()) / 1000.0);
    }
    state.counters["captions_a_second"] = static_cast<double>(captions) / (MEASURED_MS / 1000.0);
}

BENCHMARK(BM_Countdown)->Arg(0)->Arg(EXPRESSIONS)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr int MANY = 5000;
constexpr int HOTKEYED = MANY / 2;
constexpr int STATES = 20;

std::string many_name(int i) {
    return "X " + std::to_string(i);
}

// State `off` of the many: every expression on but that one (none for -1); those of a hotkey count
// down from an hour, less a second a state.
std::string many_state(int off) {
    auto list = nlohmann::ordered_json::array();
    for (int i = 0; i < MANY; ++i) {
        auto used = nlohmann::ordered_json::array();
        if (i < HOTKEYED) {
            used.push_back({{"name", many_name(i)}, {"id", "x" + std::to_string(i)}});
        }
        list.push_back({{"name", many_name(i)},
                        {"file", many_name(i) + ".exp3.json"},
                        {"active", i != off},
                        {"deactivateWhenKeyIsLetGo", false},
                        {"autoDeactivateAfterSeconds", i < HOTKEYED},
                        {"secondsRemaining", i < HOTKEYED ? 3600 - off : 0},
                        {"usedInHotkeys", used}});
    }
    return nlohmann::ordered_json{{"apiName", "VTubeStudioPublicAPI"},
                                  {"apiVersion", "1.0"},
                                  {"requestID", "RequestToken"},
                                  {"messageType", "ExpressionStateResponse"},
                                  {"data", {{"modelLoaded", true}, {"expressions", list}}}}
        .dump();
}

const char* many_role(int i) {
    const auto entry = control_panel::find_button(many_name(i));
    return entry && entry->widget ? control_panel::role_of(entry->widget) : "";
}

// Resident memory in KiB, from /proc/self/status, which Linux has; 0 elsewhere.
double resident_mib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = status.readAll();
    const qsizetype at = text.indexOf("VmRSS:");
    return at < 0
               ? 0
               : text.mid(at + 6, text.indexOf('\n', at) - at - 6).trimmed().split(' ')[0].toDouble() / 1024;
}

// The model of the many, in the host's list from the start: the panel has its hotkeys.
void add_many_model(test_support::Scene& scene) {
    scene.models.push_back({"Many", "m2"});
    for (int i = 0; i < HOTKEYED; ++i) {
        scene.hotkeys["m2"].push_back(test_support::hotkey(
            many_name(i), "ToggleExpression", many_name(i) + ".exp3.json", "x" + std::to_string(i)));
    }
}

void BM_ManyExpressions(benchmark::State& state) {
    // The board first, with none of them on: the states turn them on.
    auto none_on = nlohmann::ordered_json::parse(many_state(-1))["data"]["expressions"];
    for (auto& expression : none_on) {
        expression["active"] = false;
    }
    host->scene.expressions = none_on;
    host->scene.current_model_id = "m2";
    host->send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelName", "Many"}, {"modelID", "m2"}});
    QElapsedTimer waited;
    waited.start();
    while (!control_panel::find_button(many_name(HOTKEYED - 1)) && waited.elapsed() < 120000) {
        run_events_for(10);
    }
    if (!control_panel::find_button(many_name(HOTKEYED - 1))) {
        state.SkipWithError("the board of the many expressions was not built");
        return;
    }
    std::vector<QString> states;
    for (int k = 0; k < STATES; ++k) {
        states.push_back(QString::fromStdString(many_state(k)));
    }
    run_events_for(1000);

    for (auto _ : state) {
        const double rss_before = resident_mib();
        qint64 longest = 0;
        QElapsedTimer since;
        QTimer probe;
        probe.setInterval(10);
        QObject::connect(&probe, &QTimer::timeout, [&] { longest = std::max(longest, since.restart()); });
        QElapsedTimer wall;
        wall.start();
        since.start();
        probe.start();
        for (const QString& text : states) {
            host->send_text(text);
        }
        const auto last_shown = [] {
            return std::string(many_role(STATES - 1)) == "secondary" &&
                   std::string(many_role(STATES - 2)) == "success";
        };
        while (!last_shown() && wall.elapsed() < 600000) {
            run_events_for(1);
        }
        state.counters["seconds_for_20_states"] = static_cast<double>(wall.elapsed()) / 1000.0;
        state.counters["longest_gap_ms"] = static_cast<double>(longest);
        state.counters["rss_growth_mib"] = resident_mib() - rss_before;
        if (!last_shown()) {
            state.SkipWithError("the last state did not show");
        }
    }
}

BENCHMARK(BM_ManyExpressions)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    test_support::install_quiet_offscreen();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    test_support::TestHost test_host;
    host = &test_host;
    test_host.echo_ids = true; // as VTube Studio: the live layout matches its answers by their IDs
    test_host.scene.models = {{"Model", "m1"}};
    test_host.scene.current_model_id = "m1";
    for (int i = 0; i < EXPRESSIONS; ++i) {
        test_host.scene.hotkeys["m1"].push_back(test_support::hotkey(
            name_of(i), "ToggleExpression", name_of(i) + ".exp3.json", "e" + std::to_string(i)));
    }
    test_host.scene.expressions = expressions(0);
    add_many_model(test_host.scene);
    {
        QFile config(QStringLiteral("plugin_config.json"));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral(
                         R"({"authenticationToken": "granted-token", "api_url": "%1", "live_layout": true})")
                         .arg(test_host.url())
                         .toUtf8());
    }
    control_panel::start_panel();
    QElapsedTimer waited;
    waited.start();
    while (!control_panel::find_button(name_of(EXPRESSIONS - 1)) && waited.elapsed() < 30000) {
        run_events_for(10);
    }
    control_panel::root->resize(700, 600);

    benchmark::Initialize(&argc, argv);
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string idle = "BM_Countdown/0/iterations:1";
    const std::string ten = "BM_Countdown/" + std::to_string(EXPRESSIONS) + "/iterations:1";
    if (reporter.counters.count(idle) && reporter.counters.count(ten)) {
        std::printf(
            "\nthe countdown of %d expressions, measured in this run: %.2f %% of a core\n", EXPRESSIONS,
            reporter.counters[ten]["cpu_percent"].value - reporter.counters[idle]["cpu_percent"].value);
    }
    std::fflush(stdout);
    control_panel::stop_panel();
    std::_Exit(0);
}
