// What the end-to-end tests drive: the real `quorvex` program, the simulated host and a window
// manager, each in its own process inside the virtual X display that xvfb-run gives the test.
// Everything here runs on the test's main thread; waits pump its event loop against a deadline.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// How long a test waits for the program's window, and for an exchange with the simulated host.
constexpr auto window_timeout = 30s;
constexpr auto exchange_timeout = 30s;

// Pumps the event loop until `done` holds or `timeout` has passed; returns whether it held.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Pumps the event loop for `duration`.
void pause(std::chrono::milliseconds duration);
// Wall-clock milliseconds since the epoch: the clock of the record's "time".
qint64 now_ms();

// A short-lived helper program (wmctrl, xdotool, import).
struct ToolResult {
    bool finished = false; // started and ended on its own before the time-out
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
    bool ok() const { return finished && exit_code == 0; }
};
ToolResult run_tool(const QString& program, const QStringList& arguments, int timeout_ms = 10000);

// The environment of every program a test starts: the test's own, with a private runtime
// directory, which a desktop session would provide and Qt asks for.
QProcessEnvironment child_environment(const QString& runtime_dir);

// Openbox in the test's display, its output in <dir>/openbox.log; gone with the object.
class WindowManager {
  public:
    explicit WindowManager(const QString& dir);
    ~WindowManager();
    // Whether it answers `wmctrl -m`.
    bool ready() const { return ready_; }
    // Why it is not ready, when it is not.
    QString state() const;

  private:
    QProcess process_;
    QString log_path_;
    bool ready_ = false;
};

// One line of the simulator's record file.
struct RecordLine {
    qint64 time = 0;
    std::string direction; // "in", "out" or "event"
    int session = 0;
    std::string event; // "connected" or "disconnected", for direction "event"
    bool close_frame = false;
    Json frame;               // the parsed text frame for "in" and "out"; null when it is not JSON
    std::string type() const; // the frame's messageType, or ""
    const Json& data() const; // the frame's data, or an empty object
};

// vts-simulator on 127.0.0.1, a free port (or `port`), recording to <dir>/record.jsonl.
class Simulator {
  public:
    Simulator(const QString& dir, const QStringList& options = {}, quint16 port = 0);
    ~Simulator();
    // Whether it started and told its port.
    bool started() const { return !url_.isEmpty(); }
    QString url() const { return url_; }
    QString record_path() const { return record_path_; }
    // Every line recorded so far; the file is read on from where the last call stopped.
    const std::vector<RecordLine>& record() const;
    bool running() const { return process_.state() == QProcess::Running; }
    // One line on the control channel; true when it was answered "ok".
    bool command(const QString& line);

  private:
    QProcess process_;
    QString url_;
    QString record_path_;
    mutable std::vector<RecordLine> lines_;
    mutable qint64 read_up_to_ = 0;
};

// The record lines of one session, in order.
std::vector<RecordLine> session_lines(const std::vector<RecordLine>& record, int session);
// The sessions, in order, whose client sent a request with pluginName "Quorvex".
std::vector<int> panel_sessions(const std::vector<RecordLine>& record);
// Whether the session has had an ExpressionStateResponse, every request of it has been answered
// and the record has not grown for `quiet`: the panel's opening exchange is over.
bool wait_for_settled_session(const Simulator& simulator, int session, std::chrono::milliseconds timeout,
                              std::chrono::milliseconds quiet = 400ms);
// The session's "disconnected" line, once the record has it.
std::optional<RecordLine> wait_for_disconnection(const Simulator& simulator, int session,
                                                 std::chrono::milliseconds timeout);

// e2e_driver: a second plugin that triggers hotkeys by name on the simulated host.
class Driver {
  public:
    Driver(const QString& url, const QStringList& hotkey_names, int gap_ms, bool loop,
           const QString& runtime_dir);
    ~Driver();
    bool running() const { return process_.state() == QProcess::Running; }

  private:
    QProcess process_;
};

// Writes plugin_config.json in `dir`: the endpoint and, when given, a token.
void write_config(const QString& dir, const QString& url, const std::optional<std::string>& token = {});
QByteArray read_file(const QString& path);

// A captured window, 8-bit RGB.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    unsigned pixel(int x, int y) const; // 0xRRGGBB
};
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};
// Solid rectangles, at least min_width by min_height, drawn in one of `colours`.
std::vector<Rect> find_solid_rects(const Image& image, const std::vector<unsigned>& colours, int min_width,
                                   int min_height);

// The program under test: the one built here, or the one QUORVEX_E2E_PANEL names, started through
// the launcher QUORVEX_E2E_LAUNCHER when that is set (scripts/test --windows: the Windows build's
// quorvex.exe, through Wine).
struct PanelUnderTest {
    QString program;
    QStringList arguments;
};
PanelUnderTest panel_under_test();
// Whether that program is the Windows build, run through Wine (scripts/test --windows).
bool panel_under_wine();

// How a panel is started: the program under test by default. The test of the installed package
// runs the desktop entry's command instead, with a home folder of its own.
struct PanelCommand {
    QString program = panel_under_test().program;
    QStringList arguments = panel_under_test().arguments;
    // Variables set in the environment of the panel, or removed from it when nullopt.
    std::vector<std::pair<QString, std::optional<QString>>> environment;
    // The command starts the panel as another process (a shell, a starter): its window is then
    // looked for by its title alone, which only the panel's has in the test's display.
    bool starts_another_process = false;
};

// The real `quorvex`, started in a working directory; its standard error goes to a file there.
class Panel {
  public:
    Panel(const QString& working_dir, const QString& runtime_dir, PanelCommand command = {});
    ~Panel();
    void start();
    bool running() const { return process_.state() == QProcess::Running; }
    qint64 pid() const { return pid_; }
    // The X window id of its window titled "Quorvex" (or "Quorvex · …"), as `wmctrl -lp` lists it.
    std::optional<QString> window() const;
    std::optional<QString> wait_for_window(std::chrono::milliseconds timeout) const;
    // Asks the window manager to close the window, as its close button does (WM_DELETE_WINDOW).
    // Returns the wall-clock time just before the request, or nullopt when there is no window.
    std::optional<qint64> request_close();
    // Waits for the process to end by the wall-clock deadline.
    bool wait_for_exit_by(qint64 deadline_ms);
    int exit_code() const { return process_.exitCode(); }
    QProcess::ExitStatus exit_status() const { return process_.exitStatus(); }
    QString stderr_text() const;
    std::optional<Image> capture() const;

  private:
    QProcess process_;
    QString stderr_path_;
    QString runtime_dir_;
    PanelCommand command_;
    qint64 pid_ = 0;
};

// A window's place and size on the screen, as the window system has them.
std::optional<Rect> window_geometry(const QString& window);

// The open list of the panel's drop-down: its one visible window besides the main one, in screen
// coordinates.
std::optional<Rect> find_popup(const Panel& panel, const QString& main_window);

// The lines of `text` that match none of `allowed` (whole-line matches); empty lines are ignored.
// Under Wine, the two lines that Qt's windows platform writes about Wine's DPI functions (stubs
// there; Windows 10 has them) are allowed too.
std::vector<std::string> unexpected_lines(const QString& text, std::vector<std::regex> allowed = {});

} // namespace e2e
