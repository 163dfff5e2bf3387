// The settings menu, the window title of the live layout and one panel at a time, offscreen: the
// real window against the test host, the real file in the test's folder, a real local server.
#include "client_state.h"
#include "connection.h"
#include "datagrams.h"
#include "panel.h"
#include "panel_fixture.h"
#include "raw_peer.h"
#include "single_instance.h"
#include "sync_layer.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUdpSocket>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

// The stale socket and the other user's processes below are made with the system's calls. Windows:
// a pipe ends with its server, so nothing is left behind to test, and giving a process to another
// user needs an account and its password.
#if defined(Q_OS_UNIX)
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace test_support;
using namespace control_panel;
using nlohmann::ordered_json;

namespace {

const char* const ALL_SETTINGS[] = {"keep_in_sync", "live_layout", "compact", "always_on_top", "logging"};

ordered_json file_json() {
    QFile file(QString::fromUtf8(ws_server::CONFIG_FILE));
    file.open(QIODevice::ReadOnly);
    return ordered_json::parse(file.readAll().toStdString(), nullptr, false);
}

QByteArray file_text() {
    QFile file(QString::fromUtf8(ws_server::CONFIG_FILE));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The question asked before the last layer goes off, while it is open.
QMessageBox* last_layer_question() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->objectName() == QStringLiteral("last_layer_off")) {
            return box;
        }
    }
    return nullptr;
}

// A right click at the middle of `widget`, as the window system gives it: the press, the context
// menu's event (which goes up to the parents that do not take it), the release. QTest's click
// sends the mouse's events alone.
void right_click(QWidget* widget) {
    const QPoint at = widget->rect().center();
    QTest::mousePress(widget, Qt::RightButton, {}, at);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &click);
    QTest::mouseRelease(widget, Qt::RightButton, {}, at);
}

QMenu* the_menu() {
    return root ? root->findChild<QMenu*>(QStringLiteral("settings_menu")) : nullptr;
}

QAction* entry(const char* setting) {
    QMenu* menu = the_menu();
    return menu ? menu->findChild<QAction*>(QString::fromLatin1(setting)) : nullptr;
}

// The hand-over run on a thread of its own, while this one's loop serves the server.
bool hand_over_while_serving(const QString& name) {
    std::atomic<int> result{-1};
    std::thread later_start([&] {
        std::string refusal;
        result = hand_over_to_running_panel(name, 2000, refusal) ? 1 : 0;
    });
    wait_until([&] { return result >= 0; }, 10000);
    later_start.join();
    return result == 1;
}

// The socket cases below use POSIX's calls; Windows has none of them (see the top of this file).
#if defined(Q_OS_UNIX)
// The address of the socket `name`.
sockaddr_un address_of(const QString& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(name);
    EXPECT_LT(static_cast<size_t>(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(),
                std::min(static_cast<size_t>(path.size()), sizeof(address.sun_path) - 1));
    return address;
}

constexpr uid_t OTHER_USER = 12345; // no user of this machine

// A child process that runs as another user (OTHER_USER) and reports through a pipe what it learns.
// The test process has threads: the child makes system calls alone until it ends. Needs root.
class OtherUsersProcess {
  public:
    // `as_root` runs first and hands its result to `as_other`, which runs as the other user.
    template <typename AsRoot, typename AsOther> OtherUsersProcess(AsRoot as_root, AsOther as_other) {
        int ends[2];
        if (::pipe(ends) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[0]);
            const int kept = as_root();
            if (::syscall(SYS_setresgid, OTHER_USER, OTHER_USER, OTHER_USER) != 0 ||
                ::syscall(SYS_setresuid, OTHER_USER, OTHER_USER, OTHER_USER) != 0) {
                ::_exit(1);
            }
            as_other(kept, ends[1]);
            ::_exit(0);
        }
        ::close(ends[1]);
        report_ = ends[0];
    }
    ~OtherUsersProcess() { end(); }
    OtherUsersProcess(const OtherUsersProcess&) = delete;
    OtherUsersProcess& operator=(const OtherUsersProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Whether it has ended by itself.
    bool ended() {
        if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
        }
        return pid_ <= 0;
    }
    // The next `size` bytes of its report (fewer when it ends first).
    QByteArray read(int size) {
        QByteArray got;
        char byte;
        while (got.size() < size && ::read(report_, &byte, 1) == 1) {
            got += byte;
        }
        return got;
    }
    // Ends it, and returns the rest of its report.
    QByteArray end() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        QByteArray rest = report_ >= 0 ? read(1 << 16) : QByteArray();
        if (report_ >= 0) {
            ::close(report_);
            report_ = -1;
        }
        return rest;
    }

  private:
    pid_t pid_ = -1;
    int report_ = -1;
};

// Another user's server at `name`, as one who could write in its folder would put there: bound
// while root (so that its socket's file is root's), listening as the other user, whose credentials
// its peers see. It reports "+" once it listens, then whatever its peers send, and answers each as
// a running panel would.
class ImpostorServer : public OtherUsersProcess {
  public:
    explicit ImpostorServer(const QString& name)
        : OtherUsersProcess(
              [address = address_of(name)] {
                  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ? fd
                                                                                                       : -1;
              },
              [](int fd, int report) {
                  if (fd < 0 || ::listen(fd, 4) != 0 || ::write(report, "+", 1) != 1) {
                      return;
                  }
                  for (;;) {
                      const int peer = ::accept(fd, nullptr, nullptr);
                      char sent[64];
                      const ssize_t n = peer < 0 ? -1 : ::read(peer, sent, sizeof sent);
                      if (n > 0 && ::write(report, sent, static_cast<size_t>(n)) == n) {
                          [[maybe_unused]] const ssize_t answered =
                              ::write(peer, RAISE_ANSWER, std::strlen(RAISE_ANSWER));
                      }
                      ::close(peer);
                  }
              }) {}
    bool listening() { return started() && read(1) == "+"; }
};
#endif

