// The live layout: the board laid out for a live show. Groups headed in words, in one fixed
// order that starts with what a streamer uses most; equal-width buttons in as many columns as the
// window is wide; a button for every hotkey, also when names repeat; a search field; keys 1 to 9
// for the first nine buttons shown; a compact look and a window that stays on top. With the
// setting off none of this is built, and the board is the one of hotkey_board.cpp.
#include "panel.h"

#include "client_state.h"
#include "live_requests.h"
#include "messages.h"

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

// A button's narrowest width, and the room between buttons and around a group's grid.
constexpr int CELL_WIDTH = 130;
constexpr int COMPACT_CELL_WIDTH = 92;
constexpr int SPACING = 8;
constexpr int DEFAULT_COLUMNS = 4; // the board's width at the first start
constexpr int KEYS = 9;            // keys 1 to 9

bool compact_on = false;

int cell_width() {
    return compact_on ? COMPACT_CELL_WIDTH : CELL_WIDTH;
}

// Equal cells, as many columns as fit the width, rows as high as the tallest item. Hidden
// items take no cell.
class EqualGrid final : public QLayout {
  public:
    explicit EqualGrid(QWidget* parent) : QLayout(parent) {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(SPACING);
    }
    ~EqualGrid() override {
        while (QLayoutItem* item = EqualGrid::takeAt(0)) {
            delete item;
        }
    }
    void addItem(QLayoutItem* item) override {
        items_.push_back(item);
        invalidate();
    }
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override {
        return index >= 0 && index < count() ? items_[static_cast<size_t>(index)] : nullptr;
    }
    QLayoutItem* takeAt(int index) override {
        if (index < 0 || index >= count()) {
            return nullptr;
        }
        QLayoutItem* item = items_[static_cast<size_t>(index)];
        items_.erase(items_.begin() + index);
        invalidate();
        return item;
    }
    void invalidate() override {
        row_height_ = -1;
        QLayout::invalidate();
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override { return {cell_width(), shown() ? row_height() : 0}; }
    QSize sizeHint() const override {
        const int width = DEFAULT_COLUMNS * cell_width() + (DEFAULT_COLUMNS - 1) * SPACING;
        return {width, heightForWidth(width)};
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

    static int columns_for(int width) { return std::max(1, (width + SPACING) / (cell_width() + SPACING)); }

  private:
    int shown() const {
        return static_cast<int>(
            std::count_if(items_.begin(), items_.end(), [](QLayoutItem* item) { return !item->isEmpty(); }));
    }
    // Every button has one line of text in one font: the first item's height serves for all.
    int row_height() const {
        if (row_height_ < 0) {
            row_height_ = 0;
            for (QLayoutItem* item : items_) {
                row_height_ = std::max(row_height_, item->sizeHint().height());
                break;
            }
        }
        return row_height_;
    }
    int arrange(const QRect& rect, bool apply) const {
        const int columns = columns_for(rect.width());
        const int width = std::max(1, (rect.width() - (columns - 1) * SPACING) / columns);
        const int height = row_height();
        int index = 0;
        for (QLayoutItem* item : items_) {
            if (item->isEmpty()) {
                continue;
            }
            if (apply) {
                const int row = index / columns;
                const int column = index % columns;
                item->setGeometry(QRect(rect.x() + column * (width + SPACING),
                                        rect.y() + row * (height + SPACING), width, height));
            }
            ++index;
        }
        const int rows = (index + columns - 1) / columns;
        return rows == 0 ? 0 : rows * height + (rows - 1) * SPACING;
    }

    std::vector<QLayoutItem*> items_;
    mutable int row_height_ = -1;
};

// A hotkey button whose caption is its name cut to its width with an ellipsis (the whole name
// is its tooltip), with its key, 1 to 9, in front when it has one, and a suffix after it (the
// seconds left, say): the shorter form of the suffix when the name would not fit whole beside it.
class LiveButton final : public QPushButton {
  public:
    LiveButton(const QString& name, QWidget* parent) : QPushButton(parent), name_(name) {
        // Host text: shown as rich text would read tags in it, so it is escaped into a rich one.
        setToolTip(QStringLiteral("<p>") + name_.toHtmlEscaped() + QStringLiteral("</p>"));
        show_caption();
    }
    void set_key(int key) {
        if (key != key_) {
            key_ = key;
            show_caption();
        }
    }
    int key() const { return key_; }
    const QString& name() const { return name_; }
    void set_suffix(const CaptionSuffix& suffix) {
        const bool shown = suffix.shown != suffix_.shown || suffix.shorter != suffix_.shorter;
        const bool told = suffix.told != suffix_.told;
        suffix_ = suffix;
        if (shown) {
            show_caption();
        }
        if (told) {
            show_live_marks(this);
        }
    }
    const QString& told() const { return suffix_.told; }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        show_caption();
    }

  private:
    void show_caption() {
        const QString key = key_ > 0 ? QString::number(key_) + QStringLiteral("  ") : QString();
        // Room for the name: the width less the padding and the focus ring of the theme.
        const auto room = [&](const QString& suffix) {
            return std::max(0, width() - 24 - fontMetrics().horizontalAdvance(key) -
                                   fontMetrics().horizontalAdvance(suffix));
        };
        const auto after = [](const QString& suffix) {
            return suffix.isEmpty() ? QString() : QStringLiteral(" · ") + suffix;
        };
        QString suffix = after(suffix_.shown);
        if (!suffix_.shorter.isEmpty() && fontMetrics().horizontalAdvance(name_) > room(suffix)) {
            suffix = after(suffix_.shorter);
        }
        const QString shown = fontMetrics().elidedText(name_, Qt::ElideRight, room(suffix));
        setText(key + caption_of(shown.toStdString()) + suffix);
    }

    QString name_;
    CaptionSuffix suffix_;
    int key_ = 0;
};

// A group's heading: a button that folds the group with a click, Space or Enter.
class GroupHeading final : public QToolButton {
  public:
    using QToolButton::QToolButton;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QToolButton::keyPressEvent(event);
    }
};

