// The main window, start-up and model selection.
#include "panel.h"

#include "client.h"
#include "client_state.h"
#include "connection.h"
#include "folds.h"
#include "layers.h"
#include "messages.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Ending the process at once. POSIX systems: std::_Exit, which runs no destructor. Windows: there
// _Exit is ExitProcess, which stops the other threads wherever they are and then still runs each
// DLL's teardown, Qt's global destructors among them, which find a mutex that the stopped network
// thread held ("QMutex: destroying locked mutex"): TerminateProcess runs nothing at all.
#if defined(_WIN32)
#include <windows.h>
#endif

namespace control_panel {

QWidget* root = nullptr;
QLabel* model_name_label = nullptr;
QFrame* model_frame = nullptr;
QComboBox* model_dropdown = nullptr;
QFrame* info_frame = nullptr;

QVBoxLayout* board_column = nullptr;

namespace {

// The right-hand column: the selector, then the group panels (board_column, in a scroll area
// that shows them all when the screen has room), then the footer.
QVBoxLayout* right_column = nullptr;
QWidget* board_widget = nullptr;
QScrollArea* board_scroll = nullptr;
QPointer<QWidget> foot; // the row at the foot, made when a layer first puts something there

QMetaObject::Connection selection_handler;

// Where the drop-down's list is. A pick is the `activated` that comes as the list closes: the
// list hides and then signals the entry picked. QComboBox also emits `activated` at other
// moments: when text typed into its field matches an entry (Return, or the field losing focus),
// and so when the list opens, since the open list takes the focus from the field. Those are not
// picks, and the text shown then is not the entry that will be picked.
enum class ListState { closed, open, closing };
ListState list_state = ListState::closed;

QLabel* make_label(QWidget* parent, const QString& text, int point_size, bool bold = false) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText); // host text is never read as rich text
    label->setText(text);
    QFont font(QStringLiteral("Helvetica"), point_size);
    font.setBold(bold);
    label->setFont(font);
    set_role(label, "light");
    return label;
}

void apply_theme() {
    QFile theme(QStringLiteral(":/quorvex/theme.qss"));
    theme.open(QIODevice::ReadOnly);
    qApp->setStyleSheet(QString::fromUtf8(theme.readAll()));
}

void build_window() {
    root = new QWidget;
    root->setObjectName(QStringLiteral("root"));
    root->setWindowTitle(QStringLiteral("Quorvex"));
    auto* outer = new QVBoxLayout(root);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    model_name_label = make_label(root, QString(), 16);
    model_name_label->setContentsMargins(10, 10, 10, 10);
    shrinks_below_its_text(model_name_label);
    outer->addWidget(model_name_label);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    outer->addLayout(body, 1);

    model_frame = new QFrame(root);
    model_frame->setObjectName(QStringLiteral("model_frame"));
    model_frame->setContentsMargins(10, 10, 10, 10);
    body->addWidget(model_frame, 1);

    right_column = new QVBoxLayout;
    right_column->setContentsMargins(10, 0, 10, 0);
    right_column->setSpacing(10);
    body->addLayout(right_column, 1);

    model_dropdown = new QComboBox(root);
    model_dropdown->setEditable(true);
    // Typing loads nothing: no completion, and Return adds no entry.
    model_dropdown->setInsertPolicy(QComboBox::NoInsert);
    model_dropdown->setCompleter(nullptr);
    model_dropdown->setMinimumWidth(220);
    set_role(model_dropdown, "primary");
    on_event(model_dropdown->view()->window(), [](QEvent* event) {
        if (event->type() == QEvent::Show) {
            list_state = ListState::open;
        } else if (event->type() == QEvent::Hide) {
            // The pick, if any, is signalled right after the list hides.
            list_state = ListState::closing;
            QMetaObject::invokeMethod(
                model_dropdown, [] { list_state = ListState::closed; }, Qt::QueuedConnection);
        }
    });
    right_column->addWidget(model_dropdown);

    board_widget = new QWidget;
    board_widget->setObjectName(QStringLiteral("board"));
    board_column = new QVBoxLayout(board_widget);
    board_column->setContentsMargins(0, 0, 0, 0);
    board_column->setSpacing(10);
    board_column->addStretch(0); // group panels go in above it
    board_scroll = new QScrollArea(root);
    board_scroll->setObjectName(QStringLiteral("board_scroll"));
    board_scroll->setFrameShape(QFrame::NoFrame);
    board_scroll->setWidgetResizable(true);
    board_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    board_scroll->setWidget(board_widget);
    right_column->addWidget(board_scroll, 1);
}

void build_footer() {
    info_frame = new QFrame(root);
    info_frame->setObjectName(QStringLiteral("info_frame"));
    auto* footer = new QVBoxLayout(info_frame);
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(0);
    auto* author_label = make_label(info_frame, QStringLiteral("Author: Tamberlow"), 8);
    author_label->setContentsMargins(10, 5, 10, 0);
    auto* version_label = make_label(info_frame, QStringLiteral("Version: " QUORVEX_VERSION), 8);
    version_label->setContentsMargins(10, 0, 10, 5);
    footer->addWidget(author_label, 0, Qt::AlignLeft);
    footer->addWidget(version_label, 0, Qt::AlignLeft);
    right_column->addWidget(info_frame);
}

} // namespace

