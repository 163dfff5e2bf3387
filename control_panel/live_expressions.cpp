// Expressions on the live board: set on or off rather than toggled blindly, the seconds left of
// one that turns itself off, and a line for those that are on and that no hotkey can turn off.
#include "host_text.h"
#include "live_layer.h"
#include "live_widgets.h"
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
#include <algorithm>
#include <chrono>
#include <cmath>

namespace control_panel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int LONG_PRESS_MS = 600;
constexpr int TICK_MS = 250; // the seconds left are redrawn a few times a second
// No event tells that a key was let go: while an expression is on only while its key is held, the
// state is asked for again this long after the last one came.
constexpr auto HELD_ASK_AFTER = std::chrono::seconds(1);

// The last expression state, and when it came: the seconds left count down from there.
std::vector<ws_server::ExpressionRecord> last_expressions;
Clock::time_point last_state_at;
bool asked_again = false; // since the last state: for one that ran out, or one held
QPointer<QTimer> ticker;
QPointer<QFrame> stuck_line;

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

double seconds_left(const ws_server::ExpressionRecord& expression) {
    return expression.secondsRemaining - std::chrono::duration<double>(Clock::now() - last_state_at).count();
}

// The buttons' suffixes: the seconds left, or "while held"; an expression whose time has run out
// goes grey at once, and the host is asked for the state once; while one is held, it is asked
// again a second after each state.
void tick() {
    bool counting = false;
    bool ran_out = false;
    const bool held =
        std::any_of(last_expressions.begin(), last_expressions.end(), [](const auto& expression) {
            return expression.active && expression.deactivateWhenKeyIsLetGo &&
                   !expression.autoDeactivateAfterSeconds;
        });
    for (const auto& [name, entry] : button_dict) {
        if (!entry->widget || entry->type != "ToggleExpression") {
            continue;
        }
        CaptionSuffix suffix;
        for (const auto& expression : last_expressions) {
            if (!expression.active || expression.file != entry->file || entry->file.empty()) {
                continue;
            }
            if (expression.autoDeactivateAfterSeconds) {
                const double left = seconds_left(expression);
                if (left > 0) {
                    const int seconds = static_cast<int>(std::ceil(left));
                    suffix = {
                        QStringLiteral("%1 s").arg(seconds), {}, QStringLiteral("%1 s left").arg(seconds)};
                    counting = true;
                } else {
                    ran_out = true;
                    set_role(entry->widget, "secondary");
                }
            } else if (expression.deactivateWhenKeyIsLetGo) {
                suffix = {QStringLiteral("while held"), QStringLiteral("held"),
                          QStringLiteral("while its key is held")};
            }
        }
        set_caption_suffix(entry->widget, suffix);
    }
    if (!asked_again && (ran_out || (held && Clock::now() - last_state_at >= HELD_ASK_AFTER))) {
        asked_again = true;
        ws_server::request_expression_state();
    }
    if (!counting && !held) {
        ticker->stop();
    }
}

// "On, and no hotkey turns it off": the expressions that are on and that no hotkey uses, each
// with a button that turns it off.
void show_stuck_line() {
    delete stuck_line.data();
    std::vector<const ws_server::ExpressionRecord*> stuck;
    for (const auto& expression : last_expressions) {
        if (expression.active && expression.usedInHotkeys.empty() && !expression.file.empty()) {
            stuck.push_back(&expression);
        }
    }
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
    for (const auto* expression : stuck) {
        const std::string& name = expression->name.empty() ? expression->file : expression->name;
        auto* off = new LiveButton(QStringLiteral("Turn off ") + QString::fromStdString(name), stuck_line);
        off->setAccessibleName(QStringLiteral("Turn off ") + plain_host_text(name, HostText::bare));
        set_role(off, "warning");
        QObject::connect(off, &QPushButton::clicked, off,
                         [file = expression->file] { set_expression(file, false); });
        grid->addWidget(off);
    }
    board_column->insertWidget(1, stuck_line); // below the line that says the board is empty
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
    last_expressions = expressions;
    last_state_at = Clock::now();
    asked_again = false;
    restore_expression_timers();
}

void restore_expression_timers() {
    if (!ticker) {
        ticker = new QTimer(root);
        ticker->setInterval(TICK_MS);
        QObject::connect(ticker, &QTimer::timeout, ticker, tick);
    }
    show_stuck_line();
    ticker->start();
    tick();
}

void reset_expression_timers() {
    last_expressions.clear();
    asked_again = false;
    delete ticker.data();
    delete stuck_line.data();
}

} // namespace control_panel
