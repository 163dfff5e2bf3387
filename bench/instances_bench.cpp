// The listener of VTube Studio's broadcasts (instances.h) under load, over real UDP sockets on
// this machine.
//
//   BM_Datagrams/0  a burst of 100 broadcasts of distinct instances from 127.0.0.1, waiting in
//                   the socket's buffer, read and handled; the time is the burst's, and
//                   us_per_datagram the handling of one
//   BM_Datagrams/1  the same with 100 datagrams of garbage (not JSON, not an object, a port that
//                   is a string)
//   BM_Datagrams/2  the same broadcasts from this machine's network address, which is looked up
//                   among its interfaces' addresses (as a datagram from another machine is)
//   BM_Flood/N      N datagrams a second (0: as many as a thread sends) for 2 s from another
//                   thread, a quarter of them broadcasts of new instances, half from the network
//                   address, while the event loop runs a 10 ms timer: the largest gap between its
//                   ticks (largest_gap_ms) and the mean one (mean_gap_ms); CPU is the process's,
//                   the sending thread's included
#include "datagrams.h"
#include "instances.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>

namespace {

using test_support::broadcast;
using test_support::bytes_of;

constexpr int BURST = 100;

void BM_Datagrams(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const auto network = test_support::network_address();
    if (kind == 2 && !network) {
        state.SkipWithError("this machine has no network address but its loopback one");
        return;
    }
    control_panel::InstanceListener listener(0);
    test_support::DatagramSender sender(listener.port(),
                                        kind == 2 ? *network : QHostAddress(QHostAddress::LocalHost));
    const QByteArray garbage[] = {"not json", "[1,2,3]",
                                  bytes_of(broadcast("wrong", 8001)).replace("8001", "\"8001\"")};
    int mark = 0;
    int n = 0;
    qint64 handling_ns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < BURST - 1; ++i, ++n) {
            sender.send(kind == 1 ? garbage[n % 3] : bytes_of(broadcast("b-" + std::to_string(n))));
        }
        sender.send(bytes_of(broadcast("mark", 1 + mark++ % 60000))); // read once this is
        state.ResumeTiming();
        QElapsedTimer handling;
        handling.start();
        for (;;) {
            QCoreApplication::processEvents();
            const auto heard = test_support::heard(listener, "mark");
            if (heard && heard->port == 1 + (mark - 1) % 60000) {
                break;
            }
        }
        handling_ns += handling.nsecsElapsed();
    }
    state.counters["us_per_datagram"] =
        static_cast<double>(handling_ns) / 1000.0 / static_cast<double>(state.iterations() * BURST);
}

void BM_Flood(benchmark::State& state) {
    for (auto _ : state) {
        control_panel::InstanceListener listener(0);
        qint64 largest_gap_ms = 0;
        qint64 ticks = 0;
        QElapsedTimer since_tick;
        QElapsedTimer wall;
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            largest_gap_ms = std::max(largest_gap_ms, since_tick.restart());
            ++ticks;
        });
        std::atomic<int> sent{0};
        const auto flood = test_support::datagram_flood(listener.port(), test_support::network_address(),
                                                        static_cast<int>(state.range(0)), 2000, sent);
        QEventLoop loop;
        QObject::connect(flood.get(), &QThread::finished, &loop, &QEventLoop::quit);
        since_tick.start();
        wall.start();
        ticker.start();
        flood->start();
        loop.exec();
        flood->wait();
        state.counters["largest_gap_ms"] = static_cast<double>(largest_gap_ms);
        state.counters["mean_gap_ms"] =
            static_cast<double>(wall.elapsed()) / static_cast<double>(std::max<qint64>(1, ticks));
        state.counters["sent"] = sent.load();
        state.counters["listed"] = static_cast<double>(listener.instances().size());
    }
}

BENCHMARK(BM_Datagrams)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Flood)->Arg(10000)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
