// The hotkey board: one button per hotkey of the current model, in one group panel per type.
#include "panel.h"

#include "client_state.h"
#include "folds.h"
#include "layers.h"
#include "messages.h"

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace control_panel {

std::vector<ws_server::HotkeyRecord> hotkeys;
ButtonDict button_dict;
std::map<std::string, QPointer<QFrame>> type_frames;

namespace {

constexpr int NUM_COLUMNS = 4;

QGridLayout* grid_of(QFrame* frame) {
    return static_cast<QGridLayout*>(frame->layout());
}

// A group panel goes in after the groups that exist, above the stretch that ends the board's
// column. It is shown with the others once they are all in (show_new_panels).
QFrame* create_group_panel() {
    auto* frame = new QFrame(root);
    frame->setObjectName(QStringLiteral("group"));
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    // Room beyond what the group asks for stays below its buttons: the heading and the rows
    // keep their height, as they had it.
    grid->setAlignment(Qt::AlignTop);
    board_column->insertWidget(board_column->count() - 1, frame, 1);
    return frame;
}

void place_heading(QFrame* frame, const std::string& type) {
    auto* heading = frame->findChild<QLabel*>(QStringLiteral("heading"), Qt::FindDirectChildrenOnly);
    if (!heading) {
        heading = new QLabel(frame);
        heading->setTextFormat(Qt::PlainText); // a type is host text, never rich text
        heading->setText(QString::fromStdString(type));
        heading->setObjectName(QStringLiteral("heading"));
        shrinks_below_its_text(heading);
        QFont font(QStringLiteral("Helvetica"), 12);
        font.setBold(true);
        heading->setFont(font);
        heading->setContentsMargins(0, 5, 0, 5);
        set_role(heading, "light");
        // A left-button press on the heading folds or unfolds the group. The second press of two
        // quick ones comes as a double click instead: it folds or unfolds again.
        on_event(heading, [frame = QPointer<QFrame>(frame), type](QEvent* event) {
            // The event type first: while its panel is being destroyed the heading still gets
            // events, and the panel is then no longer a QFrame to look at.
            if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
                static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && frame) {
                toggle_frame_visibility(frame, type);
            }
        });
        grid_of(frame)->addWidget(heading, 0, 0, 1, NUM_COLUMNS);
        heading->show();
    }
}

QPushButton* create_button(QFrame* frame, const ws_server::HotkeyRecord& hotkey) {
    auto* button = new QPushButton(caption_of(hotkey.name), frame);
    QSizePolicy policy = button->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Expanding);
    button->setSizePolicy(policy); // a folded button keeps its cell, but not its room
    shrinks_below_its_text(button);
    make_hotkey_button(button, hotkey, QString::fromStdString(hotkey.name));
    return button;
}

// Hidden buttons take no room, so a folded group is its heading alone. The room it gave goes to
// the foot of the board: while a group is folded no group takes a share of the room the window
// has beyond what the board asks for, so the groups above stay where they are and those below
// move up. With every group unfolded, each takes its share again, and the board is as it was.
void share_room() {
    bool folded = false;
    for (const auto& [type, frame] : type_frames) {
        if (frame) {
            const auto buttons = frame->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly);
            folded = folded || std::any_of(buttons.begin(), buttons.end(),
                                           [](const QPushButton* button) { return button->isHidden(); });
        }
    }
    for (const auto& [type, frame] : type_frames) {
        if (frame) {
            board_column->setStretchFactor(frame, folded ? 0 : 1);
        }
    }
}

} // namespace

QString caption_of(const std::string& name) {
    // An '&' in a caption would make a keyboard mnemonic of the next letter: the caption shows
    // the name exactly as sent, and no key fires a hotkey.
    return QString::fromStdString(name).replace(QLatin1Char('&'), QLatin1String("&&"));
}

void make_hotkey_button(QPushButton* button, const ws_server::HotkeyRecord& hotkey,
                        const QString& accessible_name) {
    // Enter fires the focused button as Space does.
    button->setAutoDefault(true);
    button->setAccessibleName(accessible_name);
    show_live_state_to_assistive_tools(button);
    set_role(button, "secondary");
    QObject::connect(button, &QPushButton::clicked, button,
                     [id = hotkey.hotkeyID] { control_panel::trigger_hotkey(id); });
}

std::shared_ptr<ButtonEntry> find_button(const std::string& name) {
    for (const auto& [key, entry] : button_dict) {
        if (key == name) {
            return entry;
        }
    }
    return nullptr;
}

void create_buttons() {
    expect_ui_thread("create_buttons");
    board().build();
}

namespace {

void build_plain_board() {
    load_hotkey();
    clear_buttons();
    std::vector<std::string> types;
    for (const auto& hotkey : hotkeys) {
        types.push_back(hotkey.type);
    }
    std::sort(types.begin(), types.end());
    types.erase(std::unique(types.begin(), types.end()), types.end());
    manage_frames(types);
    update_buttons_in_frames();
    restore_live_state();
    order_focus();
}

const Board PLAIN_BOARD{
    .build = build_plain_board,
    .fit = fit_plain_board,
    .folded = [](const std::string&, bool) { share_room(); },
};

} // namespace