class LivePanel : public PanelFixture {
  protected:
    void SetUp() override {
        PanelFixture::SetUp();
        ASSERT_TRUE(runtime.isValid());
        previous_runtime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        two_model_scene();
    }
    void TearDown() override {
        ws_server::shutdown_client();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(widget)) {
                delete widget;
            }
        }
        PanelFixture::TearDown();
        // The tests after this one, in a run of the suite in one process, have the runtime
        // folder that the run was given.
        qputenv("XDG_RUNTIME_DIR", previous_runtime);
    }
    QByteArray previous_runtime;

    // The file: the token, the endpoint, a member of the user's own, then `settings` in order.
    void start(const std::vector<std::pair<const char*, bool>>& settings) {
        ordered_json config = {{"authenticationToken", "stored"}, {"api_url", host->url().toStdString()}};
        config["note"] = {{"kept", "as written"}};
        for (const auto& [name, on] : settings) {
            config[name] = on;
        }
        QFile file(QString::fromUtf8(ws_server::CONFIG_FILE));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(config.dump(4)));
        file.close();
        start_panel();
        ASSERT_TRUE(
            wait_until([&] { return host->connections > 0 && model_name_label->text() == "Model: Alpha"; },
                       first_connection_ms));
        QTest::qWait(50); // what the client handed over after the board
    }

    // As start, with the panel hearing broadcasts on a port of the test's own, which
    // QUORVEX_BROADCAST_PORT names to it as it starts.
    void start_hearing(const std::vector<std::pair<const char*, bool>>& settings) {
        {
            QUdpSocket probe; // a free port
            probe.setProxy(QNetworkProxy::NoProxy);
            ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
            broadcasts_to = probe.localPort();
        }
        qputenv("QUORVEX_BROADCAST_PORT", QByteArray::number(broadcasts_to));
        start(settings);
        qunsetenv("QUORVEX_BROADCAST_PORT");
        ASSERT_TRUE(instances_menu());
    }
    void send_broadcast(const std::string& id, quint16 port, const std::string& title, bool active = true) {
        DatagramSender(broadcasts_to).send(bytes_of(broadcast(id, port, title, active)));
    }
    static QMenu* instances_menu() {
        return the_menu() ? the_menu()->findChild<QMenu*>(QStringLiteral("instances_menu")) : nullptr;
    }
    // The instances menu's entries as it opens, "[x]" after the one checked.
    static std::vector<std::string> instance_entries() {
        QMenu* instances = instances_menu();
        emit instances->aboutToShow();
        std::vector<std::string> texts;
        for (QAction* action : instances->actions()) {
            texts.push_back(action->text().toStdString() + (action->isChecked() ? " [x]" : ""));
        }
        return texts;
    }

    // Picks the instance listed first by `title` (and `port`, when given), as the menu opens; false
    // when none is.
    static bool pick_instance(const std::string& title, quint16 port = 0) {
        emit instances_menu()->aboutToShow();
        const std::string listed = title + ", port " + (port ? std::to_string(port) : "");
        for (QAction* action : instances_menu()->actions()) {
            if (action->text().startsWith(QString::fromStdString(listed))) {
                action->trigger();
                return true;
            }
        }
        return false;
    }
    // The member of the file, as JSON without its order; null when it has none.
    static nlohmann::json file_member(const char* name) {
        const ordered_json config = file_json();
        return config.contains(name) ? nlohmann::json(config[name]) : nlohmann::json();
    }

    QTemporaryDir runtime;
    quint16 broadcasts_to = 0;
};

TEST_F(LivePanel, EveryEntrySwitchesItsSettingInTheFileKeepingEveryOtherMember) {
    ASSERT_NO_FATAL_FAILURE(start({{"keep_in_sync", true}, {"live_layout", true}}));
    ASSERT_TRUE(the_menu());
    ws_server::Settings expected = ws_server::current_settings();
    // Each on, then each off: the last one off leaves every setting false, written all the same.
    for (const bool on : {true, false}) {
        for (const char* setting : ALL_SETTINGS) {
            SCOPED_TRACE(std::string(setting) + (on ? " on" : " off"));
            QAction* action = entry(setting);
            ASSERT_TRUE(action);
            emit the_menu()->aboutToShow(); // as it opens: checked as the file says
            const bool was = action->isChecked();
            if (was == on) {
                continue; // already so
            }
            action->trigger();
            // Live layout is the last layer to go off here: that switch asks first.
            QMessageBox* question = last_layer_question();
            EXPECT_EQ(question != nullptr, !on && std::string_view(setting) == "live_layout");
            if (question) {
                QTest::mouseClick(question->button(QMessageBox::Ok), Qt::LeftButton);
            }
            EXPECT_EQ(action->isChecked(), on);
            for (const auto& declared : ws_server::SETTINGS) {
                if (std::string_view(declared.name) == setting) {
                    expected.*declared.value = on;
                }
            }
            const ordered_json config = file_json();
            ASSERT_TRUE(config.is_object());
            EXPECT_EQ(config.value("authenticationToken", ""), "stored");
            EXPECT_EQ(config.value("api_url", ""), host->url().toStdString());
            EXPECT_EQ(config.at("note"), (ordered_json{{"kept", "as written"}}));
            EXPECT_EQ(config.value(setting, !on), on);
            for (const auto& declared : ws_server::SETTINGS) {
                EXPECT_EQ(ws_server::current_settings().*declared.value, expected.*declared.value)
                    << declared.name;
                if (config.contains(declared.name)) {
                    EXPECT_EQ(config.at(declared.name).get<bool>(), expected.*declared.value)
                        << declared.name;
                }
            }
            // The members stay in their order: the token, the endpoint, the user's, then the settings.
            std::vector<std::string> names;
            for (const auto& [name, value] : config.items()) {
                names.push_back(name);
            }
            ASSERT_GE(names.size(), 3u);
            EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
                      (std::vector<std::string>{"authenticationToken", "api_url", "note"}));
        }
    }
    EXPECT_FALSE(ws_server::current_settings().keep_in_sync || ws_server::current_settings().live_layout);
}

