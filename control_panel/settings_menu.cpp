// The settings menu: an entry for every setting declared (ws_server::SETTINGS), checked as the
// file says each time it opens; a switch writes the file at once, and what applies at once is
// applied through settings_switched. A switch that turns off the last layer asks first. Built as
// keep_in_sync or the live layout comes on, or, in the plain panel, at the first right click.
#include "settings_menu.h"

#include "client_state.h"
#include "connection.h"
#include "instances.h"
#include "keep_in_sync.h"
#include "layers.h"
#include "log.h"
#include "panel.h"
#include "sync_layer.h"

#include <QAbstractButton>
#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSignalBlocker>
#include <QToolButton>
#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace control_panel {

namespace {

QPointer<QMenu> menu_built;
QPointer<InstanceListener> instance_listener; // with the live layout

constexpr quint16 DEFAULT_API_PORT = 8001; // VTube Studio's, as ws_server::DEFAULT_VTS_URL has it

// What the menu says of an entry after its title and port. Another program of this computer can
// send what VTube Studio broadcasts, with a port of its own: an entry away from the default port,
// and the entries of one instance ID or one window title on two ports, are marked, so that the
// streamer can tell which one they started.
QString marks(const Instance& instance, const std::vector<Instance>& heard) {
    const auto on_another_port = [&](auto same) {
        return std::any_of(heard.begin(), heard.end(),
                           [&](const Instance& other) { return other.port != instance.port && same(other); });
    };
    QString text;
    if (!instance.active) {
        text += QStringLiteral(" (its API is off)");
    }
    if (instance.port != DEFAULT_API_PORT) {
        text += QStringLiteral(" (not the default port)");
    }
    if (on_another_port([&](const Instance& other) { return other.id == instance.id; })) {
        text += QStringLiteral(" (suspect: the same instance on two ports)");
    } else if (on_another_port([&](const Instance& other) { return other.title == instance.title; })) {
        text += QStringLiteral(" (suspect: the same window title on two ports)");
    }
    return text;
}

// A message of the program's own, over the window, in the theme: its buttons in the secondary
// role, whose captions read on it; it goes when it is answered.
QMessageBox* message(QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons) {
    auto* box = new QMessageBox(icon, QStringLiteral("Quorvex"), text, buttons, root);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    for (QAbstractButton* button : box->buttons()) {
        set_role(button, "secondary");
    }
    return box;
}

void save_switch(QAction* action, const ws_server::SettingDeclaration& setting, bool on) {
    if (!ws_server::save_setting(setting.name, on)) {
        const QSignalBlocker blocker(action);
        action->setChecked(!on);
        report_failed_save(setting.name);
        return;
    }
    if (setting.applies == ws_server::Applies::at_once) {
        settings_switched(ws_server::current_settings());
    }
}

// A switch that leaves no layer for the next start says what that start will look like first; on
// Cancel the entry is on again and the file as it was.
void switch_setting(QAction* action, const ws_server::SettingDeclaration& setting, bool on) {
    ws_server::Settings after = ws_server::current_settings();
    after.*setting.value = on;
    if (!has_a_layer(ws_server::current_settings()) || has_a_layer(after)) {
        save_switch(action, setting, on);
        return;
    }
    QMessageBox* box =
        message(QMessageBox::Question,
                QStringLiteral("With both settings off, the next start shows the plain panel: no "
                               "status line, no live layout. A right click still opens this menu."),
                QMessageBox::Ok | QMessageBox::Cancel);
    box->setObjectName(QStringLiteral("last_layer_off"));
    box->setDefaultButton(QMessageBox::Ok);
    QObject::connect(box, &QMessageBox::finished, action, [action, &setting, on](int answer) {
        if (answer == QMessageBox::Ok) {
            save_switch(action, setting, on);
        } else {
            const QSignalBlocker blocker(action);
            action->setChecked(!on);
        }
    });
    box->open();
}

QMenu* build_menu() {
    auto* menu = new QMenu(root);
    menu->setObjectName(QStringLiteral("settings_menu"));
    menu->setToolTipsVisible(true);
    for (const auto& setting : ws_server::SETTINGS) {
        const bool later = setting.applies == ws_server::Applies::at_next_start;
        QString text = QString::fromUtf8(setting.menu_text);
        if (later) {
            text += QStringLiteral(" (at the next start)");
        }
        auto* action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(setting.name));
        action->setCheckable(true);
        QString tip = QString::fromUtf8(setting.what);
        tip[0] = tip[0].toUpper();
        action->setToolTip(tip + (later ? QStringLiteral(". Takes effect when Quorvex starts again.")
                                        : QStringLiteral(".")));
        QObject::connect(action, &QAction::toggled, menu,
                         [action, &setting](bool on) { switch_setting(action, setting, on); });
    }
    // Each time it opens, the menu shows what the file holds now.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        const ws_server::Settings settings = ws_server::current_settings();
        for (const auto& setting : ws_server::SETTINGS) {
            if (auto* action = menu->findChild<QAction*>(QString::fromLatin1(setting.name))) {
                const QSignalBlocker blocker(action);
                action->setChecked(settings.*setting.value);
            }
        }
    });
    return menu;
}

} // namespace

