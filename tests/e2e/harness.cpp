/*
 * Test-side helpers that start and watch the processes of an end-to-end run: a window manager, the
 * recording host simulator, a hotkey driver and the panel itself, each a QProcess stopped by its
 * destructor. Waits poll a condition while pumping the Qt event loop, so nothing blocks longer
 * than one short step. The simulator's record file is parsed incrementally into a cached list that
 * the session helpers filter and inspect. Panel windows are found, closed, measured and captured
 * through the external tools wmctrl, xdotool and import. Captures are decoded from PPM and
 * searched for solid colour blocks.
 */
#include "harness.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>

namespace e2e {

// Checks `done` before the deadline, so even a zero timeout evaluates it once. Each round pumps
// events for at most 10 ms and then sleeps 20 ms, so conditions are polled about every 30 ms.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(20);
    }
}

void pause(std::chrono::milliseconds duration) {
    // The condition never holds, so this returns only when `duration` has passed, with events
    // pumped all along.
    wait_until([] { return false; }, duration);
}

qint64 now_ms() {
    return QDateTime::currentMSecsSinceEpoch();
}

ToolResult run_tool(const QString& program, const QStringList& arguments, int timeout_ms) {
    ToolResult result;
    QProcess process;
    process.start(program, arguments);
    // A program that cannot start, or that overruns, leaves the default result: finished false and
    // exit_code -1, so ok() is false.
    if (!process.waitForStarted(timeout_ms)) {
        return result;
    }
    if (!process.waitForFinished(timeout_ms)) {
        // A hung tool is killed and reaped briefly so no process outlives the call; its partial
        // output is dropped.
        process.kill();
        process.waitForFinished(1000);
        return result;
    }
    // A crash counts as not finished, even though exitCode() would still give a number.
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exit_code = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QProcessEnvironment child_environment(const QString& runtime_dir) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_dir);
    return environment;
}

namespace {

// Ends a process of ours: politely first, then for sure.
void stop(QProcess& process) {
    // Already ended, or never started: nothing to stop, and the destructors rely on this.
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    // Three seconds for a graceful exit after terminate(); only then kill(), with another three
    // seconds to reap.
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

// ---- Window manager ----

WindowManager::WindowManager(const QString& dir) {
    log_path_ = QDir(dir).filePath(QStringLiteral("openbox.log"));
    // Append mode keeps the output of every retry below in one log, which state() quotes.
    process_.setStandardOutputFile(log_path_, QIODevice::Append);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // Openbox has been seen failing to open a display that xvfb-run had just handed over, when
    // one run followed another closely: so the server is waited for, and openbox is started
    // again when it could not connect.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Time left before the shared 20 s deadline; it goes negative once the deadline has passed.
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                     std::chrono::steady_clock::now());
    };
    while (!ready_ && left() > 0ms) {
        // xdpyinfo succeeds only once the X server accepts connections. If the whole budget runs
        // out first, ready_ stays false.
        if (!wait_until([] { return run_tool(QStringLiteral("xdpyinfo"), {}).ok(); }, left())) {
            break;
        }
        // The same QProcess is restarted on each retry; stop() has left it NotRunning by then.
        process_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!process_.waitForStarted(5000)) {
            break;
        }
        // Ends early when openbox exits, for instance because it failed to open the display,
        // rather than waiting out the whole budget.
        wait_until(
            [this] {
                return process_.state() != QProcess::Running ||
                       run_tool(QStringLiteral("wmctrl"), {QStringLiteral("-m")}).ok();
            },
            left());
        // Both conditions are checked again, because the wait may also have ended by timeout.
        ready_ = process_.state() == QProcess::Running &&
                 run_tool(QStringLiteral("wmctrl"), {QStringLiteral("-m")}).ok();
        if (!ready_) {
            stop(process_);
            // Short gap before the next attempt, so the server is not hit again at once.
            pause(200ms);
        }
    }
}

