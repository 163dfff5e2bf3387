// Keeping in sync ("keep_in_sync": true) against the simulated host, vts-simulator with its
// default scene, one host for every measurement.
//
//   BM_FreshStart   a fresh panel process with the stored token: from its connection's open to its
//                   board built. Also counted: from the process's start to that board.
//   BM_Reconnect    one panel whose connection the host cuts (`drop`) again and again: from
//                   each new connection's open to the board rebuilt. The second it waits before
//                   it tries again is not counted.
//   BM_HostAway     the CPU time of a panel against a closed port over 30 s, in which it tries
//                   again after 1, 2, 4 and then every 5 s and its status line counts down each
//                   second; in percent of one core.
//   BM_Connected    the CPU time of a connected panel left alone over 30 s, in which it asks for
//                   the session's state every 2 s and the model list every 10 s; in percent of
//                   one core.
//
// The open is when the host accepted the connection, from its record (milliseconds); the board
// is when the panel's refresh_ui has built the buttons after that open, on the same clock. Each
// panel runs offscreen in a process of its own. The ratio is printed at the end.
#include "client.h"
#include "client_state.h"
#include "keep_in_sync.h"
#include "panel.h"
#include "qt_messages.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Wall-clock microseconds since the epoch: the clock of the host's record, which counts in ms.
double now_us() {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// ---- The panel, in a child process ----

std::atomic<bool> armed{true}; // a connection has begun whose board is not built yet

// Prints "board <time>" the first time the board has buttons after each connection began.
void after_refresh() {
    if (!armed || control_panel::button_dict.empty()) {
        return;
    }
    armed = false;
    std::printf("board %.0f\n", now_us());
    std::fflush(stdout);
}

int panel_child() {
    QApplication app(
        *new int(1), new char* [1] { const_cast<char*>("sync_bench") });
    control_panel::start_panel();
    // Installed before the event loop runs: until it does, the network thread waits for the UI
    // thread to show the first status, and has not connected yet.
    {
        ws_server::StateLock lock;
        ws_server::refresh_ui = [] {
            control_panel::run_on_ui_thread([] {
                control_panel::refresh_ui();
                after_refresh();
            });
        };
        ws_server::sync_status_changed =
            [shown = ws_server::sync_status_changed](const ws_server::SyncStatus& status) {
                if (status.state == ws_server::SyncState::connecting) {
                    armed = true;
                }
                shown(status);
            };
    }
    return QApplication::exec();
}

// The panel against a closed port: prints the CPU time of the process over `seconds`, after one
// second in which it starts up.
int away_child(int seconds) {
    QApplication app(
        *new int(1), new char* [1] { const_cast<char*>("sync_bench") });
    control_panel::start_panel();
    std::clock_t start = 0;
    double start_us = 0;
    QTimer::singleShot(1000, [&] {
        start = std::clock();
        start_us = now_us();
    });
    QTimer::singleShot(1000 + seconds * 1000, [&] {
        const double cpu_ms = 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        std::printf("cpu %.1f wall %.1f\n", cpu_ms, (now_us() - start_us) / 1000.0);
        std::fflush(stdout);
        std::_Exit(0);
    });
    return QApplication::exec();
}

// ---- The host and the panels, from the benchmark's process ----

class Host {
  public:
    explicit Host(const QString& dir) : record_(QDir(dir).filePath(QStringLiteral("record.jsonl"))) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(SIMULATOR_BIN),
                       {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--record"), record_});
        process_.waitForReadyRead(15000);
        const QByteArray line = process_.readLine().trimmed();
        if (line.startsWith("listening on ")) {
            url_ = QString::fromUtf8(line.mid(13));
        }
    }
    ~Host() {
        process_.write("quit\n");
        process_.waitForFinished(5000);
    }
    QString url() const { return url_; }
    void command(const char* line) {
        process_.write(line);
        process_.write("\n");
        process_.waitForBytesWritten(5000);
        process_.waitForReadyRead(5000);
        process_.readLine();
    }
    // The time (µs) of the newest connection the host accepted.
    std::optional<double> last_open() const {
        QFile file(record_);
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        std::optional<double> found;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const Json line = Json::parse(raw.toStdString(), nullptr, false);
            if (line.is_object() && line.value("event", "") == "connected") {
                found = 1000.0 * line.value("time", 0.0);
            }
        }
        return found;
    }

  private:
    QProcess process_;
    QString record_;
    QString url_;
};

std::unique_ptr<Host> host;
QTemporaryDir* work = nullptr;
QString self; // this executable, by its absolute path: the panels start in another folder

std::string token; // granted to the first panel, stored for the others

void write_config(const QString& url, bool with_token) {
    Json config = Json::object();
    if (with_token && !token.empty()) {
        config["authenticationToken"] = token;
    }
    config["api_url"] = url.toStdString();
    config["keep_in_sync"] = true;
    QFile file(QDir(work->path()).filePath(QStringLiteral("plugin_config.json")));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QByteArray::fromStdString(config.dump()));
}

std::string stored_token() {
    QFile file(QDir(work->path()).filePath(QStringLiteral("plugin_config.json")));
    file.open(QIODevice::ReadOnly);
    const Json config = Json::parse(file.readAll().toStdString(), nullptr, false);
    return config.is_object() ? config.value("authenticationToken", "") : "";
}

