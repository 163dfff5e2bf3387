// The keep_in_sync layer: the status line at the foot of the window and its texts, the hotkey
// buttons and the selector disabled while not connected, and the selector showing the model
// loaded. With the setting off the client never reports a status, and none of this is built.
#include "panel.h"

#include "client_state.h"
#include "keep_in_sync.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace control_panel {

QLabel* status_label = nullptr;

namespace {

ws_server::SyncState shown_state = ws_server::SyncState::connecting;

using ws_server::SyncState;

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

void build_status_label() {
    status_label = new QLabel(root);
    status_label->setObjectName(QStringLiteral("status_label"));
    status_label->setTextFormat(Qt::PlainText); // the URL and the reason are never rich text
    status_label->setWordWrap(true);
    status_label->setContentsMargins(10, 5, 10, 5);
    static_cast<QVBoxLayout*>(root->layout())->addWidget(status_label);
    // A refused request is asked again only when the user clicks the line.
    on_event(status_label, [](QEvent* event) {
        if (event->type() == QEvent::MouseButtonRelease && shown_state == ws_server::SyncState::refused) {
            ws_server::ask_for_access_again();
        }
    });
}

} // namespace

std::string status_text(const ws_server::SyncStatus& status) {
    switch (status.state) {
    case SyncState::connecting:
        return "Connecting to VTube Studio at " + status.url + " …";
    case SyncState::waiting_for_access:
        return "Waiting for access: allow Quorvex in the pop-up that VTube Studio shows.";
    case SyncState::connected:
        return "Connected to VTube Studio at " + status.url;
    case SyncState::unreachable:
        return "VTube Studio is not reachable at " + status.url + ". Trying again in " +
               std::to_string(status.seconds_to_retry) + " s.";
    case SyncState::refused:
        return "Access refused in VTube Studio. To allow Quorvex, click here and then press \"Allow\" in "
               "VTube Studio's pop-up.";
    case SyncState::config_unreadable:
        return status.reason + ". Correct or remove " + ws_server::CONFIG_FILE +
               ", then start Quorvex again.";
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
    status_label->setText(QString::fromStdString(status_text(status)));
    set_role(status_label, role_for(status.state));
    status_label->setCursor(status.state == ws_server::SyncState::refused ? Qt::PointingHandCursor
                                                                          : Qt::ArrowCursor);
    // While not connected a click could only do nothing: so nothing can be clicked.
    const bool connected = status.state == ws_server::SyncState::connected;
    model_dropdown->setEnabled(connected);
    board_column->parentWidget()->setEnabled(connected);
}

void install_sync_status() {
    shown_state = SyncState::connecting;
    status_label = nullptr; // the window it was in is gone
    ws_server::sync_status_changed = [](const ws_server::SyncStatus& status) {
        run_on_ui_thread([status] { show_sync_status(status); });
    };
}

void show_loaded_model() {
    std::string name;
    int index = -1;
    {
        ws_server::StateLock lock;
        name = ws_server::MODEL_NAME;
        for (size_t i = 0; i < ws_server::MODEL_LIST_VAR.size(); ++i) {
            if (ws_server::MODEL_LIST_VAR[i].modelID == ws_server::MODEL_ID) {
                index = static_cast<int>(i);
                break;
            }
        }
    }
    const QSignalBlocker blocker(model_dropdown); // showing the model is not a pick
    if (index >= 0 && index < model_dropdown->count()) {
        model_dropdown->setCurrentIndex(index);
    }
    model_dropdown->setEditText(QString::fromStdString(name));
}

} // namespace control_panel