TEST_F(LivePanel, TheMenuOpensByARightClickAndFromTheKeyboardAtTheFoot) {
    ASSERT_NO_FATAL_FAILURE(start({{"live_layout", true}}));
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root));

    // A right click on the model's label (which has no menu of its own) reaches the window.
    right_click(model_name_label);
    ASSERT_TRUE(wait_until([] { return QApplication::activePopupWidget() == the_menu(); }));
    QMenu* menu = the_menu();
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry("compact")).center());
    ASSERT_TRUE(wait_until([] { return file_json().value("compact", false); }));
    EXPECT_FALSE(menu->isVisible());

    // The button at the foot: Tab reaches it, Space opens the menu, the arrows and Return pick.
    auto* button = root->findChild<QToolButton*>(QStringLiteral("settings_button"));
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isVisible());
    EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    button->setFocus(Qt::TabFocusReason);
    bool picked = false;
    QTimer::singleShot(100, [&] {
        QMenu* menu = the_menu();
        if (QApplication::activePopupWidget() == menu) {
            for (int i = 0; i < 6 && menu->activeAction() != entry("keep_in_sync"); ++i) {
                QTest::keyClick(menu, Qt::Key_Down);
            }
            QTest::keyClick(menu, Qt::Key_Return);
            picked = !menu->isVisible();
        }
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close(); // the test ends, not the menu's loop
        }
    });
    QTest::keyClick(button, Qt::Key_Space); // the menu runs until an entry is picked
    ASSERT_TRUE(wait_until([&] { return picked; }));
    EXPECT_TRUE(file_json().value("keep_in_sync", false));
    EXPECT_TRUE(entry("keep_in_sync")->text().contains("next start"));
    EXPECT_TRUE(entry("live_layout")->text().contains("next start"));
    EXPECT_FALSE(entry("compact")->text().contains("next start"));
}

// The plain panel has the menu by a right click on the window, its board and its hotkey buttons
// (whose right click is the window's), and nothing else: before an entry is picked, nothing is
// sent, written or said, and the window's widgets are those it always had and the menu.
TEST_F(LivePanel, InThePlainPanelARightClickOpensTheMenuAndNothingElseHappensUntilASwitch) {
    capture_stderr();
    ASSERT_NO_FATAL_FAILURE(start({}));
    ASSERT_TRUE(wait_until([] { return find_button("Smile") != nullptr; }));
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root));
    QTest::qWait(100);
    const QByteArray written = file_text();
    const QStringList files = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const std::vector<std::string> sent = host->types();
    const QList<QWidget*> widgets = root->findChildren<QWidget*>();
    EXPECT_EQ(the_menu(), nullptr);
    EXPECT_EQ(root->findChild<QToolButton*>(QStringLiteral("settings_button")), nullptr);

    QWidget* smile = find_button("Smile")->widget;
    QWidget* heading = type_frames.at("ToggleExpression")->findChild<QLabel*>(QStringLiteral("heading"));
    ASSERT_TRUE(smile && heading);
    for (QWidget* clicked : std::initializer_list<QWidget*>{model_name_label, model_frame, heading, smile}) {
        SCOPED_TRACE(clicked->metaObject()->className());
        right_click(clicked);
        ASSERT_TRUE(wait_until([] { return the_menu() && QApplication::activePopupWidget() == the_menu(); }));
        the_menu()->close();
        ASSERT_TRUE(wait_until([] { return QApplication::activePopupWidget() == nullptr; }));
    }
    EXPECT_EQ(host->types(), sent) << "a right click sent a request";
    EXPECT_EQ(file_text(), written);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), files);
    QList<QWidget*> now = root->findChildren<QWidget*>();
    now.removeIf([](QWidget* widget) { return widget == the_menu() || the_menu()->isAncestorOf(widget); });
    EXPECT_EQ(now, widgets);
    EXPECT_EQ(stderr_text(), "");

    // An entry picked is written, with the token, the endpoint and the user's member kept.
    right_click(smile);
    ASSERT_TRUE(wait_until([] { return QApplication::activePopupWidget() == the_menu(); }));
    EXPECT_FALSE(entry("live_layout")->isChecked());
    QTest::mouseClick(the_menu(), Qt::LeftButton, {},
                      the_menu()->actionGeometry(entry("live_layout")).center());
    ASSERT_TRUE(wait_until([] { return file_json().value("live_layout", false); }))
        << file_text().toStdString();
    EXPECT_EQ(file_json().value("authenticationToken", ""), "stored");
    EXPECT_EQ(file_json().value("api_url", ""), host->url().toStdString());
    EXPECT_EQ(file_json().at("note"), (ordered_json{{"kept", "as written"}}));
    EXPECT_EQ(last_layer_question(), nullptr);
    EXPECT_EQ(host->types(), sent);
}

// Turning off the last layer says first what the next start will look like: Cancel (or Escape)
// leaves the entry on and the file as it was, OK writes it. Turning one off while the other stays
// on asks nothing.
TEST_F(LivePanel, TurningOffTheLastLayerSaysWhatTheNextStartLooksLikeAndCancelKeepsTheFile) {
    struct Case {
        std::vector<std::pair<const char*, bool>> settings;
        const char* last;      // the layer that stays on until the question
        bool cancel_by_escape; // Cancel by the Escape key, not by its button
    };
    const Case cases[] = {{{{"keep_in_sync", true}}, "keep_in_sync", false},
                          {{{"live_layout", true}}, "live_layout", true},
                          {{{"keep_in_sync", true}, {"live_layout", true}}, "live_layout", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.last) + (c.settings.size() == 2 ? " after keep_in_sync" : " alone"));
        ASSERT_NO_FATAL_FAILURE(start(c.settings));
        ASSERT_TRUE(the_menu());
        if (c.settings.size() == 2) {
            emit the_menu()->aboutToShow();
            entry("keep_in_sync")->trigger();
            EXPECT_EQ(last_layer_question(), nullptr);
            EXPECT_FALSE(file_json().value("keep_in_sync", true));
        }
        const QByteArray before = file_text();
        for (const bool answer_ok : {false, true}) {
            emit the_menu()->aboutToShow();
            ASSERT_TRUE(entry(c.last)->isChecked());
            entry(c.last)->trigger();
            QMessageBox* question = nullptr;
            ASSERT_TRUE(wait_until([&] { return (question = last_layer_question()) != nullptr; }));
            EXPECT_EQ(question->text().toStdString(),
                      "With both settings off, the next start shows the plain panel: no status line, no live "
                      "layout. A right click still opens this menu.");
            EXPECT_EQ(question->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
            EXPECT_EQ(file_text(), before) << "written before the answer";
            if (answer_ok) {
                QTest::mouseClick(question->button(QMessageBox::Ok), Qt::LeftButton);
            } else if (c.cancel_by_escape) {
                QTest::keyClick(question, Qt::Key_Escape);
            } else {
                QTest::mouseClick(question->button(QMessageBox::Cancel), Qt::LeftButton);
            }
            ASSERT_TRUE(wait_until([] { return last_layer_question() == nullptr; }));
            EXPECT_EQ(entry(c.last)->isChecked(), !answer_ok);
            if (!answer_ok) {
                EXPECT_EQ(file_text(), before);
                continue;
            }
            const ordered_json config = file_json();
            EXPECT_FALSE(config.value(c.last, true)) << config.dump();
            EXPECT_EQ(config.value("authenticationToken", ""), "stored");
            EXPECT_EQ(config.at("note"), (ordered_json{{"kept", "as written"}}));
        }
        TearDown();
        SetUp();
    }
}

