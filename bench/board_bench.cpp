// The board rebuild against its floor, and a click's way to the host against a bare send.
//
//   BM_RefreshUi/N     refresh_ui with N hotkeys in 8 types, then the window painted
//   BM_ManyTypes/N     the board built afresh with N hotkeys, each of a type of its own (N
//                      group panels), then the window painted
//   BM_PlainButtons/N  the floor: N buttons styled by the same stylesheet in a 4-column grid,
//                      created and painted with plain Qt
//   BM_LiveRefreshUi/N refresh_ui with N hotkeys in 8 types with the live layout, then painted
//   BM_LiveSearch/N    one keystroke into the live layout's search field over N buttons (the next
//                      letter of "Hotkey 12", or the field cleared), until the window is painted
//   BM_ClickToHost     a click on a hotkey button until its HotkeyTriggerRequest reaches a
//                      loopback host (in its own thread)
//   BM_BareSend        a bare QWebSocket text message to the same host
// Runs offscreen. The ratios are printed at the end. With --benchmark_repetitions=N the click and
// the bare send also report their fastest repetition ("min"), and their ratio uses those.
#include "client.h"
#include "client_state.h"
#include "counting_host.h"
#include "keeping_reporter.h"
#include "layers.h"
#include "panel.h"
#include "qt_messages.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>
#include <map>

namespace {

using bench_support::frames_seen;
using bench_support::wait_for_frame;

bench_support::CountingHost* host = nullptr;

void set_catalogue(int n, int types = 8) {
    std::vector<ws_server::HotkeyRecord> list;
    for (int i = 0; i < n; ++i) {
        list.push_back({"Hotkey " + std::to_string(i), "Type " + std::to_string(i % types),
                        "file" + std::to_string(i), "id" + std::to_string(i)});
    }
    std::lock_guard lock(ws_server::STATE_MUTEX);
    ws_server::HOTKEYS_VAR = {{"model", std::move(list)}};
    ws_server::MODEL_ID = "model";
}

void BM_RefreshUi(benchmark::State& state) {
    set_catalogue(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        control_panel::refresh_ui();
        benchmark::DoNotOptimize(control_panel::root->grab());
    }
}

void BM_ManyTypes(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        set_catalogue(0); // an empty board: every group panel goes
        control_panel::refresh_ui();
        set_catalogue(n, n);
        state.ResumeTiming();
        control_panel::refresh_ui();
        benchmark::DoNotOptimize(control_panel::root->grab());
    }
}

void BM_PlainButtons(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    QWidget window;
    auto* grid = new QGridLayout(&window);
    window.show();
    std::vector<QPushButton*> buttons;
    for (auto _ : state) {
        for (QPushButton* b : buttons) {
            delete b;
        }
        buttons.clear();
        for (int i = 0; i < n; ++i) {
            auto* b = new QPushButton(QStringLiteral("Hotkey %1").arg(i), &window);
            b->setProperty("role", QByteArray("secondary"));
            grid->addWidget(b, i / 4, i % 4);
            b->show();
            buttons.push_back(b);
        }
        benchmark::DoNotOptimize(window.grab());
    }
}

// The live layout from here on: these run last.
void live_layout_on() {
    if (&control_panel::board() != &control_panel::live_board()) {
        control_panel::apply_settings(ws_server::Settings{.live_layout = true});
    }
}

void BM_LiveRefreshUi(benchmark::State& state) {
    live_layout_on();
    set_catalogue(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        control_panel::refresh_ui();
        benchmark::DoNotOptimize(control_panel::root->grab());
    }
}

void BM_LiveSearch(benchmark::State& state) {
    live_layout_on();
    set_catalogue(static_cast<int>(state.range(0)));
    control_panel::refresh_ui();
    auto* field = control_panel::root->findChild<QLineEdit*>(QStringLiteral("search_field"));
    const QString word = QStringLiteral("Hotkey 12");
    for (auto _ : state) {
        if (field->text().size() == word.size()) {
            field->clear();
        } else {
            QTest::keyClick(field, word.at(field->text().size()).toLatin1());
        }
        QCoreApplication::processEvents(); // the layout it asks for
        benchmark::DoNotOptimize(control_panel::root->grab());
    }
}

void BM_ClickToHost(benchmark::State& state) {
    set_catalogue(4);
    control_panel::refresh_ui();
    QPushButton* button = control_panel::find_button("Hotkey 1")->widget;
    for (auto _ : state) {
        const int before = frames_seen.load();
        button->click();
        wait_for_frame(before + 1);
    }
}

void BM_BareSend(benchmark::State& state) {
    bench_support::bare_sends(state, host->url());
}

BENCHMARK(BM_RefreshUi)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyTypes)->Arg(3000)->Arg(10000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainButtons)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickToHost)->ComputeStatistics("min", fastest_repetition)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSend)->ComputeStatistics("min", fastest_repetition)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveRefreshUi)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveSearch)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    test_support::install_quiet_offscreen();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    bench_support::CountingHost counting_host;
    host = &counting_host;
    bench_support::write_client_config(host->url());
    control_panel::start_panel();
    while (ws_server::client_phase() != ws_server::ClientPhase::open) {
        QCoreApplication::processEvents();
    }

    benchmark::Initialize(&argc, argv);
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char* ours, const char* floor) {
        if (const auto ours_time = reporter.fastest(ours), floor_time = reporter.fastest(floor);
            ours_time && floor_time) {
            std::printf("%-28s %.2f x %s\n", ours, *ours_time / *floor_time, floor);
        }
    };
    std::printf("\nratios, measured in this run:\n");
    ratio("BM_RefreshUi/100", "BM_PlainButtons/100");
    ratio("BM_RefreshUi/1000", "BM_PlainButtons/1000");
    ratio("BM_ClickToHost", "BM_BareSend");
    ratio("BM_LiveRefreshUi/1000", "BM_RefreshUi/1000");
    std::fflush(stdout);
    control_panel::stop_panel();
    std::_Exit(0);
}
