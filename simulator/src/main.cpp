// vts-simulator: a stand-in for VTube Studio's Public API on ws://127.0.0.1:PORT.
// Exit codes: 0 after SIGTERM/SIGINT, the quit command or --help, 1 when it cannot listen, 2 for a bad
// command line, a bad scene file or a bad state file.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

// Stopping on a signal. POSIX: SIGTERM and SIGINT write a byte to a socket pair that the event loop
// watches, as a signal handler may do nothing more, and SIGPIPE is ignored. A Windows console
// program has no such signals: its console control handler (Ctrl+C, Ctrl+Break, the console
// closing) runs on a thread of its own and queues the stop on the event loop instead.
// Standard output is a channel that programs read line by line: Windows' text mode would end its
// lines in "\r\n", so there it is switched to binary, and every system writes "\n".
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "broadcast.h"
#include "control.h"
#include "host.h"
#include "scene.h"

namespace {

constexpr int EXIT_USAGE = 2;
const char* const DEFAULT_SCENE = ":/scenes/default.json";

// Windows: the console control handler; POSIX: the signal handlers (see the top of this file).
#if defined(_WIN32)

std::function<void()> on_stop; // set before the event loop runs, read only on its thread

BOOL WINAPI on_console_event(DWORD) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { on_stop(); }, Qt::QueuedConnection);
    return TRUE;
}

void write_lines_as_they_are() {
    _setmode(_fileno(stdout), _O_BINARY);
}

bool install_signal_handlers() {
    return SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

void watch_signals(QCoreApplication&, const std::function<void()>& stop) {
    on_stop = stop;
}

#else

void write_lines_as_they_are() {}

int signalPipe[2] = {-1, -1};

// Runs in the signal handler: only async-signal-safe work, the event loop does the rest.
void on_signal(int) {
    const char byte = 1;
    if (::write(signalPipe[1], &byte, 1) < 0) {
        // Nothing to do: a byte is already waiting.
    }
}

bool install_signal_handlers() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A reader of standard output that went away must not end the host.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

void watch_signals(QCoreApplication& app, const std::function<void()>& stop) {
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier, stop] {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) < 0) {
            // The notifier fires again if a byte is still there.
        }
        notifier->setEnabled(false);
        stop();
    });
}

#endif

int complain(const QString& text, int code) {
    std::fprintf(stderr, "vts-simulator: %s\n", qUtf8Printable(text));
    return code;
}

