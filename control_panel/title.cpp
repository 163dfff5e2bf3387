// The window title with the live layout: the model loaded and whether the connection is open.
#include "title.h"

#include "client_state.h"
#include "connection.h"
#include "host_text.h"
#include "panel.h"

#include <QString>
#include <QWidget>

namespace control_panel {

namespace {

bool connection_open = false; // UI thread

// A model's name in the title: one line, not longer than a title bar shows, and nothing in it
// reorders the words around it.
QString title_text(const std::string& name) {
    constexpr int most = 60;
    return plain_host_text(plain_host_text(name, HostText::bare).trimmed(), HostText::line, most);
}

} // namespace

void update_title() {
    if (!root) {
        return;
    }
    std::string name;
    {
        ws_server::StateLock lock;
        name = ws_server::MODEL_NAME;
    }
    const QString model = name.empty() ? QStringLiteral("no model") : title_text(name);
    root->setWindowTitle(
        QStringLiteral("Quorvex · ") + model +
        (connection_open ? QStringLiteral(" · connected") : QStringLiteral(" · not connected")));
}

void follow_connection_in_title() {
    ws_server::connection_changed = [](bool open) {
        post_to_ui_thread([open] {
            connection_open = open;
            update_title();
        });
    };
}

void reset_title() {
    connection_open = false;
}

} // namespace control_panel
