// What a screen reader sees of the program: its accessibility tree (AT-SPI), on a session bus of
// the test's own, read by atspi_tree.py.
#pragma once

#include "harness.h"

#include <QProcess>
#include <string>
#include <vector>

namespace e2e {

// Why a test that reads the tree is skipped with the Windows program under Wine.
inline constexpr const char* no_tree_under_wine =
    "Wine passes no Windows accessibility (UI Automation) on to AT-SPI, which this test reads; on "
    "Windows, Qt serves the same tree through UI Automation";

struct Accessible {
    std::string role, name, description;
    bool checked = false, focused = false, showing = false;
    int x = 0, y = 0, width = 0, height = 0; // on the screen
};

inline std::vector<Accessible> parse_tree(const QByteArray& out) {
    std::vector<Accessible> tree;
    const Json nodes = Json::parse(out.toStdString(), nullptr, false);
    if (!nodes.is_array()) {
        return tree;
    }
    for (const auto& node : nodes) {
        tree.push_back({node.value("role", ""), node.value("name", ""), node.value("description", ""),
                        node.value("checked", false), node.value("focused", false),
                        node.value("showing", false), node.value("x", 0), node.value("y", 0),
                        node.value("width", 0), node.value("height", 0)});
    }
    return tree;
}

// A session bus of the test's own, on which the accessibility bus starts when Qt asks for it.
class SessionBus {
  public:
    SessionBus() {
        process_.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        wait_until([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }, 10s);
        address_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    ~SessionBus() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    QString address() const { return address_; }

    // A panel started with this makes its tree on this bus.
    PanelCommand panel_command() const {
        PanelCommand command;
        command.environment = {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_},
                               {QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1")}};
        return command;
    }

    // The tree of the running program `quorvex`, or nothing while it has none on the bus.
    std::vector<Accessible> tree(const QString& runtime_dir) const {
        QProcessEnvironment environment = child_environment(runtime_dir);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        QProcess reader;
        reader.setProcessEnvironment(environment);
        reader.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(ATSPI_TREE), QStringLiteral("quorvex")});
        reader.waitForFinished(20000);
        return parse_tree(reader.readAllStandardOutput());
    }

  private:
    QProcess process_;
    QString address_;
};

} // namespace e2e
