// Where a hotkey trigger's time goes on its way to the host, against a bare send: the client
// alone (no panel), connected to a loopback host on its own thread that counts the text frames it
// receives.
//
//   BM_BareSend          a bare QWebSocket text message from this thread to the host
//   BM_TriggerToHost     ws_server::trigger_hotkey on this thread (the UI thread's way: built
//                        here, handed over to the network thread, sent there) until the host has
//                        the frame
//   BM_TriggerCall       the same, timed only while trigger_hotkey runs on this thread: the
//                        frame built, the lock, the hand-over posted (the wait for the host is
//                        off the clock)
//   BM_Hop               an empty call handed over to the network thread the way a send is,
//                        until it has run there: the wake-up alone
//   BM_NetworkTrigger    trigger_hotkey called on the network thread (handed over as in BM_Hop),
//                        which builds and sends at once, until the host has the frame
//
// With --benchmark_repetitions=N each benchmark also reports the fastest of its N runs ("min"),
// and the ratios at the end use those: noise only adds time.
#include "client.h"
#include "client_state.h"
#include "counting_host.h"
#include "keeping_reporter.h"
#include "messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>

namespace {

using bench_support::frames_seen;
using bench_support::wait_for_frame;

QString host_url;
QObject* on_network_thread = nullptr; // a plain object living on the network thread

void BM_BareSend(benchmark::State& state) {
    bench_support::bare_sends(state, host_url);
}

void BM_TriggerToHost(benchmark::State& state) {
    for (auto _ : state) {
        const int before = frames_seen.load();
        ws_server::trigger_hotkey("id1");
        wait_for_frame(before + 1);
    }
}

void BM_TriggerCall(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const int before = frames_seen.load();
        const auto start = clock::now();
        ws_server::trigger_hotkey("id1");
        state.SetIterationTime(std::chrono::duration<double>(clock::now() - start).count());
        wait_for_frame(before + 1);
    }
}

void BM_Hop(benchmark::State& state) {
    std::atomic<int> ran{0};
    for (auto _ : state) {
        const int before = ran.load();
        QMetaObject::invokeMethod(
            on_network_thread, [&ran] { ++ran; }, Qt::QueuedConnection);
        while (ran.load() == before) {
            QCoreApplication::processEvents();
        }
    }
}

void BM_NetworkTrigger(benchmark::State& state) {
    for (auto _ : state) {
        const int before = frames_seen.load();
        QMetaObject::invokeMethod(
            on_network_thread, [] { ws_server::trigger_hotkey("id1"); }, Qt::QueuedConnection);
        wait_for_frame(before + 1);
    }
}

void add_min(benchmark::internal::Benchmark* benchmark) {
    benchmark->ComputeStatistics("min", fastest_repetition)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_BareSend)->Apply(add_min);
BENCHMARK(BM_TriggerToHost)->Apply(add_min);
BENCHMARK(BM_TriggerCall)->UseManualTime()->Apply(add_min);
BENCHMARK(BM_Hop)->Apply(add_min);
BENCHMARK(BM_NetworkTrigger)->Apply(add_min);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    bench_support::CountingHost host;
    host_url = host.url();
    bench_support::write_client_config(host_url);
    ws_server::init_client();
    std::atomic<QThread*> network_thread{nullptr};
    ws_server::connection_changed = [&network_thread](bool open) {
        if (open) {
            network_thread = QThread::currentThread();
        }
    };
    ws_server::run_in_background();
    while (!network_thread.load() || ws_server::client_phase() != ws_server::ClientPhase::open) {
        QCoreApplication::processEvents();
    }
    QObject network_object;
    network_object.moveToThread(network_thread.load());
    on_network_thread = &network_object;
    wait_for_frame(1); // the authentication request sent on open

    benchmark::Initialize(&argc, argv);
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios, measured in this run:\n");
    const auto bare = reporter.fastest("BM_BareSend");
    for (const char* name :
         {"BM_TriggerToHost", "BM_TriggerCall/manual_time", "BM_Hop", "BM_NetworkTrigger"}) {
        if (const auto time = reporter.fastest(name); time && bare) {
            std::printf("%-28s %.2f x BM_BareSend\n", name, *time / *bare);
        }
    }
    std::fflush(stdout);
    ws_server::shutdown_client();
    std::_Exit(0);
}