// The instances heard broadcasting (on the port QUORVEX_BROADCAST_PORT names), by window title
// and port in an order that stays put, the endpoint checked, those whose API is off marked so; a
// pick makes an instance the endpoint, in the file too, where the token stays the one of the
// endpoint that granted it.
TEST_F(LivePanel, TheInstancesHeardAreListedInAStableOrderAndAPickIsTheEndpoint) {
    ASSERT_NO_FATAL_FAILURE(start_hearing({{"live_layout", true}}));
    EXPECT_EQ(instance_entries(), std::vector<std::string>{"None heard (is VTube Studio running?)"});

    const quint16 own = host->port();
    // Heard in every order, as their broadcasts come: the list stays as it is.
    const std::string away = " (not the default port)";
    const std::string same_title = " (suspect: the same window title on two ports)";
    const std::vector<std::string> listed = {
        "VTube Studio, port " + std::to_string(own) + away + same_title + " [x]",
        "VTube Studio, port 65001 (its API is off)" + away + same_title,
        "VTube Studio Window 2, port 8002" + away, "VTube Studio Window 2 &&, port 8003" + away};
    for (const auto& order : {std::vector<int>{0, 1, 2, 3}, std::vector<int>{3, 2, 1, 0}}) {
        for (const int i : order) {
            const std::pair<quint16, const char*> sent[] = {{own, "VTube Studio"},
                                                            {65001, "VTube Studio"},
                                                            {8002, "VTube Studio Window 2"},
                                                            {8003, "VTube Studio Window 2 &"}};
            send_broadcast(std::to_string(i), sent[i].first, sent[i].second, i != 1);
            QTest::qWait(20);
        }
        ASSERT_TRUE(wait_until([&] { return instance_entries() == listed; })) << instance_entries().front();
    }
    instances_menu()->actions().at(2)->trigger();
    EXPECT_EQ(file_json().value("api_url", ""), "ws://127.0.0.1:8002");
    EXPECT_EQ(file_json().at("authenticationToken"), nullptr); // 8002 granted none
    EXPECT_EQ(file_json().at("tokens"), (ordered_json{{host->url().toStdString(), "stored"}}));
    EXPECT_EQ(instance_entries().at(2), "VTube Studio Window 2, port 8002" + away + " [x]");
    EXPECT_EQ(instance_entries().at(0), "VTube Studio, port " + std::to_string(own) + away + same_title);
}

