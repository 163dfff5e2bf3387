// A click while the host floods the panel with events, with keep_in_sync and the live layout on
// (what the first start writes):
//
//   BM_ClickDuringFlood/0  2,000 ItemEvents, three Live2D items in the scene
//   BM_ClickDuringFlood/1  20,000 HotkeyTriggeredEvents of a hotkey that is not the model's
//   BM_ClickDuringFlood/2  300 ModelConfigChangedEvents of the loaded model
//
// The panel runs offscreen, its model has 1,000 hotkeys, against the tests' host (TestHost) on a
// thread of its own, which answers as VTube Studio does (its answers carry their request's
// requestID). The host sends its flood, 100 events a turn of its loop; from then on a hotkey's
// button is clicked every 20 ms, as by a user (each click waits for the window's thread), until the
// client has handled the flood and every answer it asked for: the host sends a last word (a
// CurrentModelResponse naming a mark) once no request came for 300 ms, and the clicks stop when the
// client state has it. The time is the slowest click's, from the moment it was made to its
// HotkeyTriggerRequest at the host; counters: the slowest (click_ms_worst) and the median click
// (click_ms_median) of the iteration, the clicks, the requests that the flood caused (besides the
// clicks), and the CPU time of the process until the last word (cpu_s; std::clock, which MSVC's C
// library counts as wall time).
#include "client_state.h"
#include "keeping_reporter.h"
#include "panel.h"
#include "qt_messages.h"
#include "test_host.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::ordered_json;

constexpr int HOTKEYS = 1000;
const std::string CLICKED = "hotkey-0";
const std::string CLICKED_NAME = "Hotkey 0";
constexpr int CLICK_EVERY_MS = 20;
constexpr auto QUIET = std::chrono::milliseconds(300);
constexpr int FLOOD_CHUNK = 100;

struct Flood {
    const char* event;
    ordered_json data;
    int count;
};
const Flood FLOODS[] = {
    {"ItemEvent", {{"itemEventType", "Added"}, {"itemInstanceID", "hat-1"}, {"itemFileName", "Hat"}}, 2000},
    {"HotkeyTriggeredEvent", {{"hotkeyID", "not-a-hotkey-of-the-model"}}, 20000},
    {"ModelConfigChangedEvent",
     {{"modelID", "m1"}, {"modelName", "Model"}, {"hotkeyConfigChanged", true}},
     300},
};

// The host, on its thread: every call to it goes through on_host.
QThread host_thread;
QObject* host_context = nullptr;
test_support::TestHost* host = nullptr;

void on_host(const std::function<void()>& work, Qt::ConnectionType type = Qt::QueuedConnection) {
    QMetaObject::invokeMethod(host_context, work, type);
}

// Written on the host's thread, read on the panel's.
std::mutex arrivals_mutex;
std::vector<Clock::time_point> arrivals; // of the clicks' requests, in order
std::atomic<int> requests{0};            // the others
std::atomic<Clock::rep> last_request{0};

void answer(const ordered_json& request) {
    const auto now = Clock::now();
    if (request.value("messageType", "") == "HotkeyTriggerRequest" &&
        request["data"].value("hotkeyID", "") == CLICKED) {
        std::lock_guard lock(arrivals_mutex);
        arrivals.push_back(now);
    } else {
        ++requests;
        last_request = now.time_since_epoch().count();
    }
    host->answer_from_scene(request);
}

// Host's thread: the flood, a chunk a turn of its loop (so that it reads what comes meanwhile,
// as VTube Studio does), then, once no request came for QUIET, the last word.
void flood_then_mark(const Flood& flood, const std::string& mark, int sent = 0) {
    const int chunk = std::min(FLOOD_CHUNK, flood.count - sent);
    host->flood(flood.event, flood.data, chunk);
    last_request = Clock::now().time_since_epoch().count();
    if (sent + chunk < flood.count) {
        QTimer::singleShot(0, host_context,
                           [&flood, mark, sent, chunk] { flood_then_mark(flood, mark, sent + chunk); });
        return;
    }
    auto* quiet = new QTimer(host_context);
    quiet->setInterval(50);
    QObject::connect(quiet, &QTimer::timeout, host_context, [quiet, mark] {
        if (Clock::now() - Clock::time_point(Clock::duration(last_request.load())) < QUIET) {
            return;
        }
        host->send("CurrentModelResponse", {{"modelLoaded", true}, {"modelName", mark}, {"modelID", "m1"}});
        quiet->deleteLater();
    });
    quiet->start();
}