QString WindowManager::state() const {
    // exitCode() is only meaningful once openbox has ended, which is the branch where it is
    // printed.
    QString text = process_.state() == QProcess::Running
                       ? QStringLiteral("openbox runs but wmctrl -m fails")
                       : QStringLiteral("openbox ended with %1").arg(process_.exitCode());
    // Rerun here so the message shows wmctrl's own output at the time it is asked.
    const ToolResult check = run_tool(QStringLiteral("wmctrl"), {QStringLiteral("-m")});
    return text + QStringLiteral("; DISPLAY=%1; wmctrl -m: %2; openbox said: %3")
                      .arg(qEnvironmentVariable("DISPLAY"), QString::fromUtf8(check.out + check.err),
                           QString::fromUtf8(read_file(log_path_)));
}

WindowManager::~WindowManager() {
    stop(process_);
}

// ---- Record ----

std::string RecordLine::type() const {
    // A frame that failed to parse is not an object, so it yields the empty string, as a missing
    // or non-string messageType does.
    if (frame.is_object()) {
        const auto it = frame.find("messageType");
        if (it != frame.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return {};
}

const Json& RecordLine::data() const {
    // A static so the reference stays valid; callers can chain value() on it without a null check.
    static const Json empty = Json::object();
    if (frame.is_object()) {
        const auto it = frame.find("data");
        if (it != frame.end() && it->is_object()) {
            return *it;
        }
    }
    return empty;
}

Simulator::Simulator(const QString& dir, const QStringList& options, quint16 port) {
    record_path_ = QDir(dir).filePath(QStringLiteral("record.jsonl"));
    // Only standard error goes to the test's output; standard output stays readable here, both for
    // the endpoint line and for command answers.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(SIMULATOR_BIN), QStringList{QStringLiteral("--port"), QString::number(port),
                                                              QStringLiteral("--record"), record_path_} +
                                                      options);
    if (!process_.waitForStarted(5000)) {
        return;
    }
    // The first line on stdout names the endpoint.
    QByteArray out;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // Reads until the first newline, process exit or 15 s. When no line arrives, url_ stays empty
    // and started() reports false.
    while (!out.contains('\n') && process_.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < deadline) {
        process_.waitForReadyRead(100);
        out += process_.readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n'));
    const QByteArray prefix = "listening on ";
    // For example, "listening on X\n" gives url_ "X", trimmed of surrounding whitespace.
    if (line.startsWith(prefix)) {
        url_ = QString::fromUtf8(line.mid(prefix.size())).trimmed();
    }
}

bool Simulator::command(const QString& line) {
    // The command and its answer share the process's stdin and stdout, one line each way.
    process_.write((line + QLatin1Char('\n')).toUtf8());
    process_.waitForBytesWritten(5000);
    QByteArray answer;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Collects up to one line for at most 10 s. Silence, exit or any answer other than "ok" gives
    // false.
    while (!answer.contains('\n') && process_.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < deadline) {
        process_.waitForReadyRead(100);
        answer += process_.readLine();
    }
    return answer.trimmed() == "ok";
}

Simulator::~Simulator() {
    stop(process_);
}

// Each call reads only the bytes after read_up_to_ and appends them to the cached lines_, so the
// returned reference always holds every parsed line so far. A file that cannot be opened yet
// leaves the cache as it is.
const std::vector<RecordLine>& Simulator::record() const {
    QFile file(record_path_);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(read_up_to_)) {
        return lines_;
    }
    const QByteArray bytes = file.readAll();
    qsizetype start = 0;
    // A line still being written has no newline yet: it is read next time.
    for (qsizetype end = bytes.indexOf('\n'); end >= 0; start = end + 1, end = bytes.indexOf('\n', start)) {
        // Parsing without exceptions: a malformed line gives a non-object and is skipped, but
        // still counts as consumed.
        const Json value = Json::parse(bytes.begin() + start, bytes.begin() + end, nullptr, false);
        if (!value.is_object()) {
            continue;
        }
        RecordLine line;
        line.time = value.value("time", qint64{0});
        line.direction = value.value("direction", std::string());
        line.session = value.value("session", 0);
        line.event = value.value("event", std::string());
        line.close_frame = value.value("closeFrame", false);
        // The frame is stored as a JSON string inside the line and is parsed a second time;
        // without a string frame, frame stays null.
        if (const auto frame = value.find("frame"); frame != value.end() && frame->is_string()) {
            line.frame = Json::parse(frame->get<std::string>(), nullptr, false);
        }
        lines_.push_back(std::move(line));
    }
    // Only whole lines are consumed; the trailing partial line stays unread.
    read_up_to_ += start;
    return lines_;
}