// A pick connects there at once: the connection open ends there and then (the host never drops it),
// with the live layout alone too, which connects again only when a pick asks. Each instance gets the
// token it granted: the first, whose connection at the start took the file's token, is never asked
// for one; the second is asked once, and again only once it refused its token, which is replaced
// for it alone.
TEST_F(LivePanel, APickConnectsAtOnceAndEachInstanceKeepsTheTokenItGranted) {
    for (const bool keep_in_sync : {false, true}) {
        SCOPED_TRACE(keep_in_sync ? "with keep_in_sync" : "the live layout alone");
        auto second = std::make_unique<TestHost>();
        second->scene = host->scene;
        second->scene.token = "second-1";
        // It takes only the token it granted last.
        second->script = [second = second.get()](const ordered_json& request) {
            if (request.value("messageType", "") == "AuthenticationRequest") {
                second->scene.accept_token =
                    request["data"].value("authenticationToken", "") == second->scene.token;
            }
            second->answer_from_scene(request);
        };
        ASSERT_NO_FATAL_FAILURE(start_hearing({{"keep_in_sync", keep_in_sync}, {"live_layout", true}}));
        // What the status line is told: a connection ended by a pick is no connection lost, and
        // never says that the instance picked is not reachable.
        std::mutex told_mutex;
        std::vector<ws_server::SyncState> told;
        {
            ws_server::StateLock lock;
            ws_server::sync_status_changed =
                [&, shown = ws_server::sync_status_changed](const ws_server::SyncStatus& status) {
                    {
                        std::lock_guard hold(told_mutex);
                        told.push_back(status.state);
                    }
                    shown(status);
                };
        }
        send_broadcast("instance-1", host->port(), "VTube Studio");
        send_broadcast("instance-2", second->port(), "VTube Studio Window 2");
        ASSERT_TRUE(wait_until([] { return instance_entries().size() == 2; }));
        capture_stderr();
        using Sent = std::vector<std::string>;
        // On `to` alone, authenticated with `sent` in all, its board built.
        const auto on = [&](const TestHost& to, const TestHost& other, const Sent& sent) {
            return wait_until([&] {
                return tokens_sent(to) == sent && to.has_client() && !other.has_client() &&
                       root->windowTitle() == "Quorvex · Alpha · connected";
            });
        };

        ASSERT_TRUE(pick_instance("VTube Studio Window 2"));
        ASSERT_TRUE(on(*second, *host, {"(asked for one)", "second-1"}))
            << testing::PrintToString(tokens_sent(*second));
        EXPECT_EQ(host->connections, 1);
        EXPECT_EQ(file_member("instance_tokens"),
                  (nlohmann::json{{"instance-1", "stored"}, {"instance-2", "second-1"}}));
        if (keep_in_sync) {
            EXPECT_TRUE(wait_until([&] {
                return status_label->text().toStdString() ==
                       "Connected to VTube Studio at " + second->url().toStdString();
            })) << status_label->text().toStdString();
        }
        ASSERT_TRUE(pick_instance("VTube Studio"));
        ASSERT_TRUE(on(*host, *second, {"stored", "stored"})) << testing::PrintToString(tokens_sent(*host));
        ASSERT_TRUE(pick_instance("VTube Studio Window 2"));
        ASSERT_TRUE(on(*second, *host, {"(asked for one)", "second-1", "second-1"}))
            << testing::PrintToString(tokens_sent(*second));

        // The second forgets its token: refused, it is replaced for the second alone.
        second->scene.token = "second-2";
        ASSERT_TRUE(pick_instance("VTube Studio"));
        ASSERT_TRUE(on(*host, *second, {"stored", "stored", "stored"}));
        ASSERT_TRUE(pick_instance("VTube Studio Window 2"));
        ASSERT_TRUE(
            on(*second, *host,
               {"(asked for one)", "second-1", "second-1", "second-1", "(asked for one)", "second-2"}))
            << testing::PrintToString(tokens_sent(*second));
        EXPECT_EQ(file_member("instance_tokens"),
                  (nlohmann::json{{"instance-1", "stored"}, {"instance-2", "second-2"}}));

        // The second's API starts again on another port: picked there, it gets its own token; the
        // instance that takes its old port is never sent that one, and is asked for one of its own.
        auto moved = std::make_unique<TestHost>();
        moved->scene = host->scene;
        send_broadcast("instance-2", moved->port(), "VTube Studio Window 2");
        send_broadcast("instance-3", second->port(), "VTube Studio Window 3");
        ASSERT_TRUE(wait_until([] { return instance_entries().size() == 4; }));
        ASSERT_TRUE(pick_instance("VTube Studio Window 2", moved->port()));
        ASSERT_TRUE(on(*moved, *second, {"second-2"})) << testing::PrintToString(tokens_sent(*moved));
        second->scene.token = "third-1";
        ASSERT_TRUE(pick_instance("VTube Studio Window 3"));
        const Sent to_second = {"(asked for one)", "second-1", "second-1",        "second-1",
                                "(asked for one)", "second-2", "(asked for one)", "third-1"};
        ASSERT_TRUE(on(*second, *moved, to_second)) << testing::PrintToString(tokens_sent(*second));
        EXPECT_EQ(file_member("instance_tokens"),
                  (nlohmann::json{
                      {"instance-1", "stored"}, {"instance-2", "second-2"}, {"instance-3", "third-1"}}));
        moved.reset();

        ASSERT_TRUE(pick_instance("VTube Studio"));
        ASSERT_TRUE(on(*host, *second, {"stored", "stored", "stored", "stored"}));
        EXPECT_EQ(file_json().value("api_url", ""), host->url().toStdString());
        EXPECT_EQ(file_json().value("authenticationToken", ""), "stored");

        // The connections that picks ended wrote no line: the refusal alone did.
        EXPECT_EQ(stderr_text(), "Authentication failed: Token invalid.\n");
        {
            std::lock_guard hold(told_mutex);
            EXPECT_EQ(std::count(told.begin(), told.end(), ws_server::SyncState::unreachable), 0);
            EXPECT_EQ(std::count(told.begin(), told.end(), ws_server::SyncState::connected),
                      keep_in_sync ? 8 : 0); // one a pick
        }

        // After the connection a pick asked for, the policy holds: keep_in_sync connects again on its
        // own; the live layout alone waits for the next pick.
        host->abort_clients();
        if (keep_in_sync) {
            EXPECT_TRUE(on(*host, *second, Sent(5, "stored")));
        } else {
            QTest::qWait(1500);
            EXPECT_EQ(host->connections, 4);
            EXPECT_EQ(root->windowTitle(), "Quorvex · Alpha · not connected");
            ASSERT_TRUE(pick_instance("VTube Studio Window 3"));
            Sent again = to_second;
            again.push_back("third-1");
            EXPECT_TRUE(on(*second, *host, again));
        }
        second.reset(); // the connection ends before the client is told to end
        TearDown();
        SetUp();
    }
}

// With keep_in_sync the status line names the instance picked while the panel connects to it, by its
// window title and port; a pick meanwhile ends that connection being made, and goes its own way.
TEST_F(LivePanel, WhileAPickConnectsTheStatusLineNamesTheInstanceAndAnotherPickEndsThat) {
    RawPeer silent; // takes the connection, never answers its opening handshake
    silent.answer = [](const QByteArray&) { return QByteArray(); };
    ASSERT_NO_FATAL_FAILURE(start_hearing({{"keep_in_sync", true}, {"live_layout", true}}));
    send_broadcast("instance-1", host->port(), "VTube Studio");
    send_broadcast("instance-2", silent.port(), "VTube Studio Window 2");
    ASSERT_TRUE(wait_until([] { return instance_entries().size() == 2; }));
    capture_stderr();
    ASSERT_TRUE(pick_instance("VTube Studio Window 2"));
    const std::string connecting =
        "Connecting to VTube Studio Window 2 (port " + std::to_string(silent.port()) + ")…";
    ASSERT_TRUE(wait_until([&] {
        return silent.connected() && status_label->text().toStdString() == connecting;
    })) << status_label->text().toStdString();
    EXPECT_FALSE(model_dropdown->isEnabled());
    ASSERT_TRUE(pick_instance("VTube Studio"));
    ASSERT_TRUE(wait_until([&] {
        return status_label->text().toStdString() ==
               "Connected to VTube Studio at " + host->url().toStdString();
    })) << status_label->text().toStdString();
    EXPECT_EQ(host->connections, 2);
    EXPECT_TRUE(wait_until([&] { return silent.disconnected(); }));
    EXPECT_EQ(stderr_text().find("opening handshake"), std::string::npos)
        << "the connection waited for its time-out";
}