bool client_has(const std::string& name) {
    ws_server::StateLock lock;
    return ws_server::MODEL_NAME == name;
}

void BM_ClickDuringFlood(benchmark::State& state) {
    const Flood& flood = FLOODS[state.range(0)];
    int round = 0;
    for (auto _ : state) {
        const std::string mark = "mark " + std::to_string(state.range(0)) + "." + std::to_string(++round);
        {
            std::lock_guard lock(arrivals_mutex);
            arrivals.clear();
        }
        requests = 0;
        const std::clock_t cpu_start = std::clock();
        on_host([&flood, mark] { flood_then_mark(flood, mark); });
        // The clicks, as a user's: each comes at its time and waits for the window's thread.
        std::vector<Clock::time_point> clicks;
        std::atomic<bool> clicking{true};
        std::thread clicker([&] {
            while (clicking) {
                clicks.push_back(Clock::now());
                QMetaObject::invokeMethod(
                    qApp,
                    [] {
                        if (const auto button = control_panel::find_button(CLICKED_NAME);
                            button && button->widget) {
                            button->widget->click();
                        }
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(CLICK_EVERY_MS));
            }
        });
        while (!client_has(mark)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        clicking = false;
        clicker.join();
        const double cpu_s = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        const auto arrived = [&] {
            std::lock_guard lock(arrivals_mutex);
            return arrivals.size() >= clicks.size();
        };
        QElapsedTimer waited;
        waited.start();
        while (!arrived() && waited.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        if (!arrived() || clicks.empty()) {
            state.SkipWithError("the clicks did not reach the host");
            return;
        }
        std::vector<double> ms;
        {
            std::lock_guard lock(arrivals_mutex);
            for (size_t i = 0; i < clicks.size(); ++i) {
                ms.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - clicks[i]).count());
            }
        }
        std::sort(ms.begin(), ms.end());
        state.SetIterationTime(ms.back() / 1000.0);
        state.counters["click_ms_worst"] = ms.back();
        state.counters["click_ms_median"] = ms[ms.size() / 2];
        state.counters["clicks"] = static_cast<double>(ms.size());
        state.counters["requests"] = requests.load();
        state.counters["cpu_s"] = cpu_s;
    }
}

BENCHMARK(BM_ClickDuringFlood)
    ->DenseRange(0, 2)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    test_support::install_quiet_offscreen();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());

    host_thread.start();
    host_context = new QObject;
    host_context->moveToThread(&host_thread);
    on_host(
        [] {
            host = new test_support::TestHost;
            host->echo_ids = true;
            host->script = answer;
            auto& scene = host->scene;
            scene.models = {{"Model", "m1"}};
            scene.current_model_id = "m1";
            for (int i = 0; i < HOTKEYS; ++i) {
                scene.hotkeys["m1"].push_back(test_support::hotkey(
                    "Hotkey " + std::to_string(i), "TriggerAnimation", "", "hotkey-" + std::to_string(i)));
            }
            scene.items = ordered_json::array();
            for (const char* file : {"Cat", "Dog", "Hat"}) {
                scene.items->push_back(
                    {{"fileName", file}, {"instanceID", std::string(file) + "-1"}, {"type", "Live2D"}});
                scene.item_hotkeys[file] = {test_support::hotkey("Wave", "TriggerAnimation"),
                                            test_support::hotkey("Spin", "TriggerAnimation")};
            }
        },
        Qt::BlockingQueuedConnection);
    QString url;
    on_host([&url] { url = host->url(); }, Qt::BlockingQueuedConnection);
    {
        QFile config(QStringLiteral("plugin_config.json"));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral(R"({"authenticationToken": "granted-token", "api_url": "%1", )"
                                    R"("keep_in_sync": true, "live_layout": true})")
                         .arg(url)
                         .toUtf8());
    }
    control_panel::start_panel();
    QElapsedTimer waited;
    waited.start();
    while (!control_panel::find_button("Hotkey " + std::to_string(HOTKEYS - 1)) && waited.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    control_panel::root->resize(700, 600);

    benchmark::Initialize(&argc, argv);
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    control_panel::stop_panel();
    std::_Exit(0);
}