std::vector<RecordLine> session_lines(const std::vector<RecordLine>& record, int session) {
    std::vector<RecordLine> lines;
    // Copies the lines, keeping record order, so the result stays valid while record() keeps
    // growing.
    std::copy_if(record.begin(), record.end(), std::back_inserter(lines),
                 [session](const RecordLine& line) { return line.session == session; });
    return lines;
}

std::vector<int> panel_sessions(const std::vector<RecordLine>& record) {
    std::vector<int> sessions;
    for (const auto& line : record) {
        // Sessions are kept in the order of their first matching incoming line. The linear find
        // removes duplicates, which is fine for a handful of sessions.
        if (line.direction == "in" && line.data().value("pluginName", std::string()) == "Quorvex" &&
            std::find(sessions.begin(), sessions.end(), line.session) == sessions.end()) {
            sessions.push_back(line.session);
        }
    }
    return sessions;
}

namespace {

bool is_event(const std::string& type) {
    // The suffix must follow at least one character: "FooEvent" counts, while "Event" alone does
    // not.
    return type.size() > 5 && type.compare(type.size() - 5, 5, "Event") == 0;
}

} // namespace

bool wait_for_settled_session(const Simulator& simulator, int session, std::chrono::milliseconds timeout,
                              std::chrono::milliseconds quiet) {
    size_t last_size = 0;
    auto last_change = std::chrono::steady_clock::now();
    return wait_until(
        [&] {
            const auto& record = simulator.record();
            // Any growth of the record, in any session, restarts the quiet period. Since last_size
            // starts at 0, a non-empty record never settles on the first poll.
            if (record.size() != last_size) {
                last_size = record.size();
                last_change = std::chrono::steady_clock::now();
                return false;
            }
            size_t requests = 0;
            size_t answers = 0;
            bool expressions = false;
            for (const auto& line : session_lines(record, session)) {
                // Every incoming line counts as a request. Outgoing lines count as answers unless
                // their type ends in "Event", since events are pushed rather than answering
                // anything.
                if (line.direction == "in") {
                    ++requests;
                } else if (line.direction == "out" && !is_event(line.type())) {
                    ++answers;
                    expressions = expressions || line.type() == "ExpressionStateResponse";
                }
            }
            // Settled means an ExpressionStateResponse was sent, answers have caught up with
            // requests, and nothing has been recorded for `quiet`.
            return expressions && answers >= requests &&
                   std::chrono::steady_clock::now() - last_change >= quiet;
        },
        timeout);
}