class PanelProcess {
  public:
    explicit PanelProcess(const char* mode) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process_.setProcessEnvironment(environment);
        process_.setWorkingDirectory(work->path());
        // Its error lines ("The connection to the host was lost", at every drop) are expected.
        process_.setStandardErrorFile(QProcess::nullDevice());
        started_us_ = now_us();
        process_.start(self, {QStringLiteral("--child"), QString::fromUtf8(mode)});
    }
    ~PanelProcess() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    // The next line the panel prints, split in words.
    QList<QByteArray> next_line(int timeout_ms = 60000) {
        while (!process_.canReadLine() && process_.waitForReadyRead(timeout_ms)) {
        }
        return process_.readLine().trimmed().split(' ');
    }
    // The time (µs) of the next board the panel builds, or nullopt.
    std::optional<double> next_board() {
        const auto words = next_line();
        if (words.size() != 2 || words[0] != "board") {
            return std::nullopt;
        }
        return words[1].toDouble();
    }
    double started_us() const { return started_us_; }

  private:
    QProcess process_;
    double started_us_ = 0;
};

std::vector<double> fresh_ms;
std::vector<double> reconnect_ms;

void BM_FreshStart(benchmark::State& state) {
    std::vector<double> from_start;
    for (auto _ : state) {
        PanelProcess panel("panel");
        const auto board = panel.next_board();
        const auto open = host->last_open();
        if (!board || !open) {
            state.SkipWithError("the panel built no board");
            return;
        }
        fresh_ms.push_back((*board - *open) / 1000.0);
        from_start.push_back((*board - panel.started_us()) / 1000.0);
        state.SetIterationTime(fresh_ms.back() / 1000.0);
    }
    std::sort(from_start.begin(), from_start.end());
    state.counters["start_to_board_ms"] = from_start[from_start.size() / 2];
}

void BM_Reconnect(benchmark::State& state) {
    PanelProcess panel("panel");
    if (!panel.next_board()) {
        state.SkipWithError("the panel built no board");
        return;
    }
    for (auto _ : state) {
        host->command("drop");
        const auto board = panel.next_board();
        const auto open = host->last_open();
        if (!board || !open) {
            state.SkipWithError("the panel did not rebuild its board");
            return;
        }
        reconnect_ms.push_back((*board - *open) / 1000.0);
        state.SetIterationTime(reconnect_ms.back() / 1000.0);
    }
}

double away_cpu_percent = -1;
double connected_cpu_percent = -1;

// The CPU time that a panel process reports over 30 s, in percent of one core; negative when it
// reported none.
double idle_cpu_percent(benchmark::State& state) {
    PanelProcess panel("away");
    const auto words = panel.next_line(30 * 1000 + 30000);
    if (words.size() != 4 || words[0] != "cpu") {
        state.SkipWithError("the panel reported no CPU time");
        return -1;
    }
    const double cpu_ms = words[1].toDouble();
    state.SetIterationTime(cpu_ms / 1000.0);
    state.counters["cpu_ms"] = cpu_ms;
    const double percent = 100.0 * cpu_ms / words[3].toDouble();
    state.counters["percent_of_a_core"] = percent;
    return percent;
}

void BM_Connected(benchmark::State& state) {
    write_config(host->url(), true);
    for (auto _ : state) {
        connected_cpu_percent = idle_cpu_percent(state);
    }
}

void BM_HostAway(benchmark::State& state) {
    constexpr int seconds = 30;
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    write_config(QStringLiteral("ws://127.0.0.1:%1").arg(port), false);
    for (auto _ : state) {
        PanelProcess panel("away");
        const auto words = panel.next_line(seconds * 1000 + 30000);
        if (words.size() != 4 || words[0] != "cpu") {
            state.SkipWithError("the panel reported no CPU time");
            return;
        }
        const double cpu_ms = words[1].toDouble();
        const double wall_ms = words[3].toDouble();
        away_cpu_percent = 100.0 * cpu_ms / wall_ms;
        state.SetIterationTime(cpu_ms / 1000.0);
        state.counters["cpu_ms"] = cpu_ms;
        state.counters["percent_of_a_core"] = away_cpu_percent;
    }
    write_config(host->url(), true);
}

BENCHMARK(BM_FreshStart)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reconnect)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Connected)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostAway)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    test_support::install_quiet_offscreen();
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        if (std::strcmp(argv[2], "panel") == 0) {
            return panel_child();
        }
        return away_child(30);
    }
    QCoreApplication app(argc, argv);
    self = QCoreApplication::applicationFilePath();
    QTemporaryDir dir;
    work = &dir;
    host = std::make_unique<Host>(dir.path());
    if (host->url().isEmpty()) {
        std::fprintf(stderr, "sync_bench: vts-simulator did not start\n");
        return 1;
    }
    // A first run is granted the token that the panels then start with, as after a restart.
    write_config(host->url(), false);
    {
        PanelProcess first("panel");
        if (!first.next_board()) {
            std::fprintf(stderr, "sync_bench: the panel built no board against the simulated host\n");
            return 1;
        }
    }
    token = stored_token();
    if (token.empty()) {
        std::fprintf(stderr, "sync_bench: the panel stored no token\n");
        return 1;
    }
    write_config(host->url(), true);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nmeasured in this run:\n");
    if (!fresh_ms.empty() && !reconnect_ms.empty()) {
        std::printf(
            "open to board, median of %zu: reconnection %.1f ms, fresh start %.1f ms: %.2f x (target 1.2)\n",
            reconnect_ms.size(), median(reconnect_ms), median(fresh_ms),
            median(reconnect_ms) / median(fresh_ms));
    }
    if (connected_cpu_percent >= 0) {
        std::printf("CPU while connected and left alone: %.2f %% of one core (target 1)\n",
                    connected_cpu_percent);
    }
    if (away_cpu_percent >= 0) {
        std::printf("CPU while the host is away: %.2f %% of one core (target 1)\n", away_cpu_percent);
    }
    std::fflush(stdout);
    host.reset();
    return 0;
}