const Board& plain_board() {
    return PLAIN_BOARD;
}

void load_hotkey() {
    ws_server::StateLock lock;
    hotkeys.clear();
    for (const auto& entry : ws_server::HOTKEYS_VAR) {
        if (entry.modelID == ws_server::MODEL_ID) {
            hotkeys = entry.availableHotkeys;
            break;
        }
    }
}

void clear_buttons() {
    for (const auto& [name, entry] : button_dict) {
        delete entry->widget.data();
    }
    button_dict.clear();
}

void manage_frames(const std::vector<std::string>& current_types) {
    const std::unordered_set<std::string> current(current_types.begin(), current_types.end());
    for (auto it = type_frames.begin(); it != type_frames.end();) {
        if (!current.count(it->first)) {
            delete it->second.data();
            frame_visibility.erase(it->first);
            it = type_frames.erase(it);
        } else {
            ++it;
        }
    }
    // Showing a panel in a visible board lays the board out at once: with the board's column
    // switched off while new panels go in, it is laid out once, not once per panel.
    std::vector<QFrame*> created;
    board_column->setEnabled(false);
    for (const auto& type : current_types) {
        if (!type_frames.count(type)) {
            created.push_back(create_group_panel());
            type_frames[type] = created.back();
            frame_visibility[type] = true;
        }
    }
    for (QFrame* frame : created) {
        frame->show();
    }
    board_column->setEnabled(true);
    board_column->activate();
}

// The layout pass takes the hotkeys by name and, at each record, lays out the record's whole
// group at the rows below the headings placed so far (row type_index + i / 4, column i % 4 for
// the group's i-th record in catalogue order). A group is laid out once per record; only its
// first layout creates buttons, and of all the layouts that reach a name, the last one gives
// its button's cell. That outcome is computed here first and then applied with one placement
// per button, so a rebuild costs the same whatever the size of the groups.
void update_buttons_in_frames() {
    std::vector<size_t> by_name(hotkeys.size());
    std::iota(by_name.begin(), by_name.end(), size_t{0});
    std::stable_sort(by_name.begin(), by_name.end(),
                     [](size_t a, size_t b) { return hotkeys[a].name < hotkeys[b].name; });

    struct Group {
        QFrame* frame = nullptr;
        std::vector<size_t> members; // catalogue order
        size_t last_layout = 0;      // position in the pass of the group's last layout
        int last_type_index = 0;     // type_index at that layout
    };
    std::unordered_map<std::string, Group> groups;
    for (size_t i = 0; i < hotkeys.size(); ++i) {
        groups[hotkeys[i].type].members.push_back(i);
    }

    std::vector<Group*> first_layouts; // groups in the order of their first layout
    int type_index = 0;
    for (size_t position = 0; position < by_name.size(); ++position) {
        const std::string& type = hotkeys[by_name[position]].type;
        const auto frame = type_frames.find(type);
        if (frame == type_frames.end() || !frame->second) {
            continue;
        }
        Group& group = groups[type];
        if (!group.frame) {
            group.frame = frame->second;
            // Showing a widget in a visible panel lays the panel out at once, and the board
            // with it: with the grids switched off while headings and buttons go in, each
            // panel is laid out once, not once per widget.
            grid_of(group.frame)->setEnabled(false);
            place_heading(group.frame, type);
            ++type_index;
            first_layouts.push_back(&group);
        }
        group.last_layout = position;
        group.last_type_index = type_index;
    }

    // Buttons are created by the first layout that reaches their name.
    std::unordered_map<std::string, const ButtonEntry*> by_name_entry;
    for (Group* group : first_layouts) {
        for (size_t i : group->members) {
            const auto& hotkey = hotkeys[i];
            if (!by_name_entry.count(hotkey.name)) {
                auto entry = std::make_shared<ButtonEntry>(ButtonEntry{
                    create_button(group->frame, hotkey), hotkey.file, hotkey.hotkeyID, hotkey.type});
                by_name_entry.emplace(hotkey.name, entry.get());
                button_dict.emplace_back(hotkey.name, std::move(entry));
            }
        }
    }

    // Each name's cell comes from the last layout that reached it; `own` is the cell that the
    // layouts of the button's own group gave it.
    struct Cell {
        size_t layout;
        int row;
        int column;
    };
    std::unordered_map<std::string, Cell> cells;
    std::unordered_map<std::string, Cell> own;
    for (Group* group : first_layouts) {
        const std::string& type = hotkeys[group->members.front()].type;
        for (size_t i = 0; i < group->members.size(); ++i) {
            const std::string& name = hotkeys[group->members[i]].name;
            const Cell cell{group->last_layout, group->last_type_index + static_cast<int>(i) / NUM_COLUMNS,
                            static_cast<int>(i) % NUM_COLUMNS};
            auto [it, inserted] = cells.try_emplace(name, cell);
            if (!inserted && cell.layout >= it->second.layout) {
                it->second = cell;
            }
            if (by_name_entry.at(name)->type == type) {
                own[name] = cell;
            }
        }
    }
    // A shared button stays in its own panel, where the cell another group's layout gives it
    // may be one that a button of that panel holds. Two buttons on one cell would hide one
    // another, so such a button keeps the cell of its own group instead.
    std::map<std::tuple<QWidget*, int, int>, int> holders;
    const auto key = [&](const std::string& name, const ButtonEntry& entry) {
        const Cell& cell = cells.at(name);
        return std::tuple(entry.widget->parentWidget(), cell.row, cell.column);
    };
    for (const auto& [name, entry] : button_dict) {
        ++holders[key(name, *entry)];
    }
    for (bool moved = true; moved;) {
        moved = false;
        for (const auto& [name, entry] : button_dict) {
            Cell& cell = cells.at(name);
            const Cell& home = own.at(name);
            if (holders[key(name, *entry)] > 1 && (cell.row != home.row || cell.column != home.column)) {
                --holders[key(name, *entry)];
                cell = home;
                ++holders[key(name, *entry)];
                moved = true;
            }
        }
    }
    // Rows that hold nothing take no space, but a Qt grid still keeps a record of each, and the
    // pass puts every group's buttons below the headings of all the groups before it: in the
    // grid, each row the pass gives is therefore replaced by its rank among the rows its panel
    // uses (the heading's row 0 first), which looks the same. The row the pass gave is kept on
    // the button as its "layout_row".
    std::unordered_map<QWidget*, std::vector<int>> used_rows;
    for (const auto& [name, entry] : button_dict) {
        used_rows[entry->widget->parentWidget()].push_back(cells.at(name).row);
    }
    for (auto& [frame, rows] : used_rows) {
        rows.push_back(0);
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    }
    for (const auto& [name, entry] : button_dict) {
        const Cell& cell = cells.at(name);
        // A button stays in the panel it was created in, whichever group gave its cell.
        QWidget* frame = entry->widget->parentWidget();
        const auto& rows = used_rows.at(frame);
        const int grid_row =
            static_cast<int>(std::lower_bound(rows.begin(), rows.end(), cell.row) - rows.begin());
        entry->widget->setProperty("layout_row", cell.row);
        grid_of(static_cast<QFrame*>(frame))->addWidget(entry->widget, grid_row, cell.column);
        entry->widget->show(); // a new button is shown whatever its group's flag says
    }
    for (Group* group : first_layouts) {
        grid_of(group->frame)->setEnabled(true);
        grid_of(group->frame)->activate();
    }
    share_room(); // every button is shown again, whatever its group's flag says
}