void report_failed_save(const char* name) {
    const QString why =
        QStringLiteral("Could not switch %1: %2")
            .arg(QString::fromLatin1(name), QString::fromStdString(ws_server::last_error_line()));
    if (status_label) {
        status_label->setText(why);
        set_role(status_label, "danger");
        return;
    }
    message(QMessageBox::Warning, why, QMessageBox::Ok)->open();
}

void add_instances_menu(QMenu* menu) {
    instance_listener = new InstanceListener(broadcast_port(), root);
    menu->addSeparator();
    auto* instances = menu->addMenu(QStringLiteral("VTube Studio on this computer"));
    instances->setObjectName(QStringLiteral("instances_menu"));
    QObject::connect(instances, &QMenu::aboutToShow, instances, [instances] {
        instances->clear();
        auto heard = instance_listener ? instance_listener->endpoints() : std::vector<Instance>{};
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
        const auto url_of = [](const Instance& instance) {
            return QStringLiteral("ws://127.0.0.1:%1").arg(instance.port).toStdString();
        };
        // The ports where one instance alone is heard: no other ID there, and that ID on no other
        // port. The token of a connection there is that instance's (ws_server::save_endpoint).
        std::vector<std::pair<std::string, std::string>> heard_alone;
        for (const auto& instance : heard) {
            if (std::none_of(heard.begin(), heard.end(), [&](const Instance& other) {
                    return (other.port == instance.port) != (other.id == instance.id);
                })) {
                heard_alone.emplace_back(url_of(instance), instance.id.toStdString());
            }
        }
        for (const auto& instance : heard) {
            const ws_server::InstancePick pick{url_of(instance), instance.id.toStdString(), heard_alone};
            const QString text = QString(instance.title).replace(QLatin1Char('&'), QLatin1String("&&")) +
                                 QStringLiteral(", port %1").arg(instance.port) + marks(instance, heard);
            QAction* action = instances->addAction(text);
            action->setCheckable(true);
            action->setChecked(pick.url == current.toStdString());
            // The pick connects there at once: the connection open now ends, on the network thread.
            QObject::connect(action, &QAction::triggered, instances, [pick, title = instance.title] {
                if (!ws_server::save_endpoint(pick)) {
                    report_failed_save("api_url");
                    return;
                }
                ws_server::name_picked_endpoint(pick.url, title.toStdString());
                ws_server::connect_anew();
            });
        }
    });
}

QMenu* settings_menu() {
    return menu_built;
}

void offer_settings_menu() {
    expect_ui_thread("offer_settings_menu");
    // A right click anywhere in the window that does not have a menu of its own (a text field
    // does; a hotkey button of the plain board does not, and its right click is this one), and the
    // keyboard's menu key.
    root->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(root, &QWidget::customContextMenuRequested, root, [](const QPoint& at) {
        if (!menu_built) {
            menu_built = build_menu();
        }
        menu_built->popup(root->mapToGlobal(at));
    });
}

void install_settings_menu() {
    expect_ui_thread("install_settings_menu");
    if (menu_built) {
        return;
    }
    menu_built = build_menu();
    offer_settings_menu();
    // The button at the foot, right of the status line when there is one; in the tab order.
    auto* button = new QToolButton(foot_row()->parentWidget());
    button->setObjectName(QStringLiteral("settings_button"));
    button->setText(QStringLiteral("⚙"));
    button->setToolTip(QStringLiteral("Settings"));
    button->setAccessibleName(QStringLiteral("Settings"));
    button->setFocusPolicy(Qt::StrongFocus);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMenu(menu_built);
    foot_row()->addStretch(0);
    foot_row()->addWidget(button, 0, Qt::AlignRight | Qt::AlignVCenter);
}

} // namespace control_panel