// Another program of this computer can send what VTube Studio broadcasts, with a port of its own:
// the menu marks an entry away from the default port, and the entries of one instance ID or one
// window title on two ports as suspect. Each case is heard by a panel of its own.
TEST_F(LivePanel, TheInstancesMenuMarksWhatAnotherProgramCouldPoseAs) {
    struct Heard {
        const char* id;
        quint16 port;
        const char* title;
    };
    struct Case {
        const char* what;
        std::vector<Heard> heard;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"VTube Studio alone", {{"a", 8001, "VTube Studio"}}, {"VTube Studio, port 8001"}},
        {"a second instance",
         {{"a", 8001, "VTube Studio"}, {"b", 8002, "VTube Studio Window 2"}},
         {"VTube Studio, port 8001", "VTube Studio Window 2, port 8002 (not the default port)"}},
        {"one instance on two ports",
         {{"a", 8001, "VTube Studio"}, {"a", 8002, "VTube Studio Window 2"}},
         {"VTube Studio, port 8001 (suspect: the same instance on two ports)",
          "VTube Studio Window 2, port 8002 (not the default port) (suspect: the same instance on two "
          "ports)"}},
        {"one window title on two ports",
         {{"a", 8001, "VTube Studio"}, {"b", 8002, "VTube Studio"}},
         {"VTube Studio, port 8001 (suspect: the same window title on two ports)",
          "VTube Studio, port 8002 (not the default port) (suspect: the same window title on two ports)"}},
        {"an instance started again on its port",
         {{"a", 8001, "VTube Studio"}, {"b", 8001, "VTube Studio"}},
         {"VTube Studio, port 8001", "VTube Studio, port 8001"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(start_hearing({{"live_layout", true}}));
        for (const auto& heard : c.heard) {
            send_broadcast(heard.id, heard.port, heard.title);
        }
        EXPECT_TRUE(wait_until([&] { return instance_entries() == c.listed; })) << instance_entries().back();
        TearDown();
        SetUp();
    }
}

// A save that fails says so, leaves the entry as it was, and the settings as the file has them:
// on the status line when there is one, in a message otherwise.
TEST_F(LivePanel, AFailedSaveSaysSoAndChangesNothing) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, bool>> settings;
        bool status_line;
    };
    const Case cases[] = {
        {"with the status line", {{"keep_in_sync", true}, {"live_layout", true}}, true},
        {"without one", {{"live_layout", true}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(start(c.settings));
        // A folder where the file was: a save never replaces what is not the user's regular file.
        ASSERT_TRUE(QFile::remove(QString::fromUtf8(ws_server::CONFIG_FILE)));
        ASSERT_TRUE(QDir().mkdir(QString::fromUtf8(ws_server::CONFIG_FILE)));
        entry("always_on_top")->trigger();
        EXPECT_FALSE(entry("always_on_top")->isChecked());
        EXPECT_FALSE(ws_server::current_settings().always_on_top);
        if (c.status_line) {
            ASSERT_TRUE(status_label);
            EXPECT_TRUE(status_label->text().startsWith("Could not switch always_on_top: Cannot save"))
                << status_label->text().toStdString();
        } else {
            QMessageBox* box = nullptr;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* found = qobject_cast<QMessageBox*>(widget); found && found->isVisible()) {
                    box = found;
                }
            }
            ASSERT_TRUE(box);
            EXPECT_TRUE(box->text().startsWith("Could not switch always_on_top: Cannot save"))
                << box->text().toStdString();
        }
        TearDown();
        QDir(dir.path()).rmdir(QString::fromUtf8(ws_server::CONFIG_FILE));
        SetUp();
    }
}

TEST_F(LivePanel, ASwitchNeverReplacesAFileThatCouldNotBeUsed) {
    const QByteArray broken =
        R"({"authenticationToken": "stored", "keep_in_sync": true, "live_layout": true)";
    QFile file(QString::fromUtf8(ws_server::CONFIG_FILE));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(broken);
    file.close();
    start_panel();
    ASSERT_TRUE(wait_until([] { return entry("compact") != nullptr; }));
    entry("compact")->trigger();
    EXPECT_FALSE(entry("compact")->isChecked());
    EXPECT_EQ(read_config(), broken);
}

TEST_F(LivePanel, TheTitleNamesTheModelAndTheConnection) {
    for (const bool keep_in_sync : {false, true}) {
        SCOPED_TRACE(keep_in_sync ? "keep_in_sync on" : "keep_in_sync off");
        ASSERT_NO_FATAL_FAILURE(start({{"keep_in_sync", keep_in_sync}, {"live_layout", true}}));
        ASSERT_TRUE(wait_until([] { return root->windowTitle() == "Quorvex · Alpha · connected"; }))
            << root->windowTitle().toStdString();

        host->scene.current_model_id = "b2";
        host->send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelName", "Beta"}, {"modelID", "b2"}});
        ASSERT_TRUE(wait_until([] { return root->windowTitle() == "Quorvex · Beta · connected"; }))
            << root->windowTitle().toStdString();

        QStringList titles;
        QObject::connect(root, &QWidget::windowTitleChanged, root,
                         [&](const QString& title) { titles << title; });
        host->abort_clients();
        if (keep_in_sync) {
            // What the status line says: not reachable until it connects again, a second later.
            ASSERT_TRUE(wait_until([&] { return titles.contains("Quorvex · Beta · not reachable"); }))
                << titles.join(" | ").toStdString();
            ASSERT_TRUE(wait_until([] { return root->windowTitle() == "Quorvex · Beta · connected"; }))
                << root->windowTitle().toStdString();
            EXPECT_FALSE(titles.contains("Quorvex · Beta · not connected"))
                << titles.join(" | ").toStdString();
        } else {
            ASSERT_TRUE(wait_until([] { return root->windowTitle().endsWith(" · not connected"); }))
                << root->windowTitle().toStdString();
            // Nothing connects again: the title says so for good.
            QTest::qWait(1500);
            EXPECT_EQ(root->windowTitle(), "Quorvex · Beta · not connected");
        }
        TearDown();
        SetUp();
    }
}