std::optional<RecordLine> wait_for_disconnection(const Simulator& simulator, int session,
                                                 std::chrono::milliseconds timeout) {
    std::optional<RecordLine> found;
    wait_until(
        [&] {
            // Rescans the whole session on each poll; the first "disconnected" line wins. After a
            // timeout the result stays empty.
            for (const auto& line : session_lines(simulator.record(), session)) {
                if (line.direction == "event" && line.event == "disconnected") {
                    found = line;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

// ---- Driver ----

Driver::Driver(const QString& url, const QStringList& hotkey_names, int gap_ms, bool loop,
               const QString& runtime_dir) {
    // Command line: url, --gap <ms>, optionally --loop, then the hotkey names.
    QStringList arguments{url, QStringLiteral("--gap"), QString::number(gap_ms)};
    if (loop) {
        arguments << QStringLiteral("--loop");
    }
    process_.setProcessEnvironment(child_environment(runtime_dir));
    // Standard output is discarded and standard error is forwarded. Whether it started is not
    // checked here; running() reports it.
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(DRIVER_BIN), arguments + hotkey_names);
    process_.waitForStarted(5000);
}

Driver::~Driver() {
    stop(process_);
}

// ---- Files ----

void write_config(const QString& dir, const QString& url, const std::optional<std::string>& token) {
    // The JSON is written by hand to fix the key order. dump() on a Json string supplies the
    // quoting and escaping, and the token line brings its own trailing comma.
    std::string text = "{\n";
    if (token) {
        text += "    \"authenticationToken\": " + Json(*token).dump() + ",\n";
    }
    text += "    \"api_url\": " + Json(url.toStdString()).dump() + "\n}";
    QFile file(QDir(dir).filePath(QStringLiteral("plugin_config.json")));
    // A file that cannot be opened is silently left unwritten, and so is a failed write.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(text.data(), static_cast<qint64>(text.size()));
    }
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    // An unreadable file and an empty one both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ---- Images ----

unsigned Image::pixel(int x, int y) const {
    // Row-major with three bytes per pixel; x and y must lie inside the image. For width 4, pixel
    // (2, 1) starts at (1*4+2)*3 = 18.
    const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return (unsigned{rgb[at]} << 16) | (unsigned{rgb[at + 1]} << 8) | unsigned{rgb[at + 2]};
}

namespace {

// A binary PPM (P6), as `import ... ppm:-` writes it: 8-bit samples, or 16-bit ones (big-endian)
// of which the high byte is kept.
std::optional<Image> parse_ppm(const QByteArray& bytes) {
    qsizetype at = 0;
    // Skips whitespace and '#' comments up to the line end; the newline itself is then skipped as
    // whitespace.
    const auto skip_space = [&] {
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') {
                    ++at;
                }
            } else if (std::isspace(static_cast<unsigned char>(bytes[at]))) {
                ++at;
            } else {
                break;
            }
        }
    };
    const auto number = [&]() -> long {
        skip_space();
        // -1 marks "no digits", so a missing header field fails the check below.
        long value = -1;
        while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at]))) {
            value = (value < 0 ? 0 : value * 10) + (bytes[at] - '0');
            ++at;
        }
        return value;
    };
    if (!bytes.startsWith("P6")) {
        return std::nullopt;
    }
    at = 2;
    const long width = number();
    const long height = number();
    const long maxval = number();
    // Only the two maxval forms produced by `import` are accepted.
    if (width <= 0 || height <= 0 || (maxval != 255 && maxval != 65535) || at >= bytes.size()) {
        return std::nullopt;
    }
    ++at; // the one whitespace byte before the samples
    // With 65535, each sample is two big-endian bytes, and only the first, high byte is taken.
    const size_t sample_bytes = maxval == 255 ? 1 : 2;
    const auto samples = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    // For a 2×1 image at maxval 65535: 6 samples need 12 bytes after the header.
    if (static_cast<size_t>(bytes.size() - at) < samples * sample_bytes) {
        return std::nullopt;
    }
    Image image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.rgb.resize(samples);
    for (size_t i = 0; i < samples; ++i) {
        image.rgb[i] = static_cast<unsigned char>(bytes[at + static_cast<qsizetype>(i * sample_bytes)]);
    }
    return image;
}

} // namespace

std::vector<Rect> find_solid_rects(const Image& image, const std::vector<unsigned>& colours, int min_width,
                                   int min_height) {
    const std::set<unsigned> wanted(colours.begin(), colours.end());
    // One flag per pixel. A pixel is marked when pushed, so it is never pushed twice, and every
    // region, kept or not, is visited only once.
    std::vector<char> seen(static_cast<size_t>(image.width) * static_cast<size_t>(image.height), 0);
    const auto index = [&](int x, int y) {
        return static_cast<size_t>(y) * static_cast<size_t>(image.width) + x;
    };
    std::vector<Rect> rects;
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (seen[index(x, y)] || !wanted.count(image.pixel(x, y))) {
                continue;
            }
            // One 4-connected region of the wanted colours.
            int left = x, right = x, top = y, bottom = y;
            long count = 0;
            // Depth-first fill with an explicit stack, so large regions cannot overflow the call
            // stack. It tracks the bounding box and the pixel count.
            stack.assign({{x, y}});
            seen[index(x, y)] = 1;
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                ++count;
                left = std::min(left, px);
                right = std::max(right, px);
                top = std::min(top, py);
                bottom = std::max(bottom, py);
                const std::pair<int, int> next[] = {{px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}};
                for (const auto& [nx, ny] : next) {
                    if (nx >= 0 && ny >= 0 && nx < image.width && ny < image.height && !seen[index(nx, ny)] &&
                        wanted.count(image.pixel(nx, ny))) {
                        seen[index(nx, ny)] = 1;
                        stack.emplace_back(nx, ny);
                    }
                }
            }
            const Rect rect{left, top, right - left + 1, bottom - top + 1};
            // Mostly filled: a button's caption leaves holes, its rounded corners a few pixels.
            if (rect.width >= min_width && rect.height >= min_height &&
                count * 10 >= static_cast<long>(rect.width) * rect.height * 7) {
                rects.push_back(rect);
            }
        }
    }
    return rects;
}

