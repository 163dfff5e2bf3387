// The settings menu, the window title of the live layout and its one panel at a time. The menu is
// built while keep_in_sync or the live layout is on; the title and the one panel only with the
// live layout. With every setting off none of this runs: the hooks it installs return at once.
#include "panel.h"

#include "client_state.h"
#include "connection.h"
#include "instances.h"
#include "log.h"
#include "single_instance.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <tuple>

namespace control_panel {

namespace {

// Set on the network thread when the settings say the live layout (may_connect): from then on the
// connection's changes reach the title.
std::atomic<bool> title_follows_connection{false};
bool connection_open = false; // UI thread

QPointer<QWidget> foot;
QPointer<QMenu> settings_menu;
QPointer<InstanceListener> instance_listener; // with the live layout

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

struct MenuEntry {
    const char* setting;
    const char* text;
    bool needs_restart;
};

constexpr MenuEntry MENU_ENTRIES[] = {
    {"keep_in_sync", "Keep in sync with VTube Studio", true},
    {"live_layout", "Live layout", true},
    {"compact", "Compact", false},
    {"always_on_top", "Always on top", false},
    {"logging", "Logging (each message, to standard error)", false},
};

bool setting_value(const ws_server::Settings& settings, const char* name) {
    for (const auto& setting : ws_server::SETTINGS) {
        if (std::string_view(setting.name) == name) {
            return settings.*setting.value;
        }
    }
    return false;
}

void report_failed_save(const char* name) {
    const QString why =
        QStringLiteral("Could not switch %1: %2")
            .arg(QString::fromLatin1(name), QString::fromStdString(ws_server::last_error_line()));
    if (status_label) {
        status_label->setText(why);
        set_role(status_label, "danger");
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorvex"), why, QMessageBox::Ok, root);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->open();
}

void switch_setting(QAction* action, const MenuEntry& entry, bool on) {
    if (!ws_server::save_setting(entry.setting, on)) {
        const QSignalBlocker blocker(action);
        action->setChecked(!on);
        report_failed_save(entry.setting);
        return;
    }
    const std::string_view name = entry.setting;
    if (name == "compact" || name == "always_on_top") {
        apply_window_settings(ws_server::current_settings());
    } else if (name == "logging") {
        ws_server::init_logging(on || ws_server::LOGGING_ENABLED);
    }
}

QMenu* build_menu() {
    auto* menu = new QMenu(root);
    menu->setObjectName(QStringLiteral("settings_menu"));
    menu->setToolTipsVisible(true);
    for (const MenuEntry& entry : MENU_ENTRIES) {
        QString text = QString::fromUtf8(entry.text);
        if (entry.needs_restart) {
            text += QStringLiteral(" (at the next start)");
        }
        auto* action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(entry.setting));
        action->setCheckable(true);
        for (const auto& setting : ws_server::SETTINGS) {
            if (std::string_view(setting.name) == entry.setting) {
                QString tip = QString::fromUtf8(setting.what);
                tip[0] = tip[0].toUpper();
                action->setToolTip(tip + (entry.needs_restart
                                              ? QStringLiteral(". Takes effect when Quorvex starts again.")
                                              : QStringLiteral(".")));
            }
        }
        QObject::connect(action, &QAction::toggled, menu,
                         [action, &entry](bool on) { switch_setting(action, entry, on); });
    }
    // Each time it opens, the menu shows what the file holds now.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        const ws_server::Settings settings = ws_server::current_settings();
        for (QAction* action : menu->actions()) {
            const QSignalBlocker blocker(action);
            action->setChecked(setting_value(settings, action->objectName().toLatin1().constData()));
        }
    });
    return menu;
}