// With keep_in_sync the title says what the status line says: access refused, a load running.
TEST_F(LivePanel, TheTitleSaysWhatTheStatusLineSays) {
    bool deny = true;
    bool hold_loads = true;
    host->script = [&](const ordered_json& request) {
        const std::string type = request.value("messageType", "");
        if (type == "AuthenticationTokenRequest" && deny) {
            host->reply(request, "APIError", {{"errorID", 50}, {"message", "denied"}});
        } else if (type == "ModelLoadRequest" && hold_loads) {
            host->reply(request, "ModelLoadResponse", {{"modelID", request["data"]["modelID"]}});
        } else {
            host->answer_from_scene(request);
        }
    };
    testing::internal::CaptureStderr();
    ordered_json config = {
        {"api_url", host->url().toStdString()}, {"keep_in_sync", true}, {"live_layout", true}};
    QFile file(QString::fromUtf8(ws_server::CONFIG_FILE));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(config.dump()));
    file.close();
    start_panel();
    ASSERT_TRUE(
        wait_until([] { return root->windowTitle().endsWith(" · access refused"); }, first_connection_ms))
        << root->windowTitle().toStdString();

    deny = false;
    ws_server::ask_for_access_again();
    ASSERT_TRUE(wait_until([] { return root->windowTitle() == "Quorvex · Alpha · connected"; }))
        << root->windowTitle().toStdString();
    ASSERT_TRUE(wait_until([] { return model_dropdown->count() == 2; }));
    model_dropdown->setCurrentIndex(1); // as a pick of it leaves the selector
    select_model({"Beta", "b2"});
    EXPECT_EQ(root->windowTitle().toStdString(), "Quorvex · Alpha · loading Beta");
    host->scene.current_model_id = "b2";
    host->send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelName", "Beta"}, {"modelID", "b2"}});
    EXPECT_TRUE(wait_until([] { return root->windowTitle() == "Quorvex · Beta · connected"; }))
        << root->windowTitle().toStdString();
    testing::internal::GetCapturedStderr();
}

TEST_F(LivePanel, WithoutALoadedModelTheTitleSaysSo) {
    host->scene.current_model_id = "";
    ordered_json config = {
        {"api_url", host->url().toStdString()}, {"authenticationToken", "stored"}, {"live_layout", true}};
    QFile file(QString::fromUtf8(ws_server::CONFIG_FILE));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(config.dump()));
    file.close();
    start_panel();
    ASSERT_TRUE(wait_until([] { return root->windowTitle() == "Quorvex · no model · connected"; },
                           first_connection_ms))
        << root->windowTitle().toStdString();
}

// With the live layout off the title is the program's name whatever happens, and with every
// setting off there is no button at the foot, no menu until a right click and no local server.
TEST_F(LivePanel, WithTheLiveLayoutOffTheTitleStaysAndOnlyKeepInSyncBringsTheButton) {
    for (const bool keep_in_sync : {false, true}) {
        SCOPED_TRACE(keep_in_sync ? "keep_in_sync on" : "every setting off");
        if (keep_in_sync) {
            ASSERT_NO_FATAL_FAILURE(start({{"keep_in_sync", true}}));
        } else {
            ASSERT_NO_FATAL_FAILURE(start({}));
        }
        host->scene.current_model_id = "b2";
        host->send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelName", "Beta"}, {"modelID", "b2"}});
        ASSERT_TRUE(wait_until([] { return model_name_label->text() == "Model: Beta"; }));
        EXPECT_EQ(root->windowTitle(), "Quorvex");
        EXPECT_EQ(the_menu() != nullptr, keep_in_sync);
        EXPECT_EQ(root->findChild<QToolButton*>(QStringLiteral("settings_button")) != nullptr, keep_in_sync);
        EXPECT_EQ(root->contextMenuPolicy(), Qt::CustomContextMenu);
        EXPECT_TRUE(QDir(runtime.path()).isEmpty()) << "a server listens";
        EXPECT_FALSE(hand_over_while_serving(instance_server_name()));
        host->abort_clients();
        QTest::qWait(100);
        EXPECT_EQ(root->windowTitle(), "Quorvex");
        TearDown();
        SetUp();
    }
}

// The running panel answers a later start for its file: it shows its window again; a start for
// another folder's file is another panel's business.
TEST_F(LivePanel, ALaterStartForTheSameFileRaisesTheRunningWindow) {
    ASSERT_NO_FATAL_FAILURE(start({{"live_layout", true}}));
    const QString name = instance_server_name();
    // Windows: a named pipe, which has no folder. Other systems: a socket in the user's runtime
    // folder.
#if defined(_WIN32)
    EXPECT_TRUE(name.startsWith(QStringLiteral("quorvex-"))) << name.toStdString();
#else
    EXPECT_TRUE(name.startsWith(runtime.path() + "/quorvex-")) << name.toStdString();
    ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(name); }));
#endif
    root->showMinimized();
    ASSERT_TRUE(wait_until([] { return root->isMinimized(); }));

    EXPECT_TRUE(hand_over_while_serving(name));
    EXPECT_TRUE(wait_until([] { return !root->isMinimized() && root->isVisible(); }));

    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    QDir::setCurrent(other.path());
    const QString other_name = instance_server_name();
    QDir::setCurrent(dir.path());
    EXPECT_NE(other_name, name);
    EXPECT_FALSE(hand_over_while_serving(other_name));
}

