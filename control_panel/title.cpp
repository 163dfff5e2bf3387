// The window title with the live layout: the model loaded and whether the connection is open.
#include "title.h"

#include "client_state.h"
#include "connection.h"
#include "panel.h"

#include <QString>
#include <QWidget>

namespace control_panel {

namespace {

bool connection_open = false; // UI thread

// A model's name in the title: one line, and not longer than a title bar shows.
QString title_text(const std::string& name) {
    constexpr int most = 60;
    QString text = QString::fromStdString(name);
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph) {
            c = QLatin1Char(' ');
        }
    }
    text = text.trimmed();
    if (text.size() > most) {
        text = text.left(most - 1) + QStringLiteral("…");
    }
    return text;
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
