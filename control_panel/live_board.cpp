// The live layout's board: laid out for a live show. Groups headed in words, in one fixed order
// that starts with what a streamer uses most; equal-width buttons in as many columns as the window
// is wide; a button for every hotkey, also when names repeat; a search field, which opens the
// folded groups it finds buttons in; keys 1 to 9 for the first nine buttons shown. With the
// setting off none of this is built, and the board is the one of hotkey_board.cpp.
#include "client_state.h"
#include "folds.h"
#include "host_text.h"
#include "layers.h"
#include "live_layer.h"
#include "live_widgets.h"
#include "messages.h"
#include "panel.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <map>
#include <set>

namespace control_panel {

namespace {

// The groups a streamer reads, in the order they come: what a show uses most first.
struct GroupWords {
    const char* type;
    const char* words;
};
constexpr GroupWords GROUPS[] = {
    {"ToggleExpression", "Expressions"},        {"TriggerAnimation", "Animations"},
    {"ChangeIdleAnimation", "Idle animations"}, {"RemoveAllExpressions", "Clear expressions"},
    {"ChangeVTSModel", "Switch model"},         {"MoveModel", "Move model"},
    {"ChangeBackground", "Backgrounds"},        {"ToggleItemScene", "Item scenes"},
    {"ExecuteItemAction", "Item actions"},      {"WebItemAction", "Web item actions"},
    {"RemoveAllItems", "Remove all items"},     {"DownloadRandomWorkshopItem", "Workshop items"},
    {"ArtMeshColorPreset", "Colour presets"},   {"ScreenColorOverlay", "Screen colour overlay"},
    {"LoadEffectPreset", "Effect presets"},     {"ToggleModelSound", "Model sound"},
    {"TakeScreenshot", "Screenshots"},          {"ToggleTracker", "Trackers"},
    {"ToggleTwitchFeature", "Twitch features"}, {"CalibrateCam", "Calibrate camera"},
    {"ReloadMicrophone", "Reload microphone"},  {"ReloadTextures", "Reload textures"},
    {"ToggleLive2DEditorAPI", "Live2D editor"}, {"Unset", "No action set"},
};
constexpr size_t UNSET_RANK = std::size(GROUPS) - 1;

constexpr int KEYS = 9; // keys 1 to 9

struct LiveGroup {
    std::string type;
    QString words;
    QFrame* frame = nullptr;
    GroupHeading* heading = nullptr;
    std::vector<LiveButton*> buttons;
    bool open = true; // its buttons show: unfolded, or opened by the search
};
std::vector<LiveGroup> live_groups;
SearchField* search_field = nullptr;
// While a search is typed, every group it finds buttons in shows them, folded or not, but for the
// groups folded by their heading during that search. None of it is a fold of the user's: nothing
// is remembered or saved, and once the search is cleared the groups are as the user left them.
std::set<std::string> folded_in_search;
QLabel* empty_note = nullptr;
QScrollArea* scroll = nullptr;
std::string board_model_id;                   // the model whose board stands
std::vector<ws_server::LiveItem> scene_items; // the Live2D items in the scene, as last heard

bool searching() {
    return !search_field->text().trimmed().isEmpty();
}

// The first button shown, in reading order, or null.
LiveButton* first_shown() {
    for (auto& group : live_groups) {
        if (group.frame->isHidden()) {
            continue;
        }
        for (LiveButton* button : group.buttons) {
            if (!button->isHidden()) {
                return button;
            }
        }
    }
    return nullptr;
}

// The first nine buttons shown, in reading order, get keys 1 to 9; the rest none.
void number_buttons() {
    int key = 0;
    for (auto& group : live_groups) {
        for (LiveButton* button : group.buttons) {
            const bool shown = !button->isHidden() && !group.frame->isHidden();
            button->set_key(shown && key < KEYS ? ++key : 0);
        }
    }
}

// Tab from the search field: each heading, then its buttons shown, group by group.
void order_live_focus() {
    QWidget* previous = search_field;
    for (auto& group : live_groups) {
        QWidget::setTabOrder(previous, group.heading);
        previous = group.heading;
        for (LiveButton* button : group.buttons) {
            QWidget::setTabOrder(previous, button);
            previous = button;
        }
    }
}

void show_empty_note(const QString& text) {
    empty_note->setText(text);
    empty_note->setVisible(!text.isEmpty());
}

void fire_key(int key) {
    for (auto& group : live_groups) {
        for (LiveButton* button : group.buttons) {
            if (button->key() == key && button->isEnabled()) {
                button->click();
                return;
            }
        }
    }
}

// A heading clicked: the user's fold, remembered; while a search is typed, a fold for that search.
void heading_clicked(QFrame* frame, const std::string& type) {
    if (!searching()) {
        toggle_frame_visibility(frame, type);
        return;
    }
    if (!folded_in_search.erase(type)) {
        folded_in_search.insert(type);
    }
    filter_board(search_field->text());
}

void build_search_field() {
    // While a search is typed, Tab goes to the first button shown and Enter fires it.
    search_field = new SearchField(root, []() -> QWidget* {
        LiveButton* first = searching() ? first_shown() : nullptr;
        if (first) {
            scroll->ensureWidgetVisible(first);
        }
        return first;
    });
    search_field->setObjectName(QStringLiteral("search_field"));
    search_field->setPlaceholderText(QStringLiteral("Search hotkeys (Ctrl+F)"));
    search_field->setAccessibleName(QStringLiteral("Search hotkeys"));
    search_field->setClearButtonEnabled(true);
    add_below_selector(search_field);
    QObject::connect(search_field, &QLineEdit::textChanged, search_field,
                     [](const QString& text) { filter_board(text); });
    QObject::connect(search_field, &QLineEdit::returnPressed, search_field, [] {
        if (LiveButton* first = searching() ? first_shown() : nullptr; first && first->isEnabled()) {
            first->click();
        }
    });
    on_event(search_field, [](QEvent* event) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            search_field->clear();
        }
    });
    auto* find = new QShortcut(QKeySequence::Find, root);
    QObject::connect(find, &QShortcut::activated, search_field, [] {
        search_field->setFocus(Qt::ShortcutFocusReason);
        search_field->selectAll();
    });
}

