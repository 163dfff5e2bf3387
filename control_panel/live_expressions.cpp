// Expressions on the live board: set on or off rather than toggled blindly, the seconds left of
// one that turns itself off, and a line for those that are on and that no hotkey can turn off.
#include "host_text.h"
#include "live_layer.h"
#include "live_widgets.h"
#include "log.h"
#include "messages.h"
#include "panel.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace control_panel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int LONG_PRESS_MS = 600;
constexpr int TICK_MS = 250; // the seconds left are redrawn a few times a second
// Less time left than this, to the next redraw, and the expression shows as over: its countdown
// would say "1 s" until then (for an expression the host says is over in 0.0001 s).
constexpr double LAST_MOMENT_S = TICK_MS / 1000.0;
// No event tells that a key was let go: while an expression is on only while its key is held, the
// state is asked for again this long after the last one came; and for one that ran out, no sooner
// than this after the last time it was asked for, however often the host says it ran out.
constexpr auto HELD_ASK_AFTER = std::chrono::seconds(1);
// Of a state, the marks of at most this many expressions are kept (one warning line a run); the
// line of those that no hotkey turns off names at most MAX_STUCK_SHOWN, and how many more.
constexpr size_t MAX_MARKS = 10000;
constexpr size_t MAX_STUCK_SHOWN = 8;

// What the buttons of one expression file show after their name, as the last state said.
struct Mark {
    bool held = false;  // on while its key is held; otherwise counting down
    double seconds = 0; // left when the state came
};
std::unordered_map<std::string, Mark> marks; // by expression file
// The expression buttons by file, as the board stands (built at its rebuild), and those of them
// that a mark of the last state is on, which a redraw goes through.
std::unordered_map<std::string, std::vector<QPointer<QPushButton>>> buttons_by_file;
struct Marked {
    std::string file;
    Mark mark;
    const std::vector<QPointer<QPushButton>>* buttons;
};
std::vector<Marked> marked;
bool holding = false; // an expression on only while its key is held, with a button or not
Clock::time_point last_state_at;
Clock::time_point last_asked_at; // for one that ran out, or one held
bool asked_again = false;        // since the last state
bool warned_unreadable = false;
bool warned_too_many = false;
QPointer<QTimer> ticker;

// The expressions on that no hotkey uses, by file and shown name: the line's buttons, and how
// many more it counts.
using Stuck = std::pair<std::string, QString>;
std::vector<Stuck> stuck;
size_t stuck_more = 0;
QPointer<QFrame> stuck_line;
QPointer<QLabel> stuck_more_label;

void set_expression(const std::string& file, bool on) {
    ws_server::request_expression_activation(file, on);
    ws_server::request_expression_state(); // the buttons then show what the host says
}

// The menu belongs to the window, not to the button: a rebuild of the board while it is open
// leaves it open.
void show_switch_menu(const std::string& file, const QPoint& global) {
    auto* menu = new QMenu(root);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Turn on"), menu, [file] { set_expression(file, true); });
    menu->addAction(QStringLiteral("Turn off"), menu, [file] { set_expression(file, false); });
    menu->popup(global);
}

// The marks of the last state on the buttons as the board stands; a button that had a mark and
// has none now loses its suffix.
void place_marks() {
    for (const auto& was : marked) {
        if (!marks.count(was.file)) {
            for (const auto& button : *was.buttons) {
                if (button) {
                    set_caption_suffix(button, {});
                }
            }
        }
    }
    marked.clear();
    for (const auto& [file, mark] : marks) {
        if (const auto shown = buttons_by_file.find(file); shown != buttons_by_file.end()) {
            marked.push_back({file, mark, &shown->second});
        }
    }
}

// The buttons' suffixes: the seconds left, or "while held"; an expression whose time has run out
// goes grey at once, and the host is asked for the state, once until it answers and at most once
// a second; while one is held, it is asked again a second after each state, as often at most.
void tick() {
    const auto now = Clock::now();
    const double since = std::chrono::duration<double>(now - last_state_at).count();
    bool counting = false;
    bool ran_out = false;
    for (const auto& [file, mark, buttons] : marked) {
        CaptionSuffix suffix;
        bool over = false;
        if (mark.held) {
            suffix = {QStringLiteral("while held"), QStringLiteral("held"),
                      QStringLiteral("while its key is held")};
        } else if (const double left = mark.seconds - since; left >= LAST_MOMENT_S) {
            const int seconds = static_cast<int>(std::ceil(left)); // at most a day's
            suffix = {QStringLiteral("%1 s").arg(seconds), {}, QStringLiteral("%1 s left").arg(seconds)};
            counting = true;
        } else {
            over = true;
        }
        for (const auto& button : *buttons) {
            if (!button) {
                continue;
            }
            if (over) {
                ran_out = true;
                set_role(button, "secondary");
            }
            set_caption_suffix(button, suffix);
        }
    }
    const bool due = ran_out || (holding && now - last_state_at >= HELD_ASK_AFTER);
    const bool may_ask = !asked_again && now - last_asked_at >= HELD_ASK_AFTER;
    if (due && may_ask) {
        asked_again = true;
        last_asked_at = now;
        ws_server::request_expression_state();
    }
    // Redrawn while one counts down or is held, and while the next question waits for its second.
    if (!counting && !holding && !(due && !asked_again)) {
        ticker->stop();
    }
}

// "On, and no hotkey turns it off": the expressions that are on and that no hotkey uses, each
// with a button that turns it off, and how many more there are. Built anew only when the ones it
// names change.
std::vector<Stuck> stuck_shown;