// A folder that others may write in (where one of them could put a server at the name, or take the
// name away) is not used: the panel runs, unguarded, and says why in one line.
TEST_F(LivePanel, InARuntimeFolderOthersMayWriteInThePanelRunsUnguardedAndSaysWhy) {
    // Windows: a pipe lives in no folder. Other systems: the socket's folder, made open to everyone.
#if defined(_WIN32)
    GTEST_SKIP() << "a named pipe lives in no folder";
#else
    ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                          QFile::WriteGroup | QFile::ExeGroup |
                                                          QFile::WriteOther | QFile::ExeOther));
    capture_stderr();
    ASSERT_NO_FATAL_FAILURE(start({{"live_layout", true}}));
    const std::string folder = runtime.path().toStdString();
    EXPECT_EQ(stderr_text(), "Cannot make sure that one panel runs at a time: the folder " + folder +
                                 ": it may be written by others (mode 0733; chmod go-w " + folder + ")\n");
    EXPECT_TRUE(QDir(runtime.path()).isEmpty()) << "a server listens";
#endif
}

// Another user's server at the name is never asked to raise a window (whatever it would answer):
// the panel says so in one line, runs, and listens at the name itself.
#if defined(Q_OS_UNIX)
TEST_F(LivePanel, AServerOfAnotherUserAtTheNameIsNotAskedAndThePanelRuns) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the server runs as another user: root only";
    }
    const QString name = instance_server_name();
    ImpostorServer impostor(name);
    ASSERT_TRUE(impostor.listening());
    capture_stderr();
    ASSERT_NO_FATAL_FAILURE(start({{"live_layout", true}}));
    EXPECT_EQ(stderr_text(),
              "Not handed over: what listens at " + name.toStdString() +
                  " is not this user's panel: it is another user's (uid 12345); this panel runs\n");
    EXPECT_TRUE(wait_until([&] { return hand_over_while_serving(name); })) << "the panel does not listen";
    EXPECT_EQ(impostor.end(), QByteArray()) << "the other user's server was asked";
}
#else
TEST_F(LivePanel, AServerOfAnotherUserAtTheNameIsNotAskedAndThePanelRuns) {
    GTEST_SKIP() << "the server runs as another user: POSIX, as root, only";
}
#endif

class LaterStart : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        name = QDir(folder.path()).filePath(QStringLiteral("quorvex-test"));
    }
    QTemporaryDir folder;
    QString name;
    int raised = 0;
};

TEST_F(LaterStart, NoServerMeansNoHandOver) {
    std::string refusal;
    EXPECT_FALSE(hand_over_to_running_panel(name, 500, refusal));
    EXPECT_EQ(refusal, ""); // nothing that answered
}

TEST_F(LaterStart, TheServerRaisesOncePerRequestAndForNothingElse) {
    QObject owner;
    QLocalServer* server = listen_for_later_starts(name, &owner, [&] { ++raised; });
    ASSERT_TRUE(server);
    // Owner-only: the socket is this user's alone.
    EXPECT_EQ(QFileInfo(name).permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                               QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    EXPECT_TRUE(hand_over_while_serving(name));
    EXPECT_EQ(raised, 1);
    EXPECT_TRUE(hand_over_while_serving(name));
    EXPECT_EQ(raised, 2);

    // A peer that sends anything else, or nothing, is dropped without a raise.
    for (const QByteArray& sent : {QByteArray("hello\n"), QByteArray("raise now\n"), QByteArray()}) {
        SCOPED_TRACE(sent.toStdString());
        QLocalSocket peer;
        peer.connectToServer(name);
        ASSERT_TRUE(peer.waitForConnected(2000));
        peer.write(sent);
        EXPECT_TRUE(wait_until([&] { return peer.state() == QLocalSocket::UnconnectedState; }, 5000));
        EXPECT_EQ(peer.readAll(), QByteArray());
    }
    EXPECT_EQ(raised, 2);
}

// A crashed panel leaves its socket: nothing answers there, and the next panel listens in its place.
// Windows: a pipe ends with its server, nothing is left, and the test is skipped; the other systems
// are POSIX.
#if defined(Q_OS_UNIX)
TEST_F(LaterStart, ASocketLeftByACrashIsTakenOver) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const sockaddr_un address = address_of(name);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd); // never listened, never removed: as a crash leaves it
    ASSERT_TRUE(QFileInfo::exists(name));

    std::string refusal;
    EXPECT_FALSE(hand_over_to_running_panel(name, 500, refusal));
    EXPECT_EQ(refusal, ""); // nothing that answered
    QObject owner;
    ASSERT_TRUE(listen_for_later_starts(name, &owner, [&] { ++raised; }));
    EXPECT_TRUE(hand_over_while_serving(name));
    EXPECT_EQ(raised, 1);
}

// A later start of another user is never heard, even where the socket's mode would let it in
// (made open to everyone here, as a system that ignores a socket's mode would have it).
TEST_F(LaterStart, APeerOfAnotherUserIsNeverHeard) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the peer runs as another user: root only";
    }
    QObject owner;
    ASSERT_TRUE(listen_for_later_starts(name, &owner, [&] { ++raised; }));
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0711), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(name).constData(), 0777), 0);
    OtherUsersProcess peer(
        [] { return -1; },
        [address = address_of(name)](int, int report) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
                [[maybe_unused]] const ssize_t told = ::write(report, "refused", 7);
                return;
            }
            [[maybe_unused]] const ssize_t sent = ::write(fd, RAISE_REQUEST, std::strlen(RAISE_REQUEST));
            char answer[64];
            const ssize_t n = ::read(fd, answer, sizeof answer);
            if (n > 0) {
                [[maybe_unused]] const ssize_t told = ::write(report, answer, static_cast<size_t>(n));
            }
        });
    ASSERT_TRUE(peer.started());
    EXPECT_TRUE(wait_until([&] { return peer.ended(); }, 10000));
    EXPECT_EQ(peer.end(), QByteArray()) << "it was answered, or could not connect";
    EXPECT_EQ(raised, 0);
}
#else
TEST_F(LaterStart, ASocketLeftByACrashIsTakenOver) {
    GTEST_SKIP() << "a pipe ends with its server: nothing is left behind";
}

TEST_F(LaterStart, APeerOfAnotherUserIsNeverHeard) {
    GTEST_SKIP() << "the peer runs as another user: POSIX, as root, only";
}
#endif

} // namespace