void build_keys() {
    // While the focus is on the board: the search field takes digits as text.
    for (int key = 1; key <= KEYS; ++key) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::Key_0 + key), scroll);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, scroll, [key] { fire_key(key); });
    }
}

// A group panel at the foot of the board: its heading (which folds it) and its grid. The words and
// the tooltip are host text.
LiveGroup make_group(QWidget* board, const std::string& type, const QString& words, const QString& tooltip) {
    LiveGroup group;
    group.type = type;
    group.words = words;
    group.frame = new QFrame(board);
    group.frame->setObjectName(QStringLiteral("group"));
    auto* column = new QVBoxLayout(group.frame);
    column->setContentsMargins(SPACING, 4, SPACING, SPACING);
    column->setSpacing(4);
    group.heading = new GroupHeading(group.frame);
    group.heading->setObjectName(QStringLiteral("live_heading"));
    group.heading->setToolTip(plain_host_text(tooltip, HostText::tooltip));
    group.heading->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(group.heading, &QToolButton::clicked, group.frame,
                     [frame = group.frame, type] { heading_clicked(frame, type); });
    column->addWidget(group.heading, 0, Qt::AlignLeft);
    column->addLayout(new EqualGrid(nullptr));
    board_column->insertWidget(board_column->count() - 1, group.frame, 0);
    type_frames[type] = group.frame;
    frame_visibility[type] = true;
    return group;
}

void add_to_grid(LiveGroup& group, LiveButton* button) {
    static_cast<QVBoxLayout*>(group.frame->layout())->itemAt(1)->layout()->addWidget(button);
    group.buttons.push_back(button);
}

// The Live2D items with hotkeys, a group each under the model's, named by the item's file, and
// numbered in the scene's order where the file is in the scene more than once. Their buttons
// trigger the hotkey inside the item; the live state of the model's buttons is not theirs.
void add_item_groups(QWidget* board) {
    std::map<std::string, int> instances; // of each file
    for (const auto& item : scene_items) {
        if (!item.hotkeys.empty()) {
            ++instances[item.file];
        }
    }
    std::map<std::string, int> numbered;
    for (const auto& item : scene_items) {
        if (item.hotkeys.empty()) {
            continue;
        }
        QString file = QString::fromStdString(item.file);
        if (instances[item.file] > 1) {
            file += QStringLiteral(" #%1").arg(++numbered[item.file]);
        }
        LiveGroup group = make_group(board, "item:" + item.instance_id, QStringLiteral("Item: ") + file,
                                     QStringLiteral("A Live2D item in the scene: ") + file);
        for (const auto& hotkey : item.hotkeys) {
            auto* button = new LiveButton(hotkey.name.empty() ? QStringLiteral("(no name)")
                                                              : QString::fromStdString(hotkey.name),
                                          group.frame);
            button->setAutoDefault(true);
            button->setAccessibleName(plain_host_text(hotkey.name, HostText::bare));
            button->setAccessibleDescription(QStringLiteral("In the item ") +
                                             plain_host_text(file, HostText::bare));
            set_role(button, "secondary");
            QObject::connect(button, &QPushButton::clicked, button,
                             [id = hotkey.hotkeyID, instance = item.instance_id] {
                                 ws_server::trigger_item_hotkey(id, instance);
                             });
            add_to_grid(group, button);
        }
        live_groups.push_back(std::move(group));
    }
}