void show_stuck_line() {
    if (stuck_line && stuck == stuck_shown) {
        stuck_more_label->setText(QStringLiteral("and %1 more").arg(stuck_more));
        stuck_more_label->setVisible(stuck_more > 0);
        return;
    }
    delete stuck_line.data();
    stuck_shown = stuck;
    if (stuck.empty()) {
        return;
    }
    stuck_line = new QFrame(board_column->parentWidget());
    stuck_line->setObjectName(QStringLiteral("stuck_line"));
    auto* column = new QVBoxLayout(stuck_line);
    column->setContentsMargins(8, 4, 8, 4);
    auto* label = new QLabel(QStringLiteral("On, and no hotkey turns it off:"), stuck_line);
    set_role(label, "warning");
    column->addWidget(label);
    // The buttons in rows as wide as the board, as the board's own: the names are host text, each
    // cut to its button (the whole name is its tooltip).
    auto* grid = new EqualGrid(nullptr);
    column->addLayout(grid);
    for (const auto& [file, name] : stuck) {
        auto* off = new LiveButton(QStringLiteral("Turn off ") + name, stuck_line);
        off->setAccessibleName(QStringLiteral("Turn off ") + plain_host_text(name, HostText::bare));
        set_role(off, "warning");
        QObject::connect(off, &QPushButton::clicked, off, [file = file] { set_expression(file, false); });
        grid->addWidget(off);
    }
    stuck_more_label = new QLabel(QStringLiteral("and %1 more").arg(stuck_more), stuck_line);
    stuck_more_label->setVisible(stuck_more > 0);
    set_role(stuck_more_label, "warning");
    column->addWidget(stuck_more_label);
    board_column->insertWidget(1, stuck_line); // below the line that says the board is empty
}

void start_ticking() {
    if (!ticker) {
        ticker = new QTimer(root);
        ticker->setInterval(TICK_MS);
        QObject::connect(ticker, &QTimer::timeout, ticker, tick);
    }
    ticker->start();
    tick();
}

// Once a run: a line for what the host sent that the panel does not show.
void warn_once(bool& warned, const std::string& line) {
    if (!warned) {
        warned = true;
        ws_server::log_warning(line + " (said once a run)");
    }
}

} // namespace

void offer_expression_switch(QPushButton* button, const ws_server::HotkeyRecord& hotkey) {
    if (hotkey.file.empty()) {
        return;
    }
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(
        button, &QWidget::customContextMenuRequested, button,
        [button, file = hotkey.file](QPoint at) { show_switch_menu(file, button->mapToGlobal(at)); });
    // A long press opens the same menu, and the press then fires nothing.
    auto* press = new QTimer(button);
    press->setSingleShot(true);
    press->setInterval(LONG_PRESS_MS);
    QObject::connect(press, &QTimer::timeout, button, [button, file = hotkey.file] {
        button->setDown(false); // the release that follows is no click
        show_switch_menu(file, button->mapToGlobal(button->rect().center()));
    });
    on_event(button, [press](QEvent* event) {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            press->start();
        } else if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::Hide) {
            press->stop();
        }
    });
}

void show_expression_timers(const std::vector<ws_server::ExpressionRecord>& expressions) {
    expect_ui_thread("show_expression_timers");
    marks.clear();
    holding = false;
    stuck.clear();
    stuck_more = 0;
    for (const auto& expression : expressions) {
        if (!expression.active) {
            continue;
        }
        holding = holding || (expression.deactivateWhenKeyIsLetGo && !expression.autoDeactivateAfterSeconds);
        const std::string& file = expression.file;
        if (file.empty()) {
            continue;
        }
        if (expression.usedInHotkeys.empty()) {
            if (stuck.size() < MAX_STUCK_SHOWN) {
                stuck.emplace_back(file,
                                   QString::fromStdString(expression.name.empty() ? file : expression.name));
            } else {
                ++stuck_more;
            }
        }
        if (expression.autoDeactivateAfterSeconds && !expression.secondsRemaining) {
            warn_once(warned_unreadable,
                      "No countdown for the expression '" + ws_server::cut_text(file) +
                          "': its 'secondsRemaining' is missing, not a number or negative");
        } else if (expression.autoDeactivateAfterSeconds || expression.deactivateWhenKeyIsLetGo) {
            if (marks.size() < MAX_MARKS || marks.count(file)) {
                marks[file] = {!expression.autoDeactivateAfterSeconds,
                               expression.secondsRemaining.value_or(0)};
            } else {
                warn_once(warned_too_many, "An expression state with more than " + std::to_string(MAX_MARKS) +
                                               " expressions that count down or are held: the others show "
                                               "neither");
            }
        }
    }
    last_state_at = Clock::now();
    asked_again = false;
    place_marks();
    show_stuck_line();
    start_ticking();
}

void restore_expression_timers() {
    marked.clear(); // their buttons went with the board
    buttons_by_file.clear();
    for (const auto& [name, entry] : button_dict) {
        if (entry->widget && entry->type == "ToggleExpression" && !entry->file.empty()) {
            buttons_by_file[entry->file].push_back(entry->widget.data());
        }
    }
    place_marks();
    show_stuck_line();
    start_ticking();
}

void reset_expression_timers() {
    marks.clear();
    marked.clear();
    buttons_by_file.clear();
    holding = false;
    asked_again = false;
    last_asked_at = {};
    warned_unreadable = false;
    warned_too_many = false;
    stuck.clear();
    stuck_shown.clear();
    stuck_more = 0;
    delete ticker.data();
    delete stuck_line.data();
}

} // namespace control_panel