// "VTube Studio on this computer": the instances heard broadcasting; a pick makes one the
// endpoint, from the next connection on.
void add_instances_menu(QMenu* menu) {
    menu->addSeparator();
    auto* instances = menu->addMenu(QStringLiteral("VTube Studio on this computer"));
    instances->setObjectName(QStringLiteral("instances_menu"));
    QObject::connect(instances, &QMenu::aboutToShow, instances, [instances] {
        instances->clear();
        auto heard = instance_listener ? instance_listener->instances() : std::vector<Instance>{};
        // In an order that stays put: the most recently heard first would swap two instances every
        // few seconds, under the pointer and the arrow keys.
        std::sort(heard.begin(), heard.end(), [](const Instance& a, const Instance& b) {
            return std::tie(a.title, a.port, a.id) < std::tie(b.title, b.port, b.id);
        });
        if (heard.empty()) {
            instances->addAction(QStringLiteral("None heard (is VTube Studio running?)"))->setEnabled(false);
            return;
        }
        const QString current = QString::fromStdString(ws_server::vts_url());
        for (const auto& instance : heard) {
            const QString url = QStringLiteral("ws://127.0.0.1:%1").arg(instance.port);
            QString text = QString(instance.title).replace(QLatin1Char('&'), QLatin1String("&&")) +
                           QStringLiteral(", port %1").arg(instance.port);
            if (!instance.active) {
                text += QStringLiteral(" (its API is off)");
            }
            QAction* action = instances->addAction(text);
            action->setCheckable(true);
            action->setChecked(url == current);
            QObject::connect(action, &QAction::triggered, instances, [url] {
                if (!ws_server::save_endpoint(url.toStdString())) {
                    report_failed_save("api_url");
                }
            });
        }
    });
}

void raise_window() {
    if (!root) {
        return;
    }
    root->setWindowState(root->windowState() & ~Qt::WindowMinimized);
    root->show();
    root->raise();
    root->activateWindow();
}

} // namespace

QHBoxLayout* foot_row() {
    if (!foot) {
        foot = new QWidget(root);
        foot->setObjectName(QStringLiteral("foot_row"));
        auto* row = new QHBoxLayout(foot);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        static_cast<QVBoxLayout*>(root->layout())->addWidget(foot);
    }
    return static_cast<QHBoxLayout*>(foot->layout());
}

void install_settings_menu() {
    expect_ui_thread("install_settings_menu");
    if (settings_menu) {
        return;
    }
    settings_menu = build_menu();
    if (layers.live_layout) {
        instance_listener = new InstanceListener(broadcast_port(), root);
        add_instances_menu(settings_menu);
    }
    // A right click anywhere in the window that does not have a menu of its own (a text field
    // does), and the keyboard's menu key.
    root->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(root, &QWidget::customContextMenuRequested, settings_menu,
                     [](const QPoint& at) { settings_menu->popup(root->mapToGlobal(at)); });
    // The button at the foot, right of the status line when there is one; in the tab order.
    auto* button = new QToolButton(foot_row()->parentWidget());
    button->setObjectName(QStringLiteral("settings_button"));
    button->setText(QStringLiteral("⚙"));
    button->setToolTip(QStringLiteral("Settings"));
    button->setAccessibleName(QStringLiteral("Settings"));
    button->setFocusPolicy(Qt::StrongFocus);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMenu(settings_menu);
    foot_row()->addStretch(0);
    foot_row()->addWidget(button, 0, Qt::AlignRight | Qt::AlignVCenter);
}

void place_status_line(QLabel* label) {
    foot_row()->insertWidget(0, label, 1);
}

void update_title() {
    if (!layers.live_layout || !root) {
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

void install_live_hooks() {
    title_follows_connection = false;
    connection_open = false;
    ws_server::may_connect = [](const ws_server::Settings& settings) {
        if (!settings.live_layout) {
            return true;
        }
        title_follows_connection = true;
        const QString name = instance_server_name();
        if (hand_over_to_running_panel(name, 1000)) {
            ws_server::log_warning("Quorvex runs already for " + ws_server::config_path() +
                                   ": its window was raised, and this one ends");
            post_to_ui_thread([] { QCoreApplication::exit(0); });
            return false;
        }
        post_to_ui_thread([name] { listen_for_later_starts(name, root, raise_window); });
        return true;
    };
    ws_server::connection_changed = [](bool open) {
        if (!title_follows_connection) {
            return;
        }
        post_to_ui_thread([open] {
            connection_open = open;
            update_title();
        });
    };
}

} // namespace control_panel
