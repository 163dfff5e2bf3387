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

// UI thread.
bool connection_open = false;
bool following = false; // the title follows the connection (the live layout's title)
QString told;           // what the status line says, when a layer tells it

// A model's name in the title: one line, not longer than a title bar shows, and nothing in it
// reorders the words around it.
QString title_text(const QString& name) {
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
    const QString model =
        name.empty() ? QStringLiteral("no model") : title_text(QString::fromStdString(name));
    const QString state = !told.isEmpty()   ? told
                          : connection_open ? QStringLiteral("connected")
                                            : QStringLiteral("not connected");
    root->setWindowTitle(QStringLiteral("Quorvex · ") + model + QStringLiteral(" · ") + state);
}

void follow_connection_in_title() {
    post_to_ui_thread([] { following = true; });
    ws_server::connection_changed = [](bool open) {
        post_to_ui_thread([open] {
            connection_open = open;
            update_title();
        });
    };
}

void reset_title() {
    connection_open = false;
    following = false;
    told.clear();
}

void title_says_loading(const QString& model) {
    title_says(QStringLiteral("loading ") + title_text(model));
}

void title_says(const QString& words) {
    told = words;
    if (following) {
        update_title();
    }
}

} // namespace control_panel