struct LiveGroup {
    std::string type;
    QString words;
    QFrame* frame = nullptr;
    GroupHeading* heading = nullptr;
    std::vector<LiveButton*> buttons;
};
std::vector<LiveGroup> live_groups;
std::set<std::string> folded_types; // kept across rebuilds
QLineEdit* search_field = nullptr;
QLabel* empty_note = nullptr;
QScrollArea* scroll = nullptr;
std::string board_model_id;                   // the model whose board stands
std::vector<ws_server::LiveItem> scene_items; // the Live2D items in the scene, as last heard
bool sized = false; // the window has had its first size; from then on it is the streamer's
QSize first_size;   // while valid, the board's first size, which the window is to grow to

void show_heading(LiveGroup& group) {
    const bool folded = folded_types.count(group.type) > 0;
    group.heading->setText((folded ? QStringLiteral("▸ ") : QStringLiteral("▾ ")) + group.words);
    group.heading->setAccessibleName(group.words);
    group.heading->setAccessibleDescription(folded ? QStringLiteral("Folded") : QString());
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

void build_search_field() {
    search_field = new QLineEdit(root);
    search_field->setObjectName(QStringLiteral("search_field"));
    search_field->setPlaceholderText(QStringLiteral("Search hotkeys (Ctrl+F)"));
    search_field->setAccessibleName(QStringLiteral("Search hotkeys"));
    search_field->setClearButtonEnabled(true);
    add_below_selector(search_field);
    QObject::connect(search_field, &QLineEdit::textChanged, search_field,
                     [](const QString& text) { filter_board(text); });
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

// A group panel at the foot of the board: its heading (which folds it) and its grid.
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
    group.heading->setToolTip(tooltip);
    group.heading->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(group.heading, &QToolButton::clicked, group.frame,
                     [frame = group.frame, type] { toggle_frame_visibility(frame, type); });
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
                                     QStringLiteral("A Live2D item in the scene"));
        for (const auto& hotkey : item.hotkeys) {
            auto* button = new LiveButton(hotkey.name.empty() ? QStringLiteral("(no name)")
                                                              : QString::fromStdString(hotkey.name),
                                          group.frame);
            button->setAutoDefault(true);
            button->setAccessibleName(QString::fromStdString(hotkey.name));
            button->setAccessibleDescription(QStringLiteral("In the item ") + file);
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
    folded_types.clear();
    board_model_id.clear();
    reset_expression_timers();
    sized = false;
    first_size = QSize();
    compact_on = false;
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
    empty_note->setWordWrap(true);
    set_role(empty_note, "secondary");
    board_column->insertWidget(0, empty_note);
    refresh_ui(); // the board built so far becomes a live board
}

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
            accessible = QStringLiteral("Hotkey without a name, ") + group.words;
        } else {
            const int n = ++seen[hotkey.name];
            caption = QString::fromStdString(hotkey.name);
            if (n > 1) {
                caption += QStringLiteral(" (%1)").arg(n);
            }
            accessible = caption;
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
        const bool folded = folded_types.count(group.type) > 0;
        frame_visibility[group.type] = !folded;
        for (LiveButton* button : group.buttons) {
            button->setVisible(!folded);
        }
        show_heading(group);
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

void install_live_items() {
    scene_items.clear();
    ws_server::items_changed = [](const std::vector<ws_server::LiveItem>& items) {
        post_to_ui_thread([items] {
            if (layers.live_layout) {
                scene_items = items;
                create_buttons();
            }
        });
    };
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

void live_group_toggled(const std::string& hotkey_type, bool shown) {
    if (shown) {
        folded_types.erase(hotkey_type);
    } else {
        folded_types.insert(hotkey_type);
    }
    for (auto& group : live_groups) {
        if (group.type == hotkey_type) {
            show_heading(group);
        }
    }
    filter_board(search_field->text());
}

void filter_board(const QString& text) {
    expect_ui_thread("filter_board");
    const QString wanted = text.trimmed();
    QWidget* board = board_column->parentWidget();
    board->setUpdatesEnabled(false);
    int matches = 0;
    for (auto& group : live_groups) {
        const bool group_matches = wanted.isEmpty() || group.words.contains(wanted, Qt::CaseInsensitive) ||
                                   QString::fromStdString(group.type).contains(wanted, Qt::CaseInsensitive);
        const bool folded = folded_types.count(group.type) > 0;
        bool any = group_matches;
        for (LiveButton* button : group.buttons) {
            const bool match = group_matches || button->name().contains(wanted, Qt::CaseInsensitive);
            any = any || match;
            matches += match;
            const bool visible = match && !folded;
            if (button->isHidden() == visible) {
                button->setVisible(visible);
            }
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

namespace {

// The window grows by what the board lacks of its first size. Made before the window system has
// mapped the window, a resize would be undone by the mapping: it waits for the window's first
// exposure.
void give_first_size() {
    QWindow* window = root->windowHandle();
    if (!first_size.isValid() || !window || !window->isExposed()) {
        return;
    }
    const QSize grow = (first_size - scroll->size()).expandedTo(QSize(0, 0));
    first_size = QSize();
    root->resize(root->size() + grow);
}

} // namespace

void fit_live_board() {
    const int scroll_bar = scroll->verticalScrollBar()->sizeHint().width();
    // One column, its group's edge and margins, and room for the scroll bar.
    scroll->setMinimumSize(cell_width() + 2 * SPACING + 2 + scroll_bar, 0);
    if (sized || live_groups.empty()) {
        return; // the streamer's size stays, whatever the model
    }
    // The first size, once there is a board: four columns, and its height within the screen.
    sized = true;
    const QScreen* screen = root->screen();
    const int room = screen ? screen->availableGeometry().height() : 800;
    const int others = root->height() - scroll->height();
    const int width = DEFAULT_COLUMNS * (cell_width() + SPACING) + 2 * SPACING + scroll_bar;
    const int height = board_column->parentWidget()->heightForWidth(width);
    first_size = QSize(width, std::clamp(height, 200, std::max(200, room - others - 60)));
    if (QWindow* window = root->windowHandle()) {
        on_event(window, [](QEvent* event) {
            if (event->type() == QEvent::Expose) {
                QTimer::singleShot(0, root, give_first_size); // once the exposure is handled
            }
        });
    }
    give_first_size();
}

void apply_window_settings(const ws_server::Settings& settings) {
    expect_ui_thread("apply_window_settings");
    if (!layers.live_layout) {
        return;
    }
    if (settings.compact != compact_on) {
        compact_on = settings.compact;
        root->setProperty("compact", compact_on);
        qApp->setStyleSheet(qApp->styleSheet()); // the compact rules of the theme, everywhere
        for (auto& group : live_groups) {
            group.frame->layout()->invalidate();
        }
        fit_live_board();
    }
    model_name_label->setVisible(!compact_on);
    if (info_frame) {
        info_frame->setVisible(!compact_on);
    }
    const bool on_top = root->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (settings.always_on_top != on_top) {
        const bool shown = root->isVisible();
        root->setWindowFlag(Qt::WindowStaysOnTopHint, settings.always_on_top);
        if (shown) {
            root->show(); // a change of flags hides the window
        }
    }
}

} // namespace control_panel