void toggle_frame_visibility(QFrame* frame, const std::string& hotkey_type) {
    expect_ui_thread("toggle_frame_visibility");
    const bool shown = !frame_visibility[hotkey_type];
    frame_visibility[hotkey_type] = shown;
    for (auto* button : frame->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
        button->setVisible(shown);
    }
    remember_fold(hotkey_type, shown);
    board().folded(hotkey_type, shown);
    tell_layers(&WindowLayer::folded, hotkey_type, shown);
}

void order_focus() {
    // The board's scroll area would be a stop of its own, with nothing to show that it has the
    // focus: Tab goes to the buttons, and the area scrolls to show the one that has it.
    for (QWidget* area = board_column->parentWidget(); area; area = area->parentWidget()) {
        if (qobject_cast<QAbstractScrollArea*>(area)) {
            area->setFocusPolicy(Qt::NoFocus);
            break;
        }
    }
    QWidget* previous = model_dropdown;
    for (int i = 0; i < board_column->count(); ++i) {
        auto* frame = qobject_cast<QFrame*>(board_column->itemAt(i)->widget());
        if (!frame) {
            continue;
        }
        QGridLayout* grid = grid_of(frame);
        std::vector<std::tuple<int, int, QPushButton*>> reading;
        for (int item = 0; item < grid->count(); ++item) {
            if (auto* button = qobject_cast<QPushButton*>(grid->itemAt(item)->widget())) {
                int row = 0, column = 0, row_span = 0, column_span = 0;
                grid->getItemPosition(item, &row, &column, &row_span, &column_span);
                reading.emplace_back(row, column, button);
            }
        }
        std::sort(reading.begin(), reading.end());
        for (const auto& [row, column, button] : reading) {
            QWidget::setTabOrder(previous, button);
            previous = button;
        }
    }
}

void trigger_hotkey(const std::string& hotkey_id) {
    expect_ui_thread("trigger_hotkey");
    tell_layers(&WindowLayer::clicked, hotkey_id);
    ws_server::trigger_hotkey(hotkey_id);
}

} // namespace control_panel