// ---- Panel ----

PanelUnderTest panel_under_test() {
    // Three cases: the built binary; the program named by QUORVEX_E2E_PANEL; or that program
    // passed as the single argument to QUORVEX_E2E_LAUNCHER.
    QString program = qEnvironmentVariable("QUORVEX_E2E_PANEL");
    if (program.isEmpty()) {
        return {QStringLiteral(QUORVEX_BIN), {}};
    }
    const QString launcher = qEnvironmentVariable("QUORVEX_E2E_LAUNCHER");
    if (launcher.isEmpty()) {
        return {program, {}};
    }
    return {launcher, {program}};
}

bool panel_under_wine() {
    // Both variables must be set, matching the launcher case of panel_under_test().
    return qEnvironmentVariable("QUORVEX_E2E_PANEL").endsWith(QLatin1String(".exe")) &&
           !qEnvironmentVariable("QUORVEX_E2E_LAUNCHER").isEmpty();
}

Panel::Panel(const QString& working_dir, const QString& runtime_dir, PanelCommand command)
    : runtime_dir_(runtime_dir), command_(std::move(command)) {
    // The constructor only stores settings; nothing runs until start().
    process_.setWorkingDirectory(working_dir);
    stderr_path_ = QDir(working_dir).filePath(QStringLiteral("quorvex.stderr"));
}

Panel::~Panel() {
    stop(process_);
}

void Panel::start() {
    QProcessEnvironment environment = child_environment(runtime_dir_);
    // Overrides are applied in order, so a later entry for the same name wins; nullopt removes the
    // variable.
    for (const auto& [name, value] : command_.environment) {
        if (value) {
            environment.insert(name, *value);
        } else {
            environment.remove(name);
        }
    }
    process_.setProcessEnvironment(environment);
    process_.setStandardOutputFile(QProcess::nullDevice());
    // A plain file path opens in truncate mode, so stderr_text() shows only this run.
    process_.setStandardErrorFile(stderr_path_); // truncated: each run has its own
    process_.start(command_.program, command_.arguments);
    process_.waitForStarted(5000);
    // Stays 0 when the start failed, and window() then finds nothing.
    pid_ = process_.processId();
}

std::optional<QString> Panel::window() const {
    if (pid_ <= 0) {
        return std::nullopt;
    }
    // wmctrl -lp: "<id> <desktop> <pid> <host> <title>", the title being the rest of the line.
    const ToolResult listed = run_tool(QStringLiteral("wmctrl"), {QStringLiteral("-lp")});
    if (!listed.ok()) {
        return std::nullopt;
    }
    for (const QByteArray& raw : listed.out.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        // Fields are split on runs of spaces; fields[2] is the pid compared below.
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Needs at least five fields, the fifth being the start of the title. The pid filter is
        // skipped for commands that start another process.
        if (fields.size() < 5 || (!command_.starts_another_process && fields[2] != QString::number(pid_))) {
            continue;
        }
        // Everything after the host field is the title.
        qsizetype at = 0;
        // Finds each of the first four fields in turn, starting from the end of the previous one.
        // at thus lands just after the host field, whatever spacing separates them.
        for (int field = 0; field < 4; ++field) {
            at = line.indexOf(fields[field], at) + fields[field].size();
        }
        // "Quorvex", or with the live layout "Quorvex · <model> · <connection>".
        const QString title = line.mid(at).trimmed();
        if (title == QLatin1String("Quorvex") || title.startsWith(QStringLiteral("Quorvex · "))) {
            // fields[0] is the window id exactly as wmctrl prints it, in hex.
            return fields[0];
        }
    }
    return std::nullopt;
}

std::optional<QString> Panel::wait_for_window(std::chrono::milliseconds timeout) const {
    std::optional<QString> id;
    wait_until(
        [&] {
            id = window();
            // Also stops once the process has ended, since no window can appear then.
            return id.has_value() || process_.state() != QProcess::Running;
        },
        timeout);
    return id;
}