void start_panel() {
    ws_server::init_client();
    reset_ui_thread();
    list_state = ListState::closed;
    hotkeys.clear();
    button_dict.clear();
    type_frames.clear();
    reset_folds();
    reset_highlighting();
    foot = nullptr; // the window it was in is gone

    apply_theme();
    build_window();

    ws_server::refresh_ui = [] { run_on_ui_thread(control_panel::refresh_ui); };
    ws_server::update_expression_states = control_panel::update_expression_states;
    ws_server::update_animation_states = control_panel::update_animation_states;
    prepare_layers();
    // Closing the window stops the panel there and then, before any event queued behind it.
    on_event(root, [](QEvent* event) {
        if (event->type() == QEvent::Close) {
            stop_panel();
        }
    });

    ws_server::run_in_background();
    refresh_ui();
    build_footer();
    root->show();
}

void run(int argc, char** argv) {
    // The program reads no command line, and Qt is not let read one either (-platform, -style,
    // -stylesheet): it is given the program's name alone.
    int qt_argc = argc > 0 ? 1 : 0;
    char* qt_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    ws_server::prepare_process();
    QApplication app(qt_argc, qt_argv);
    start_panel();
    const int code = QApplication::exec();
    stop_panel();
    // The network thread may be connecting, waiting or mid-message: the process ends here
    // without joining it, and without closing the connection (no close frame is sent).
    std::fflush(stdout);
    std::fflush(stderr);
    // Windows: TerminateProcess; POSIX systems: std::_Exit (see the top of this file).
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
#endif
    std::_Exit(code);
}

void add_below_selector(QWidget* widget) {
    right_column->insertWidget(right_column->indexOf(model_dropdown) + 1, widget);
}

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

void update_model_name() {
    std::string name;
    {
        ws_server::StateLock lock;
        name = ws_server::MODEL_NAME;
    }
    model_name_label->setText(QStringLiteral("Model: ") + QString::fromStdString(name));
}

void load_models() {
    QStringList names;
    {
        ws_server::StateLock lock;
        for (const auto& model : ws_server::MODEL_LIST_VAR) {
            names.append(QString::fromStdString(model.modelName));
        }
    }
    tell_layers(&WindowLayer::model_names, names);
    // Refilling the list is not a pick, and the shown text stays what the user last picked. A
    // list that is already right is left alone, so that an open list is not disturbed.
    const QSignalBlocker blocker(model_dropdown);
    bool same = model_dropdown->count() == names.size();
    for (int i = 0; same && i < names.size(); ++i) {
        same = model_dropdown->itemText(i) == names[i];
    }
    if (!same) {
        const QString shown = model_dropdown->currentText();
        model_dropdown->clear();
        model_dropdown->addItems(names);
        // The current entry follows the shown text, as after a pick of it.
        model_dropdown->setCurrentIndex(
            model_dropdown->findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive));
        model_dropdown->setEditText(shown);
    }
    QObject::disconnect(selection_handler);
    selection_handler = QObject::connect(model_dropdown, &QComboBox::activated, model_dropdown, [](int) {
        if (list_state == ListState::closing) {
            list_state = ListState::closed;
            on_model_selected();
        }
    });
}

void on_model_selected() {
    expect_ui_thread("on_model_selected");
    const std::string shown = model_dropdown->currentText().toStdString();
    std::optional<ws_server::ModelRecord> model;
    for (const WindowLayer* layer : window_layers()) {
        if (layer->pick && (model = layer->pick(model_dropdown->currentIndex()))) {
            break;
        }
    }
    if (!model) {
        ws_server::StateLock lock;
        for (const auto& record : ws_server::MODEL_LIST_VAR) {
            if (record.modelName == shown) {
                model = record;
                break;
            }
        }
    }
    if (model) {
        select_model(*model);
    }
}

void select_model(const ws_server::ModelRecord& model) {
    expect_ui_thread("select_model");
    tell_layers(&WindowLayer::before_load, model, model_dropdown->currentText());
    ws_server::request_model_load(model.modelID);
    refresh_ui();
}

void refresh_ui() {
    expect_ui_thread("refresh_ui");
    load_models();
    update_model_name();
    create_buttons();
    tell_layers(&WindowLayer::refreshed);
    fit_board();
}

void fit_board() {
    board().fit();
}

// The window takes the size its contents ask for, but no more than the screen has: a board
// taller than that scrolls, so that no button is out of reach.
void fit_plain_board() {
    const QSize wanted = board_widget->sizeHint();
    const QScreen* screen = root->screen();
    const QSize room = screen ? screen->availableGeometry().size() : wanted;
    const int others = root->sizeHint().height() - board_scroll->sizeHint().height();
    const int height = std::max(0, std::min(wanted.height(), room.height() - others - 40));
    const int scroll_bar =
        wanted.height() > height ? board_scroll->verticalScrollBar()->sizeHint().width() : 0;
    // As wide as the board asks, unless a name of the host's asks for more than the screen has.
    const int beside = root->minimumSizeHint().width() -
                       std::max(board_scroll->minimumWidth(), board_scroll->minimumSizeHint().width());
    const int width = std::min(wanted.width() + scroll_bar, std::max(0, room.width() - beside - 40));
    board_scroll->setMinimumSize(width, height);
}

} // namespace control_panel
