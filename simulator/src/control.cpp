/*
 * Reads the host's user's commands from standard input and answers each on standard output. Input
 * arrives in pieces of any size: take buffers them in pending_, cuts out each complete line, runs
 * it and writes its answer; end runs a last line that has no newline. run takes the first word as
 * the command, passes the rest to the matching Host method and turns the problem string it returns
 * into "ok" or "error: ...". On Windows the pieces come from a detached reading thread that queues
 * them on the event loop; elsewhere a QSocketNotifier reads them on the event loop itself.
 */
#include "control.h"

#include <cstdio>
#include <utility>

// Reading standard input. POSIX: the event loop watches it with a QSocketNotifier and reads what
// is there. Windows cannot watch a console or a pipe that way: a thread of its own blocks reading
// it and queues each piece on the event loop.
#if defined(_WIN32)
#include <QCoreApplication>
#include <QPointer>
#include <thread>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "host.h"

namespace vtsim {

namespace {

// Splits off the first word; `rest` is what follows it, without the blanks between.
std::string_view first_word(std::string_view text, std::string_view* rest) {
    // find_first_of gives npos when there is no blank, so min turns that into the end of the text.
    // For example, "load  m1" gives end 4 and next 6, returns "load" and leaves rest "m1"; with an
    // empty text both are 0.
    const size_t end = std::min(text.find_first_of(" \t"), text.size());
    const size_t next = std::min(text.find_first_not_of(" \t", end), text.size());
    *rest = text.substr(next);
    return text.substr(0, end);
}

// Also strips '\r', so a line that ended in "\r\n" loses its carriage return once take has split
// it at '\n'. A line of blanks only gives an empty view.
std::string_view trimmed(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos)
        return {};
    return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

// The Host methods report success with an empty problem string: "" becomes "ok", and "no such
// model" becomes "error: no such model".
std::string result(const std::string& problem) {
    return problem.empty() ? "ok" : "error: " + problem;
}

} // namespace

Control::Control(Host& host, QObject* parent) : QObject(parent), host_(host) {}

// Windows: a reading thread (see the top of this file); POSIX: a notifier on the event loop.
#if defined(_WIN32)

void Control::start() {
    // The thread is detached and may outlive this object, so each queued action first checks the
    // guarded pointer and does nothing once the Control is gone.
    QPointer<Control> self(this);
    std::thread([self] {
        char buffer[4096];
        const auto post = [&](auto action) {
            // The queued call runs on the application object's thread, so take and end always run
            // on the event loop and never on the reading thread.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, action] {
                    if (self)
                        action(*self);
                },
                Qt::QueuedConnection);
        };
        // fgets stops after 4095 characters, so a longer line arrives in several pieces, which
        // take joins because it keeps everything up to a newline. Each piece is copied into its
        // own string because the buffer is reused.
        while (std::fgets(buffer, sizeof buffer, stdin))
            post([piece = std::string(buffer)](Control& control) { control.take(piece); });
        // Queued after every piece, so end sees the whole input. It runs after end of file and
        // after a read error alike.
        post([](Control& control) { control.end(); });
    }).detach(); // it ends with the process, possibly still waiting for a line
}

#else

void Control::start() {
    // F_GETFL fails when descriptor 0 is not open. Then no notifier is made and end never runs.
    if (::fcntl(STDIN_FILENO, F_GETFL) < 0)
        return; // no standard input at all
    notifier_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // An interrupted or would-block read is not an end; the notifier fires again when there is
        // data.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0) {
            // At end of file the descriptor stays readable, so an enabled notifier would keep
            // firing.
            notifier_->setEnabled(false);
            end(); // (or a broken standard input)
            return;
        }
        take(std::string_view(buffer, static_cast<size_t>(n)));
    });
}

#endif

void Control::take(std::string_view piece) {
    pending_.append(piece);
    // Pieces may split lines anywhere. For example, pending "lo" plus the piece "ad m1\nunl" runs
    // "load m1" and keeps "unl". Blank lines get no answer at all.
    for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (!trimmed(line).empty())
            answer(run(line));
    }
}

void Control::end() {
    // A last line without a newline still counts.
    if (!trimmed(pending_).empty())
        answer(run(std::exchange(pending_, {})));
}

void Control::answer(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed after every answer, so a program reading through a pipe, where standard output is
    // fully buffered, sees each answer at once.
    std::fflush(stdout);
}

std::string Control::run(std::string_view line) {
    std::string_view rest;
    // The line is trimmed at both ends first, so rest has no outer blanks but keeps the blanks
    // inside it. For example, a JSON argument with spaces reaches the Host whole.
    const std::string_view command = first_word(trimmed(line), &rest);
    // For commands without an argument: anything after the command word is refused, and the action
    // does not run.
    const auto no_argument = [&](auto action) -> std::string {
        if (!rest.empty())
            return "error: " + std::string(command) + " takes no argument";
        action();
        return "ok";
    };

    if (command == "add-model") {
        if (rest.empty())
            return "error: add-model needs a model, as a JSON object";
        return result(host_.addModel(std::string(rest)));
    }
    if (command == "set-hotkeys") {
        std::string_view json;
        // The modelID is the first word, and everything after it, blanks included, is the JSON
        // array.
        const std::string_view model = first_word(rest, &json);
        if (model.empty() || json.empty())
            return "error: set-hotkeys needs a modelID and the hotkeys, as a JSON array";
        return result(host_.setHotkeys(std::string(model), std::string(json)));
    }
    if (command == "load") {
        std::string_view more;
        const std::string_view model = first_word(rest, &more);
        if (model.empty() || !more.empty())
            return "error: load needs one modelID";
        return result(host_.loadModelAsUser(std::string(model)));
    }
    if (command == "unload")
        return rest.empty() ? result(host_.loadModelAsUser({})) : "error: unload takes no argument";
    if (command == "trigger") {
        if (rest.empty())
            return "error: trigger needs a hotkey ID or name";
        // The whole rest is the ID or name, so a hotkey name with spaces works.
        return result(host_.triggerHotkeyAsUser(std::string(rest)));
    }
    if (command == "let-go") {
        if (rest.empty())
            return "error: let-go needs a hotkey ID or name";
        return result(host_.letGoOfHotkey(std::string(rest)));
    }
    if (command == "load-item") {
        if (rest.empty())
            return "error: load-item needs an item, as a JSON object";
        return result(host_.loadItem(std::string(rest)));
    }
    if (command == "unload-item") {
        std::string_view more;
        const std::string_view item = first_word(rest, &more);
        if (item.empty() || !more.empty())
            return "error: unload-item needs one instanceID";
        return result(host_.unloadItem(std::string(item)));
    }
    if (command == "revoke-tokens")
        return no_argument([&] { host_.revokeTokens(); });
    if (command == "deny-token") {
        // Only lowercase "on" or "off" exactly.
        if (rest != "on" && rest != "off")
            return "error: deny-token needs on or off";
        host_.setDenyTokens(rest == "on");
        return "ok";
    }
    if (command == "drop")
        return no_argument([&] { host_.dropSessions(); });
    if (command == "close")
        return no_argument([&] { host_.closeSessions(); });
    if (command == "quit")
        return no_argument(
            [&] { QMetaObject::invokeMethod(this, &Control::quitRequested, Qt::QueuedConnection); });
    return "error: unknown command \"" + std::string(command) + "\"";
}

} // namespace vtsim
