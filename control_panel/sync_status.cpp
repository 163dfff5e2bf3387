// The keep_in_sync layer: the status line at the foot of the window and its texts, the hotkey
// buttons and the selector disabled while not connected, and the selector showing the model
// loaded. With the setting off the client never reports a status, and none of this is built.
#include "sync_layer.h"

#include "client_state.h"
#include "folds.h"
#include "host_text.h"
#include "layers.h"
#include "log.h"
#include "panel.h"
#include "selector.h"
#include "title.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>

namespace control_panel {

QLabel* status_label = nullptr;

namespace {

void show_loaded_model();

ws_server::SyncState shown_state = ws_server::SyncState::connecting;
ws_server::SyncStatus last_status;

using ws_server::SyncState;

// How long a refusal's reason stays on the status line, and a button's mark of a click taken or
// refused.
constexpr int REASON_MS = 5000;
constexpr int MARK_MS = 700;
// The host lets one model load start every this many seconds (error 153 until then).
constexpr double LOAD_COOLDOWN_S = 2.0;

// The pick being loaded: its model ID and the name shown, from the pick to its model-loaded event.
std::string loading_id;
QString loading_name;
std::chrono::steady_clock::time_point last_load_accepted{};
// The names picks were shown by, by model ID, until the host answers them; and the load the host
// has accepted and is still running, which a later pick refused does not end.
std::map<std::string, QString> pick_names;
std::string running_id;
QString running_name;
// The board button whose hotkey loads the model loading, until its click is answered.
std::string loading_hotkey;

QTimer* reason_timer = nullptr; // brings the connection's status back after a reason

// A name from the host in a reason: on the line, cut, so that no name widens the window; in the
// line's tooltip, whole.
struct Shown {
    HostText use;
    int most;
};
constexpr Shown ON_THE_LINE{HostText::wrapped, 80};
constexpr Shown IN_THE_TOOLTIP{HostText::tooltip, 0};

QString shown(const QString& name, Shown how) {
    return plain_host_text(name, how.use, how.most);
}

QString log_tip() {
    return QStringLiteral("Warnings and errors are also written to ") +
           QString::fromStdString(ws_server::log_file_path());
}

// The status line holds two lines at most, whatever the reason's length and the window's width:
// the rest is cut with "…", and the whole text is the line's tooltip. Cut again as its width
// changes.
QString line_text; // the whole text on the line now
QString line_tip;  // and its tooltip when nothing is cut

// The lines `text` takes on the status line at its width now, as the label lays it out.
int lines_on_the_line(const QString& text) {
    status_label->setText(text);
    const QMargins margins = status_label->contentsMargins();
    const int spacing = std::max(1, status_label->fontMetrics().lineSpacing());
    const int height = status_label->heightForWidth(status_label->width()) - margins.top() - margins.bottom();
    return (height + spacing / 2) / spacing;
}

// `text`, or as much of it as two lines hold, with "…".
QString in_two_lines(const QString& text) {
    if (lines_on_the_line(text) <= 2) {
        return text;
    }
    int fits = 0;
    int more = static_cast<int>(text.size());
    while (fits + 1 < more) {
        const int middle = (fits + more) / 2;
        (lines_on_the_line(text.left(middle) + QChar(0x2026)) <= 2 ? fits : more) = middle;
    }
    return text.left(fits) + QChar(0x2026);
}

void show_line_cut() {
    if (status_label->contentsRect().width() <= 0) {
        status_label->setText(line_text);
        return;
    }
    const QString shown = in_two_lines(line_text);
    status_label->setText(shown);
    // Cut: the tooltip has it whole (a reason's tooltip has it whole already, its names uncut).
    const bool whole_in_tip = line_tip != log_tip();
    status_label->setToolTip(
        shown == line_text || whole_in_tip ? line_tip : line_text + QStringLiteral("\n\n") + log_tip());
}

void set_status_line(const QString& text, const QString& tip) {
    line_text = text;
    line_tip = tip;
    status_label->setAccessibleName(text); // a screen reader reads it whole
    status_label->setToolTip(tip);
    show_line_cut();
}

const char* role_for(ws_server::SyncState state) {
    switch (state) {
    case ws_server::SyncState::connecting:
        return "secondary";
    case ws_server::SyncState::connected:
        return "success";
    case ws_server::SyncState::waiting_for_access:
    case ws_server::SyncState::refused:
        return "warning";
    case ws_server::SyncState::unreachable:
    case ws_server::SyncState::config_unreadable:
    case ws_server::SyncState::config_unwritable:
        return "danger";
    }
    return "light";
}

// The status in the title's few words.
QString title_words(ws_server::SyncState state) {
    switch (state) {
    case SyncState::connecting:
        return QStringLiteral("connecting");
    case SyncState::waiting_for_access:
        return QStringLiteral("waiting for access");
    case SyncState::connected:
        return QStringLiteral("connected");
    case SyncState::unreachable:
        return QStringLiteral("not reachable");
    case SyncState::refused:
        return QStringLiteral("access refused");
    case SyncState::config_unreadable:
    case SyncState::config_unwritable:
        return QStringLiteral("not connected");
    }
    return {};
}

void build_status_label() {
    status_label = new QLabel(root);
    status_label->setObjectName(QStringLiteral("status_label"));
    status_label->setTextFormat(Qt::PlainText); // the URL and the reason are never rich text
    status_label->setWordWrap(true);
    status_label->setContentsMargins(10, 5, 10, 5);
    status_label->setToolTip(log_tip());
    foot_row()->insertWidget(0, status_label, 1); // left of the settings menu's button
    reason_timer = new QTimer(status_label);
    reason_timer->setSingleShot(true);
    reason_timer->setInterval(REASON_MS);
    QObject::connect(reason_timer, &QTimer::timeout, status_label, [] { show_sync_status(last_status); });
    // A refused request is asked again only when the user clicks the line.
    on_event(status_label, [](QEvent* event) {
        // A left click: a right one opens the settings menu.
        if (event->type() == QEvent::MouseButtonRelease && shown_state == ws_server::SyncState::refused &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            ws_server::ask_for_access_again();
        }
        if (event->type() == QEvent::Resize) {
            QTimer::singleShot(0, status_label, show_line_cut); // once the new width is laid out
        }
    });
}

// A refusal's reason on the status line for a few seconds; then the connection's status again.
// `reason` says it in the words it has with its names shown `how`.
void show_reason(const std::function<QString(Shown how)>& reason) {
    if (!status_label) {
        return;
    }
    const QString line = reason(ON_THE_LINE);
    const QString whole = reason(IN_THE_TOOLTIP);
    set_status_line(line, whole == line ? log_tip() : whole + QStringLiteral("\n\n") + log_tip());
    set_role(status_label, "warning");
    reason_timer->start();
}

// A short mark on the buttons of a hotkey: its click was taken, or refused.
void mark_buttons(const std::string& hotkey_id, const char* mark) {
    for (const auto& [name, entry] : button_dict) {
        QPushButton* button = entry->widget;
        if (!button || entry->hotkeyID != hotkey_id) {
            continue;
        }
        button->setProperty("mark", QByteArray(mark));
        button->style()->unpolish(button);
        button->style()->polish(button);
        QTimer::singleShot(MARK_MS, button, [button] {
            button->setProperty("mark", QVariant());
            button->style()->unpolish(button);
            button->style()->polish(button);
        });
    }
}

std::string hotkey_name(const std::string& hotkey_id) {
    for (const auto& hotkey : hotkeys) {
        if (hotkey.hotkeyID == hotkey_id) {
            return hotkey.name;
        }
    }
    return hotkey_id;
}

// The host's own words for an error we do not know: escaped and cut, as in a log line.
QString host_words(const std::string& message) {
    return plain_host_text(ws_server::escaped_line(ws_server::cut_text(message, 160)), HostText::wrapped);
}

QString trigger_refusal(const ws_server::RequestOutcome& outcome, Shown how) {
    const QString name = shown(QString::fromStdString(hotkey_name(outcome.subject)), how);
    switch (outcome.error_id) {
    case 200:
        return name + QStringLiteral(": VTube Studio's hotkey queue is full. Try again in a moment.");
    case 201:
        return name + (loading_id.empty() ? QStringLiteral(": no model is loaded in VTube Studio.")
                                          : QStringLiteral(": the model is still loading."));
    case 202:
        return name + QStringLiteral(" is no longer a hotkey of this model.");
    case 203:
        return name +
               QStringLiteral(": too soon. VTube Studio lets a hotkey run again only after a short wait.");
    case 205:
        return name +
               QStringLiteral(": a window open in VTube Studio blocks hotkeys. Close it and try again.");
    default:
        return name + QStringLiteral(": VTube Studio refused it (") + host_words(outcome.message) +
               QStringLiteral(").");
    }
}

QString expression_refusal(const ws_server::RequestOutcome& outcome) {
    const QString file =
        plain_host_text(ws_server::escaped_line(ws_server::cut_text(outcome.subject, 80)), HostText::wrapped);
    switch (outcome.error_id) {
    case 650:
        return file + QStringLiteral(" is not an expression file VTube Studio takes.");
    case 651:
        return file + QStringLiteral(" is not an expression of this model.");
    case 652:
        return QStringLiteral("Cannot set ") + file + QStringLiteral(": no model is loaded in VTube Studio.");
    default:
        return QStringLiteral("Cannot set ") + file + QStringLiteral(": VTube Studio refused it (") +
               host_words(outcome.message) + QStringLiteral(").");
    }
}

QString load_refusal(const ws_server::RequestOutcome& outcome, const QString& model, Shown how) {
    const QString name = shown(model, how);
    switch (outcome.error_id) {
    case 153: {
        using namespace std::chrono;
        const double since = duration<double>(steady_clock::now() - last_load_accepted).count();
        const int left = std::max(1, static_cast<int>(std::ceil(LOAD_COOLDOWN_S - since)));
        return QStringLiteral("Cannot load ") + name +
               QStringLiteral(" yet: VTube Studio loads one model every 2 s. Try again in %1 s.").arg(left);
    }
    case 154:
        return QStringLiteral("Cannot load ") + name +
               QStringLiteral(
                   " now: a model is loading already, or a window open in VTube Studio blocks it.");
    default:
        return QStringLiteral("Cannot load ") + name + QStringLiteral(": VTube Studio refused it (") +
               host_words(outcome.message) + QStringLiteral(").");
    }
}

void end_loading() {
    loading_id.clear();
    loading_name.clear();
    end_selector_loading();
    title_says(title_words(shown_state));
    board_column->parentWidget()->setEnabled(shown_state == SyncState::connected);
    if (status_label && !reason_timer->isActive()) {
        show_sync_status(last_status); // the connection's status again, in place of "Loading …"
    }
}

// Away from the host, or starting anew: no pick waits, no load runs.
void forget_loads() {
    loading_hotkey.clear();
    loading_id.clear();
    loading_name.clear();
    end_selector_loading();
    pick_names.clear();
    running_id.clear();
    running_name.clear();
}

// The selector and the board while a load runs; the status line is the caller's.
void show_loading_selector() {
    show_selector_loading(QStringLiteral("Loading ") + plain_host_text(loading_name, HostText::line) +
                              QStringLiteral("…"),
                          loading_id);
    title_says_loading(loading_name);
    board_column->parentWidget()->setEnabled(false); // the board of the model going away
}

void show_outcome(const ws_server::RequestOutcome& outcome) {
    expect_ui_thread("show_outcome");
    if (!root) {
        return;
    }
    if (outcome.kind == ws_server::RequestOutcome::Kind::expression) {
        for (const auto& [name, entry] : button_dict) {
            if (entry->type == "ToggleExpression" && entry->file == outcome.subject) {
                mark_buttons(entry->hotkeyID, outcome.accepted ? "taken" : "refused");
            }
        }
        if (!outcome.accepted) {
            show_reason([&](Shown) { return expression_refusal(outcome); });
        }
        return;
    }
    if (outcome.kind == ws_server::RequestOutcome::Kind::trigger) {
        // A board that shows a trigger waiting or run shows that instead of its being taken.
        if (!outcome.accepted || !board().shows_queue) {
            mark_buttons(outcome.subject, outcome.accepted ? "taken" : "refused");
        }
        if (outcome.subject == loading_hotkey) {
            loading_hotkey.clear();
            if (!outcome.accepted) {
                end_loading(); // its model does not load
                show_loaded_model();
            }
        }
        if (!outcome.accepted) {
            show_reason([&](Shown how) { return trigger_refusal(outcome, how); });
        }
        return;
    }
    const auto pick = pick_names.find(outcome.subject);
    const QString name = pick != pick_names.end() ? pick->second : QString::fromStdString(outcome.subject);
    if (pick != pick_names.end()) {
        pick_names.erase(pick);
    }
    if (outcome.accepted) {
        last_load_accepted = std::chrono::steady_clock::now();
        running_id = outcome.subject;
        running_name = name;
        return; // loading: the model-loaded event ends it
    }
    if (!running_id.empty()) {
        // A pick made while an earlier one loads: that load goes on, and the window says so.
        loading_id = running_id;
        loading_name = running_name;
        show_loading_selector();
    } else {
        end_loading();
        show_loaded_model();
    }
    show_reason([&](Shown how) { return load_refusal(outcome, name, how); });
}

// A load asked for, by a pick or a board button: the selector, the board and the status line say
// so until the model has loaded.
void start_loading(const std::string& model_id, const QString& shown_name) {
    loading_id = model_id;
    loading_name = shown_name;
    show_loading_selector();
    if (status_label) {
        reason_timer->stop();
        set_status_line(QStringLiteral("Loading ") + shown(loading_name, ON_THE_LINE) + QStringLiteral("…"),
                        log_tip());
        set_role(status_label, "secondary");
    }
}

void show_loading(const ws_server::ModelRecord& model, const QString& shown_name) {
    pick_names[model.modelID] = shown_name;
    start_loading(model.modelID, shown_name);
}

// A board button that loads a model (a ChangeVTSModel hotkey naming a model of the list) loads as
// a pick does, and the window says so the same way; its refusal ends it.
void note_click(const std::string& hotkey_id) {
    const auto hotkey = std::find_if(hotkeys.begin(), hotkeys.end(), [&](const ws_server::HotkeyRecord& h) {
        return h.hotkeyID == hotkey_id;
    });
    if (hotkey == hotkeys.end() || hotkey->type != "ChangeVTSModel" || hotkey->file.empty() ||
        shown_state != SyncState::connected) {
        return;
    }
    int index = -1;
    std::string model_id;
    {
        ws_server::StateLock lock;
        for (size_t i = 0; i < ws_server::MODEL_LIST_VAR.size(); ++i) {
            if (ws_server::MODEL_LIST_VAR[i].vtsModelName == hotkey->file) {
                index = static_cast<int>(i);
                model_id = ws_server::MODEL_LIST_VAR[i].modelID;
                break;
            }
        }
    }
    if (index < 0 || index >= model_dropdown->count()) {
        return; // a model the list does not have: nothing to wait for
    }
    loading_hotkey = hotkey_id;
    start_loading(model_id, model_dropdown->itemText(index));
}

// The port of an endpoint, VTube Studio's default where it names none.
int port_of(const std::string& url) {
    return QUrl(QString::fromStdString(url)).port(8001);
}

} // namespace

std::string status_text(const ws_server::SyncStatus& status) {
    switch (status.state) {
    case SyncState::connecting:
        if (!status.window_title.empty()) {
            // The instance picked, by the title its broadcast gave: host text.
            return "Connecting to " +
                   plain_host_text(status.window_title, ON_THE_LINE.use, ON_THE_LINE.most).toStdString() +
                   " (port " + std::to_string(port_of(status.url)) + ")…";
        }
        return "Connecting to VTube Studio at " + status.url + " …";
    case SyncState::waiting_for_access:
        return "Waiting for access: allow Quorvex in the pop-up that VTube Studio shows.";
    case SyncState::connected:
        return "Connected to VTube Studio at " + status.url;
    case SyncState::unreachable: {
        const int port = port_of(status.url);
        return "VTube Studio is not reachable at " + status.url + ". Trying again in " +
               std::to_string(status.seconds_to_retry) +
               " s. Is it running, with its API on? In VTube Studio: Settings, \"Start API\", port " +
               std::to_string(port) + ".";
    }
    case SyncState::refused:
        return "Access refused in VTube Studio. To allow Quorvex, click here and then press \"Allow\" in "
               "VTube Studio's pop-up.";
    case SyncState::config_unreadable: {
        // The line names the file; the status line names it by its full path.
        std::string reason = status.reason;
        const std::string file = ws_server::CONFIG_FILE;
        if (const auto at = reason.find(file); at != std::string::npos && !status.file.empty()) {
            reason.replace(at, file.size(), status.file);
        }
        return reason + ". Correct or remove it, then start Quorvex again.";
    }
    case SyncState::config_unwritable:
        return status.reason + ". The access that VTube Studio granted could not be stored in " +
               status.file + ": make that folder writable, then start Quorvex again.";
    }
    return {};
}

void show_sync_status(const ws_server::SyncStatus& status) {
    expect_ui_thread("show_sync_status");
    if (!status_label) {
        build_status_label();
    }
    shown_state = status.state;
    last_status = status;
    title_says(title_words(status.state));
    reason_timer->stop();
    set_status_line(QString::fromStdString(status_text(status)), log_tip());
    set_role(status_label, role_for(status.state));
    status_label->setCursor(status.state == ws_server::SyncState::refused ? Qt::PointingHandCursor
                                                                          : Qt::ArrowCursor);
    // While not connected a click could only do nothing: so nothing can be clicked.
    const bool connected = status.state == ws_server::SyncState::connected;
    model_dropdown->setEnabled(connected);
    board_column->parentWidget()->setEnabled(connected && loading_id.empty());
    if (!connected) {
        forget_loads();
    }
}

namespace {

void show_loaded_model() {
    std::string id;
    {
        ws_server::StateLock lock;
        id = ws_server::MODEL_ID;
    }
    if (id == running_id) {
        running_id.clear();
        running_name.clear();
    }
    if (!loading_id.empty()) {
        if (id != loading_id) {
            return; // still loading: the selector says so until the model has loaded
        }
        end_loading();
    }
    show_loaded_model_in_selector();
}

// Models of one name are told apart, "Aria", "Aria (2)", so that each can be picked (by its
// place in the list: the names are host text, shown as plain_host_text has them).
void tell_namesakes_apart(QStringList& names) {
    plain_model_names(names);
    std::map<QString, int> seen;
    for (auto& name : names) {
        const int n = ++seen[name];
        if (n > 1) {
            name += QStringLiteral(" (%1)").arg(n);
        }
    }
    names_while_loading(names);
}

void reset() {
    shown_state = SyncState::connecting;
    last_status = {};
    status_label = nullptr; // the window it was in is gone
    reason_timer = nullptr;
    forget_loads();
}

void listen() {
    ws_server::sync_status_changed = [](const ws_server::SyncStatus& status) {
        run_on_ui_thread([status] { show_sync_status(status); });
    };
    ws_server::request_answered = [](const ws_server::RequestOutcome& outcome) {
        run_on_ui_thread([outcome] { show_outcome(outcome); });
    };
}

void enable() {
    make_selector_a_drop_down();
    keep_folds_in_file();
    // A model added in VTube Studio shows as soon as the streamer comes back to the window.
    on_event(root, [](QEvent* event) {
        if (event->type() == QEvent::WindowActivate) {
            ws_server::refresh_model_list();
        }
    });
}

const WindowLayer SYNC_LAYER{
    .reset = reset,
    .listen = listen,
    .enable = enable,
    .model_names = tell_namesakes_apart,
    .pick = model_in_list,
    .before_load = show_loading,
    .refreshed =
        [] {
            show_loaded_model();
            fold_remembered_groups();
        },
    .folded = [](const std::string&, bool) { save_folds(); },
    .clicked = note_click,
};

} // namespace

const WindowLayer& sync_layer() {
    return SYNC_LAYER;
}

} // namespace control_panel