std::optional<qint64> Panel::request_close() {
    const auto id = window();
    if (!id) {
        return std::nullopt;
    }
    // Taken before wmctrl runs, so a delay measured from it includes the tool's own run time. The
    // tool's result is not checked.
    const qint64 requested = now_ms();
    // _NET_CLOSE_WINDOW to the window manager, which sends the window WM_DELETE_WINDOW.
    run_tool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), *id});
    return requested;
}

bool Panel::wait_for_exit_by(qint64 deadline_ms) {
    if (process_.state() == QProcess::NotRunning) {
        return true;
    }
    const qint64 left = deadline_ms - now_ms();
    // left is clamped to at least 1 ms, because waitForFinished(-1) would wait without limit once
    // the deadline has passed. The state check also covers a process that ended during the call.
    return process_.waitForFinished(static_cast<int>(std::max<qint64>(left, 1))) ||
           process_.state() == QProcess::NotRunning;
}

QString Panel::stderr_text() const {
    return QString::fromUtf8(read_file(stderr_path_));
}

std::optional<Image> Panel::capture() const {
    const auto id = window();
    if (!id) {
        return std::nullopt;
    }
    const ToolResult shot =
        run_tool(QStringLiteral("import"), {QStringLiteral("-window"), *id, QStringLiteral("-depth"),
                                            QStringLiteral("8"), QStringLiteral("ppm:-")});
    if (!shot.ok()) {
        return std::nullopt;
    }
    return parse_ppm(shot.out);
}

std::vector<std::string> unexpected_lines(const QString& text, std::vector<std::regex> allowed) {
    // allowed is taken by value, so these patterns never reach the caller's list.
    if (panel_under_wine()) {
        allowed.emplace_back(R"(qt\.qpa\.windows: SetProcessDpiAwarenessContext\(.*\) failed: .*)");
        allowed.emplace_back(
            R"(EnableNonClientDpiScaling\(\) failed for HWND .* \(Call not implemented\.\))");
    }
    std::vector<std::string> lines;
    for (QString line : text.split(QLatin1Char('\n'))) {
        // A Windows program's standard error is in text mode: its lines end in "\r\n".
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        const std::string utf8 = line.toStdString();
        // Also skips lines that held only "\r".
        if (utf8.empty()) {
            continue;
        }
        if (std::none_of(allowed.begin(), allowed.end(),
                         [&](const std::regex& pattern) { return std::regex_match(utf8, pattern); })) {
            lines.push_back(utf8);
        }
    }
    return lines;
}

std::optional<Rect> window_geometry(const QString& window) {
    const auto out = run_tool(QStringLiteral("xdotool"),
                              {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    if (!out.ok()) {
        return std::nullopt;
    }
    Rect rect;
    for (const auto& line : QString::fromUtf8(out.out).split(QLatin1Char('\n'))) {
        // `--shell` prints KEY=value lines; other keys are ignored. A missing or non-numeric value
        // leaves 0.
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (line.startsWith(QLatin1String("X="))) {
            rect.x = value;
        } else if (line.startsWith(QLatin1String("Y="))) {
            rect.y = value;
        } else if (line.startsWith(QLatin1String("WIDTH="))) {
            rect.width = value;
        } else if (line.startsWith(QLatin1String("HEIGHT="))) {
            rect.height = value;
        }
    }
    return rect;
}

std::optional<Rect> find_popup(const Panel& panel, const QString& main_window) {
    const auto found =
        run_tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--pid"), QString::number(panel.pid())});
    for (const auto& id : QString::fromUtf8(found.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // xdotool prints decimal ids, while main_window comes from wmctrl in hex. Base 0 reads the
        // 0x prefix, so "0xa00003" equals "10485763".
        if (id.toULongLong() == main_window.toULongLong(nullptr, 0)) {
            continue;
        }
        const Rect rect = window_geometry(id).value_or(Rect{});
        // The first other visible window larger than 50×10 is taken to be the popup; smaller
        // windows are skipped. If xdotool fails, its output is empty and nothing is found.
        if (rect.width > 50 && rect.height > 10) {
            return rect;
        }
    }
    return std::nullopt;
}

} // namespace e2e