// Reads an option's number of seconds, 0 to 3600; complains and returns false otherwise.
bool read_seconds(const QCommandLineParser& parser, const QCommandLineOption& option, double* seconds) {
    bool ok = false;
    const double value = parser.value(option).toDouble(&ok);
    if (!ok || !(value >= 0 && value <= 3600)) {
        complain(QStringLiteral("--%1 must be a number of seconds from 0 to 3600, not \"%2\"")
                     .arg(option.names().first(), parser.value(option)),
                 EXIT_USAGE);
        return false;
    }
    *seconds = value;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    write_lines_as_they_are();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vts-simulator"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A simulated VTube Studio host speaking the Public API."));
    const QCommandLineOption help({"h", "help"}, QStringLiteral("Show this help."));
    const QCommandLineOption port(
        "port", QStringLiteral("Port on 127.0.0.1, 0 for any free one (default 8001)."), "N", "8001");
    const QCommandLineOption scene("scene", QStringLiteral("Scene file instead of the built-in one."),
                                   "FILE");
    const QCommandLineOption denyToken("deny-token",
                                       QStringLiteral("Refuse every token request (error 50)."));
    const QCommandLineOption record("record", QStringLiteral("Write every frame and session event to FILE."),
                                    "FILE");
    const QCommandLineOption cooldown(
        "load-cooldown", QStringLiteral("Seconds between two model loads (default 2)."), "SECONDS", "2");
    const QCommandLineOption loadTime(
        "load-time", QStringLiteral("Seconds a model takes to load (default 0.5)."), "SECONDS", "0.5");
    const QCommandLineOption hotkeyCooldown(
        "hotkey-cooldown",
        QStringLiteral("Seconds before one hotkey may be triggered again (default 5 frames at 60 fps)."),
        "SECONDS", QString::number(5.0 / 60));
    const QCommandLineOption hotkeyInterval(
        "hotkey-interval",
        QStringLiteral("Seconds between two hotkeys taken from the queue (default 5 frames at 60 fps)."),
        "SECONDS", QString::number(5.0 / 60));
    const QCommandLineOption hotkeyQueue(
        "hotkey-queue", QStringLiteral("Triggered hotkeys that may wait in the queue (default 32)."), "N",
        "32");
    const QCommandLineOption state(
        "state", QStringLiteral("Keep the tokens granted and the loaded model in FILE, across restarts."),
        "FILE");
    const QCommandLineOption noHotkeyLimits(
        "no-hotkey-limits", QStringLiteral("Run every triggered hotkey at once: no cooldown, no queue."));
    const QCommandLineOption broadcastPort(
        "broadcast-port",
        QStringLiteral(
            "Send the API state every 2 seconds to 127.0.0.1 on this UDP port (47779 for plugins)."),
        "PORT");
    const QCommandLineOption windowTitle(
        "window-title", QStringLiteral("Window title the broadcast names (default \"VTube Studio\")."),
        "TEXT", "VTube Studio");
    const QCommandLineOption instanceID(
        "instance-id",
        QStringLiteral("Instance ID the broadcast names (default: a random one for this run)."), "ID");
    parser.addOptions({help, port, scene, denyToken, record, cooldown, loadTime, hotkeyCooldown,
                       hotkeyInterval, hotkeyQueue, noHotkeyLimits, state, broadcastPort, windowTitle,
                       instanceID});

    if (!parser.parse(QCoreApplication::arguments()))
        return complain(parser.errorText(), EXIT_USAGE);
    if (parser.isSet(help)) {
        std::fputs(qUtf8Printable(parser.helpText()), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return complain(
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()),
            EXIT_USAGE);
    bool ok = false;
    const uint portNumber = parser.value(port).toUInt(&ok);
    if (!ok || portNumber > 65535)
        return complain(
            QStringLiteral("--port must be a number from 0 to 65535, not \"%1\"").arg(parser.value(port)),
            EXIT_USAGE);
    vtsim::HostOptions options;
    for (const auto& [option, seconds] :
         {std::pair{&cooldown, &options.loadCooldownSeconds}, std::pair{&loadTime, &options.loadTimeSeconds},
          std::pair{&hotkeyCooldown, &options.hotkeyCooldownSeconds},
          std::pair{&hotkeyInterval, &options.hotkeyIntervalSeconds}})
        if (!read_seconds(parser, *option, seconds))
            return EXIT_USAGE;
    options.hotkeyQueueSize = parser.value(hotkeyQueue).toInt(&ok);
    if (!ok || options.hotkeyQueueSize < 0 || options.hotkeyQueueSize > 100000)
        return complain(QStringLiteral("--hotkey-queue must be a number from 0 to 100000, not \"%1\"")
                            .arg(parser.value(hotkeyQueue)),
                        EXIT_USAGE);
    options.hotkeyLimits = !parser.isSet(noHotkeyLimits);
    uint broadcastTo = 0;
    if (parser.isSet(broadcastPort)) {
        broadcastTo = parser.value(broadcastPort).toUInt(&ok);
        if (!ok || broadcastTo < 1 || broadcastTo > 65535)
            return complain(QStringLiteral("--broadcast-port must be a number from 1 to 65535, not \"%1\"")
                                .arg(parser.value(broadcastPort)),
                            EXIT_USAGE);
    }
    options.denyTokens = parser.isSet(denyToken);

    const QString scenePath = parser.isSet(scene) ? parser.value(scene) : QString::fromLatin1(DEFAULT_SCENE);
    vtsim::Scene loaded;
    try {
        loaded = vtsim::load_scene(scenePath);
    } catch (const vtsim::SceneError& error) {
        return complain(
            QStringLiteral("scene file \"%1\": %2").arg(scenePath, QString::fromStdString(error.what())),
            EXIT_USAGE);
    }

    vtsim::Host host(std::move(loaded), options);
    QString error;
    if (parser.isSet(record) && !host.openRecord(parser.value(record), &error))
        return complain(
            QStringLiteral("cannot write the record file \"%1\": %2").arg(parser.value(record), error),
            EXIT_USAGE);
    if (parser.isSet(state) && !host.openState(parser.value(state), &error))
        return complain(QStringLiteral("state file \"%1\": %2").arg(parser.value(state), error), EXIT_USAGE);
    if (!install_signal_handlers())
        return complain(QStringLiteral("cannot install the signal handlers"), 1);
    if (!host.listen(static_cast<quint16>(portNumber), &error))
        return complain(QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(portNumber).arg(error), 1);

    // On SIGTERM, SIGINT or the quit command: close every session, then quit once they are gone
    // (or after a second, for clients that never answer the close frame).
    bool stopping = false;
    const auto stop = [&] {
        if (std::exchange(stopping, true))
            return;
        host.shutdown();
        QTimer::singleShot(1000, &app, &QCoreApplication::quit);
    };
    watch_signals(app, stop);
    QObject::connect(&host, &vtsim::Host::stopped, &app, &QCoreApplication::quit);
    vtsim::Control control(host);
    QObject::connect(&control, &vtsim::Control::quitRequested, &app, stop);

    std::unique_ptr<vtsim::Broadcast> broadcast;
    if (broadcastTo != 0) {
        broadcast = std::make_unique<vtsim::Broadcast>(vtsim::BroadcastOptions{
            static_cast<quint16>(broadcastTo), host.port(), parser.value(instanceID).toStdString(),
            parser.value(windowTitle).toStdString()});
        QObject::connect(&host, &vtsim::Host::stopped, broadcast.get(), &vtsim::Broadcast::stop);
        broadcast->start();
    }

    // Tests and scripts read the port from this first line; the control channel answers after it.
    std::printf("listening on ws://127.0.0.1:%u\n", static_cast<unsigned>(host.port()));
    std::fflush(stdout);
    control.start();
    return QCoreApplication::exec();
}