void clear_live_board() {
    for (const auto& group : live_groups) {
        delete group.frame;
    }
    live_groups.clear();
    for (const auto& [type, frame] : type_frames) {
        delete frame.data(); // the groups of a default board built before the layer was on
    }
    type_frames.clear();
    frame_visibility.clear();
    button_dict.clear(); // the buttons went with their groups
}

} // namespace

QString live_heading_words(const std::string& hotkey_type) {
    for (const auto& group : GROUPS) {
        if (hotkey_type == group.type) {
            return QString::fromUtf8(group.words);
        }
    }
    return QString::fromStdString(hotkey_type);
}

std::vector<std::string> live_group_order(std::vector<std::string> types) {
    // Known types by their place in GROUPS; unknown ones by name, before "No action set".
    const auto key = [](const std::string& type) {
        for (size_t i = 0; i < std::size(GROUPS); ++i) {
            if (type == GROUPS[i].type) {
                return std::pair{2 * i, std::string()};
            }
        }
        return std::pair{2 * UNSET_RANK - 1, type};
    };
    std::sort(types.begin(), types.end(),
              [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    types.erase(std::unique(types.begin(), types.end()), types.end());
    return types;
}

void enable_live_layout() {
    expect_ui_thread("enable_live_layout");
    live_groups.clear();
    folded_in_search.clear();
    board_model_id.clear();
    scene_items.clear();
    reset_expression_timers();
    for (QWidget* area = board_column->parentWidget(); area; area = area->parentWidget()) {
        if ((scroll = qobject_cast<QScrollArea*>(area))) {
            break;
        }
    }
    model_frame->hide(); // it stays empty: the board takes the whole width
    root->setProperty("live", true);
    build_search_field();
    build_keys();
    empty_note = new QLabel(board_column->parentWidget());
    empty_note->setObjectName(QStringLiteral("empty_note"));
    empty_note->setAlignment(Qt::AlignCenter);
    empty_note->setTextFormat(Qt::PlainText); // it quotes what was typed into the search field
    empty_note->setWordWrap(true);
    set_role(empty_note, "secondary");
    board_column->insertWidget(0, empty_note);
    refresh_ui(); // the board built so far becomes a live board
}

namespace {

void build_live_board() {
    load_hotkey();
    std::string model_id;
    {
        ws_server::StateLock lock;
        model_id = ws_server::MODEL_ID;
    }
    const bool model_loaded = !model_id.empty();
    if (model_id != board_model_id) {
        forget_waiting_triggers(); // a model loaded or unloaded empties the host's queue
        board_model_id = model_id;
    }
    QWidget* board = board_column->parentWidget();
    board->setUpdatesEnabled(false);
    // A layout switched off does not hear of its widgets going: they go first.
    clear_live_board();
    board_column->setEnabled(false); // laid out once, when every group is in

    std::vector<std::string> types;
    for (const auto& hotkey : hotkeys) {
        types.push_back(hotkey.type);
    }
    std::map<std::string, size_t> index_of;
    for (const auto& type : live_group_order(types)) {
        index_of[type] = live_groups.size();
        live_groups.push_back(
            make_group(board, type, live_heading_words(type), QString::fromStdString(type)));
    }

    // Every hotkey a button of its own, in the order the host lists them; names that repeat
    // are told apart in the caption, "Wave (2)", and each button triggers its own hotkey.
    std::map<std::string, int> seen;
    for (const auto& hotkey : hotkeys) {
        LiveGroup& group = live_groups[index_of.at(hotkey.type)];
        QString caption;
        QString accessible;
        if (hotkey.name.empty()) {
            caption = QStringLiteral("(no name)");
            accessible =
                QStringLiteral("Hotkey without a name, ") + plain_host_text(group.words, HostText::bare);
        } else {
            const int n = ++seen[hotkey.name];
            caption = QString::fromStdString(hotkey.name);
            if (n > 1) {
                caption += QStringLiteral(" (%1)").arg(n);
            }
            accessible = plain_host_text(caption, HostText::bare);
        }
        auto* button = new LiveButton(caption, group.frame);
        if (hotkey.name.empty()) {
            button->setProperty("placeholder", true);
        }
        make_hotkey_button(button, hotkey, accessible);
        if (hotkey.type == "ToggleExpression") {
            offer_expression_switch(button, hotkey);
        }
        add_to_grid(group, button);
        button_dict.emplace_back(hotkey.name, std::make_shared<ButtonEntry>(ButtonEntry{
                                                  button, hotkey.file, hotkey.hotkeyID, hotkey.type}));
    }
    add_item_groups(board);
    for (auto& group : live_groups) {
        const bool folded = is_folded(group.type);
        frame_visibility[group.type] = !folded;
        for (LiveButton* button : group.buttons) {
            button->setVisible(!folded);
        }
        group.open = !folded;
        group.heading->set_group(group.words, group.open);
        group.frame->show();
    }
    show_empty_note(!model_loaded     ? QStringLiteral("No model is loaded")
                    : hotkeys.empty() ? QStringLiteral("This model has no hotkeys")
                                      : QString());
    restore_live_state();
    restore_live_triggers();
    filter_board(search_field->text());
    order_live_focus();
    board_column->setEnabled(true);
    restore_expression_timers(); // with the layout on: its line goes and comes
    board_column->activate();
    board->setUpdatesEnabled(true);
}

void group_folded(const std::string& hotkey_type, bool shown);

const Board LIVE_BOARD{
    .build = build_live_board,
    .fit = fit_live_board,
    .folded = group_folded,
    .shows_queue = true,
};

} // namespace

const Board& live_board() {
    return LIVE_BOARD;
}

QScrollArea* live_scroll() {
    return scroll;
}

bool live_board_has_groups() {
    return !live_groups.empty();
}

void relayout_live_groups() {
    for (auto& group : live_groups) {
        group.frame->layout()->invalidate();
    }
}

void show_scene_items(const std::vector<ws_server::LiveItem>& items) {
    scene_items = items;
    create_buttons();
    fit_board(); // a board of items alone has its first size too
}

void set_caption_suffix(QPushButton* button, const CaptionSuffix& suffix) {
    if (auto* live = dynamic_cast<LiveButton*>(button)) {
        live->set_suffix(suffix);
    }
}

void show_live_marks(QPushButton* button) {
    QStringList marks;
    if (const auto* live = dynamic_cast<const LiveButton*>(button); live && !live->told().isEmpty()) {
        marks << live->told();
    }
    const QByteArray queue = button->property("queue").toByteArray();
    if (queue == "waits") {
        marks << QStringLiteral("waits in VTube Studio's queue");
    } else if (queue == "ran") {
        marks << QStringLiteral("ran");
    }
    button->setProperty("state_note", marks.join(QStringLiteral(", ")));
    show_button_state(button);
}

namespace {

// A group of the live board folded or unfolded: its heading, the search's filter and the keys 1 to
// 9 follow.
void group_folded(const std::string&, bool) {
    filter_board(search_field->text());
}

} // namespace

void filter_board(const QString& text) {
    expect_ui_thread("filter_board");
    const QString wanted = text.trimmed();
    if (wanted.isEmpty()) {
        folded_in_search.clear(); // the groups fold back as the user left them
    }
    QWidget* board = board_column->parentWidget();
    board->setUpdatesEnabled(false);
    int matches = 0;
    for (auto& group : live_groups) {
        const bool group_matches = wanted.isEmpty() || group.words.contains(wanted, Qt::CaseInsensitive) ||
                                   QString::fromStdString(group.type).contains(wanted, Qt::CaseInsensitive);
        const bool open = wanted.isEmpty() ? !is_folded(group.type) : !folded_in_search.count(group.type);
        bool any = group_matches;
        for (LiveButton* button : group.buttons) {
            const bool match = group_matches || button->name().contains(wanted, Qt::CaseInsensitive);
            any = any || match;
            matches += match;
            const bool visible = match && open;
            if (button->isHidden() == visible) {
                button->setVisible(visible);
            }
        }
        if (group.open != open) {
            group.open = open;
            group.heading->set_group(group.words, open);
        }
        if (group.frame->isHidden() == any) {
            group.frame->setVisible(any);
        }
    }
    if (!live_groups.empty()) {
        show_empty_note(matches == 0 && !wanted.isEmpty()
                            ? QStringLiteral("No hotkey matches \"%1\"").arg(wanted)
                            : QString());
    }
    number_buttons();
    board->setUpdatesEnabled(true);
}

} // namespace control_panel
