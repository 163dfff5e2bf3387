// Start-up, resident memory and the hook hand-off.
//
//   startup   the panel's start-up (QApplication, start_panel) to its first painted window,
//             against a bare Qt window of the same kind: the same widgets with the same fonts
//             (model label, empty frame, editable drop-down, footer), with no theme, client or
//             board. A plainer window (Qt's default font, a drop-down without a text field) is
//             timed too, to show what the window's own fonts and text field cost Qt.
//             Each sample is a fresh process of this executable, timed from its start to the
//             line it prints at the first paint, so linking and Qt's own start-up are in both.
//   memory    resident memory of the panel with a board of 1,000 hotkeys, against the bare
//             window, each in a fresh process.
//   BM_HookHandOff  one hand-off from another thread to the UI thread and back (Google Benchmark).
// Runs offscreen. The figures are printed at the end.
#include "client.h"
#include "client_state.h"
#include "panel.h"
#include "qt_messages.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Read from /proc, which Linux has; -1 elsewhere.
long resident_kib() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

// `plain`: Qt's default font throughout and a drop-down without a text field.
QWidget* bare_window(bool plain) {
    const auto label = [plain](const char* text, int point_size, QWidget* parent) {
        auto* widget = new QLabel(QString::fromUtf8(text), parent);
        if (!plain) {
            widget->setFont(QFont(QStringLiteral("Helvetica"), point_size));
        }
        return widget;
    };
    auto* window = new QWidget;
    window->setWindowTitle(QStringLiteral("Bare"));
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(label("Model: ", 16, window));
    layout->addWidget(new QFrame(window));
    auto* dropdown = new QComboBox(window);
    dropdown->setEditable(!plain);
    layout->addWidget(dropdown);
    auto* footer = new QFrame(window);
    auto* footer_layout = new QVBoxLayout(footer);
    footer_layout->addWidget(label("Author: Tamberlow", 8, footer));
    footer_layout->addWidget(label("Version: " QUORVEX_VERSION, 8, footer));
    layout->addWidget(footer);
    return window;
}

// A child process: build one of the two windows, then report.
int child(const char* mode) {
    QApplication app(
        *new int(1), new char* [1] { const_cast<char*>("startup_bench") });
    const bool panel = std::strstr(mode, "panel") != nullptr;
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QWidget* window = nullptr;
    if (panel) {
        // Nothing listens on the endpoint: the client ends at once, the window stays.
        QFile config(QStringLiteral("plugin_config.json"));
        config.open(QIODevice::WriteOnly);
        config.write(R"({"api_url": "ws://127.0.0.1:1"})");
        config.close();
        control_panel::start_panel();
        window = control_panel::root;
    } else {
        window = bare_window(std::strstr(mode, "plain") != nullptr);
        window->show();
    }
    if (std::strstr(mode, "startup")) {
        control_panel::on_event(window, [](QEvent* event) {
            if (event->type() == QEvent::Paint) {
                std::printf("painted\n");
                std::fflush(stdout);
                std::_Exit(0);
            }
        });
        return QApplication::exec();
    }
    if (panel) {
        std::vector<ws_server::HotkeyRecord> list;
        for (int i = 0; i < 1000; ++i) {
            list.push_back({"Hotkey " + std::to_string(i), "Type " + std::to_string(i % 8),
                            "file" + std::to_string(i), "id" + std::to_string(i)});
        }
        {
            std::lock_guard lock(ws_server::STATE_MUTEX);
            ws_server::HOTKEYS_VAR = {{"model", std::move(list)}};
            ws_server::MODEL_ID = "model";
        }
        control_panel::refresh_ui();
    }
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // (No grab(): a picture of the window would be counted as the program's memory.)
    std::printf("%ld\n", resident_kib());
    std::fflush(stdout);
    std::_Exit(0);
}

// Runs this executable in `mode`; returns the wall time to its line and the line.
std::pair<double, QByteArray> sample(const char* self, const char* mode) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    process.start(QString::fromUtf8(self), {QStringLiteral("--child"), QString::fromUtf8(mode)});
    process.waitForReadyRead(30000);
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const QByteArray line = process.readLine().trimmed();
    process.waitForFinished(30000);
    return {ms, line};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_HookHandOff(benchmark::State& state) {
    constexpr int batch = 1000;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        QElapsedTimer timer;
        timer.start();
        std::thread worker([&] {
            for (int i = 0; i < batch; ++i) {
                control_panel::run_on_ui_thread([] {});
            }
            done = true;
        });
        while (!done) {
            QCoreApplication::processEvents();
        }
        worker.join();
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    // One iteration is a batch; the counter gives the time of one hand-off.
    state.counters["per_handoff"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * batch,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HookHandOff)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        test_support::install_quiet_offscreen();
        return child(argv[2]);
    }
    {
        test_support::install_quiet_offscreen();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        int app_argc = 1;
        QApplication app(app_argc, argv);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
    }

    constexpr int runs = 15;
    std::vector<double> panel_ms, bare_ms, plain_ms;
    for (int i = 0; i < runs; ++i) { // interleaved, so load on the machine hits all alike
        panel_ms.push_back(sample(argv[0], "panel-startup").first);
        bare_ms.push_back(sample(argv[0], "bare-startup").first);
        plain_ms.push_back(sample(argv[0], "plain-startup").first);
    }
    const long panel_kib = sample(argv[0], "panel-memory").second.toLong();
    const long bare_kib = sample(argv[0], "bare-memory").second.toLong();
    std::printf("\nstart-up to the first paint, median of %d runs: panel %.1f ms, bare window %.1f ms: %.2f x"
                " (target 1.3)\n",
                runs, median(panel_ms), median(bare_ms), median(panel_ms) / median(bare_ms));
    std::printf("  plainer window %.1f ms: the panel takes %.2f x, the bare window %.2f x\n",
                median(plain_ms), median(panel_ms) / median(plain_ms), median(bare_ms) / median(plain_ms));
    const long plain_kib = sample(argv[0], "plain-memory").second.toLong();
    if (panel_kib < 0 || bare_kib < 0 || plain_kib < 0) {
        std::printf("resident memory: not measured (it is read from /proc, which this system lacks)\n");
        return 0;
    }
    std::printf("resident memory: panel with 1,000 hotkeys %.1f MiB, bare window %.1f MiB: %.1f MiB above"
                " (target 25)\n",
                panel_kib / 1024.0, bare_kib / 1024.0, (panel_kib - bare_kib) / 1024.0);
    std::printf("  plainer window %.1f MiB: the panel takes %.1f MiB more\n", plain_kib / 1024.0,
                (panel_kib - plain_kib) / 1024.0);
    return 0;
}
