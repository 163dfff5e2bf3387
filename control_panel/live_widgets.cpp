// The live board's widgets.
#include "live_widgets.h"

#include "host_text.h"
#include "panel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QToolTip>
#include <algorithm>

namespace control_panel {

namespace {

// The narrowest cell in the normal look; compact_on switches cell_width to COMPACT_CELL_WIDTH, so
// at 544 pixels columns_for gives (544+8)/(130+8) = 4 columns normally and (544+8)/(92+8) = 5
// compact.
constexpr int CELL_WIDTH = 130;
constexpr int COMPACT_CELL_WIDTH = 92;

// Read only through cell_width, so the grids learn of a change only when they are next measured or
// laid out.
bool compact_on = false;

// A disabled widget's look, drawn by `draw`, in grey: no pixel brighter than the disabled text of
// the widget's palette (the theme's), whatever colour its glyphs come in (a colour emoji ignores
// the text's colour). What is darker keeps its shade, so that a glyph's lines still show.
void paint_dimmed(QWidget* widget, const std::function<void(QPainter&)>& draw) {
    // The image is painted at the screen's pixel ratio, so the dimmed copy is as sharp as a direct
    // paint would be.
    const qreal ratio = widget->devicePixelRatioF();
    QImage image(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // Starts transparent, so whatever `draw` leaves unpainted stays see-through when the image is
    // drawn over the widget.
    image.fill(Qt::transparent);
    {
        // The painter lives in its own scope so that it has finished before the pixels are read
        // and rewritten below.
        QPainter painter(&image);
        draw(painter);
    }
    // The bound: the grey level of the palette's disabled text colour for this widget's foreground
    // role.
    const int most = qGray(widget->palette().color(QPalette::Disabled, widget->foregroundRole()).rgb());
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Premultiplied: the grey and its bound scale with the pixel's alpha.
            const int alpha = qAlpha(line[x]);
            // With the bound at 120, an opaque pixel of grey 240 becomes 120 while one of grey 60
            // keeps 60; at alpha 128 the bound is 120*128/255 = 60.
            const int grey = std::min(qGray(line[x]), most * alpha / 255);
            line[x] = qRgba(grey, grey, grey, alpha);
        }
    }
    QPainter(widget).drawImage(QPoint(0, 0), image);
}

// What screen readers get of a heading: a button, and whether its group shows open (expanded) or
// folded (collapsed). Qt's own for a tool button says neither.
class HeadingAccessible final : public QAccessibleWidget {
  public:
    explicit HeadingAccessible(GroupHeading* heading) : QAccessibleWidget(heading, QAccessible::Button) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        const bool open = static_cast<const GroupHeading*>(widget())->is_open();
        // Expanded and collapsed both follow is_open, so exactly one of them is set.
        state.expandable = true;
        state.expanded = open;
        state.collapsed = !open;
        return state;
    }

    // The press action is offered only while the heading is enabled, and doAction likewise clicks
    // only then.
    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (widget()->isEnabled()) {
            names.prepend(pressAction());
        }
        return names;
    }

    void doAction(const QString& action) override {
        if (action == pressAction() && widget()->isEnabled()) {
            static_cast<QAbstractButton*>(widget())->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
};

// Returns null for any other object, so Qt goes on to its own interfaces for every widget but a
// GroupHeading.
QAccessibleInterface* heading_accessible(const QString&, QObject* object) {
    auto* heading = dynamic_cast<GroupHeading*>(object);
    return heading ? new HeadingAccessible(heading) : nullptr;
}

} // namespace

int cell_width() {
    return compact_on ? COMPACT_CELL_WIDTH : CELL_WIDTH;
}

void set_compact_cells(bool compact) {
    compact_on = compact;
}

bool compact_cells() {
    return compact_on;
}

// No margins of its own; SPACING lies between cells, both across and down.
EqualGrid::EqualGrid(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(SPACING);
}

// The items still held are taken out one by one and deleted; the grid owns them.
EqualGrid::~EqualGrid() {
    while (QLayoutItem* item = EqualGrid::takeAt(0)) {
        delete item;
    }
}

void EqualGrid::addItem(QLayoutItem* item) {
    items_.push_back(item);
    invalidate();
}

QLayoutItem* EqualGrid::itemAt(int index) const {
    // Out of range gives null, which ends Qt's walks over the items.
    return index >= 0 && index < count() ? items_[static_cast<size_t>(index)] : nullptr;
}

QLayoutItem* EqualGrid::takeAt(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    QLayoutItem* item = items_[static_cast<size_t>(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return item;
}

// Drops the cached row height, so the next row_height measures the first shown item again.
void EqualGrid::invalidate() {
    row_height_ = -1;
    QLayout::invalidate();
}

// One cell wide, and one row high when any item shows, else zero high.
QSize EqualGrid::minimumSize() const {
    return {cell_width(), shown() ? row_height() : 0};
}

QSize EqualGrid::sizeHint() const {
    // Four columns and the three gaps between them: 4*130 + 3*8 = 544 normally, 4*92 + 24 = 392
    // compact.
    const int width = DEFAULT_COLUMNS * cell_width() + (DEFAULT_COLUMNS - 1) * SPACING;
    return {width, heightForWidth(width)};
}

void EqualGrid::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Never fewer than one column: a width of 100 gives (100+8)/138 = 0, raised to 1.
int EqualGrid::columns_for(int width) {
    return std::max(1, (width + SPACING) / (cell_width() + SPACING));
}

// Hidden widgets make their items empty, so this counts only the items that take a cell.
int EqualGrid::shown() const {
    return static_cast<int>(
        std::count_if(items_.begin(), items_.end(), [](QLayoutItem* item) { return !item->isEmpty(); }));
}

// Every button has one line of text in one font: the first shown item's height serves for all (a
// hidden one has none).
int EqualGrid::row_height() const {
    if (row_height_ < 0) {
        row_height_ = 0;
        const auto shown =
            std::find_if(items_.begin(), items_.end(), [](QLayoutItem* item) { return !item->isEmpty(); });
        if (shown != items_.end()) {
            row_height_ = (*shown)->sizeHint().height();
        }
    }
    return row_height_;
}

int EqualGrid::arrange(const QRect& rect, bool apply) const {
    const int columns = columns_for(rect.width());
    // The cells share the whole width, so they grow past cell_width: at 600 pixels, 4 columns of
    // (600-24)/4 = 144.
    const int width = std::max(1, (rect.width() - (columns - 1) * SPACING) / columns);
    const int height = row_height();
    int index = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        if (apply) {
            // Shown items fill cells row by row in their order; a hidden one leaves no gap.
            const int row = index / columns;
            const int column = index % columns;
            item->setGeometry(QRect(rect.x() + column * (width + SPACING),
                                    rect.y() + row * (height + SPACING), width, height));
        }
        ++index;
    }
    // Rounded up: 5 shown items in 4 columns make 2 rows, 2*height + 8 high, and no shown item
    // gives 0.
    const int rows = (index + columns - 1) / columns;
    return rows == 0 ? 0 : rows * height + (rows - 1) * SPACING;
}

LiveButton::LiveButton(const QString& name, QWidget* parent)
    : QPushButton(parent), name_(name), tip_(plain_host_text(name_, HostText::tooltip)) {
    show_caption();
}

bool LiveButton::event(QEvent* event) {
    // Handled here and reported as done, so the button's own tooltip handling never runs.
    if (event->type() == QEvent::ToolTip) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip_, this);
        return true;
    }
    return QPushButton::event(event);
}

void LiveButton::set_key(int key) {
    // The caption is laid out again only when the key changes.
    if (key != key_) {
        key_ = key;
        show_caption();
    }
}

void LiveButton::set_suffix(const CaptionSuffix& suffix) {
    // Both changes are found against the old suffix before it is replaced: the caption follows
    // shown or shorter, the marks follow told.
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

void LiveButton::paintEvent(QPaintEvent* event) {
    // Enabled buttons paint as Qt does; disabled ones go through paint_dimmed.
    if (isEnabled()) {
        QPushButton::paintEvent(event);
        return;
    }
    paint_dimmed(this, [this](QPainter& painter) {
        QStyleOptionButton option;
        initStyleOption(&option);
        style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
    });
}

void LiveButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    // The caption depends on the width, so each resize fits it again.
    show_caption();
}

void LiveButton::show_caption() {
    const QString key = key_ > 0 ? QString::number(key_) + QStringLiteral("  ") : QString();
    // Room for the name: the width less the padding and the focus ring of the theme.
    const auto room = [&](const QString& suffix) {
        // 24 pixels are set aside for the padding and focus ring, after the key and the suffix;
        // the room never goes below zero.
        return std::max(0, width() - 24 - fontMetrics().horizontalAdvance(key) -
                               fontMetrics().horizontalAdvance(suffix));
    };
    const auto after = [](const QString& suffix) {
        return suffix.isEmpty() ? QString() : QStringLiteral(" · ") + suffix;
    };
    const QString name = plain_host_text(name_, HostText::bare);
    QString suffix = after(suffix_.shown);
    // With `shown` "12 s" and `shorter` "12", a name too wide for the room left beside " · 12 s"
    // is shown beside " · 12" instead.
    if (!suffix_.shorter.isEmpty() && fontMetrics().horizontalAdvance(name) > room(suffix)) {
        suffix = after(suffix_.shorter);
    }
    // The name is cut in the middle to the room left beside whichever suffix was chosen.
    const QString shown = fontMetrics().elidedText(name, Qt::ElideMiddle, room(suffix));
    setText(key + plain_host_text(shown, HostText::caption) + suffix);
}

GroupHeading::GroupHeading(QWidget* parent) : QToolButton(parent) {
    // A function-local static, so the accessibility factory is installed once, by the first
    // heading built.
    static const bool told = (QAccessible::installFactory(heading_accessible), true);
    (void)told;
    // As wide as its words where the board has the room, and narrower where it has not.
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
}

void GroupHeading::set_group(const QString& words, bool open) {
    // Found before open_ is replaced, so the state change below is sent only when the fold really
    // changed.
    const bool changed = open != open_;
    words_ = plain_host_text(words, HostText::bare);
    open_ = open;
    const QString description = open ? QStringLiteral("Unfolded") : QStringLiteral("Folded");
    if (accessibleName() != words_) {
        setAccessibleName(words_);
    }
    if (accessibleDescription() != description) {
        setAccessibleDescription(description);
    }
    show_caption();
    updateGeometry();
    if (changed) {
        // Both states are named in the event because one turns on and the other off; screen
        // readers then ask state() for the values.
        QAccessible::State states;
        states.expanded = true;
        states.collapsed = true;
        QAccessibleStateChangeEvent event(this, states);
        QAccessible::updateAccessibility(&event);
    }
}

QString GroupHeading::mark() const {
    return open_ ? QStringLiteral("▾ ") : QStringLiteral("▸ ");
}

// The width of a caption as the heading measures it ("&&" shows as one '&').
int GroupHeading::caption_width(const QString& caption) const {
    return fontMetrics().size(Qt::TextShowMnemonic, caption).width();
}

// What the style adds around the caption.
int GroupHeading::padding() const {
    // Qt's width hint less the width of the current text: whatever the style adds, whatever the
    // caption holds.
    return QToolButton::sizeHint().width() - caption_width(text());
}

QString GroupHeading::whole_caption() const {
    return mark() + plain_host_text(words_, HostText::caption);
}

QSize GroupHeading::sizeHint() const {
    return {padding() + caption_width(whole_caption()), QToolButton::sizeHint().height()};
}

QSize GroupHeading::minimumSizeHint() const {
    // The heading can shrink down to its mark and an ellipsis, "▸ …", plus the padding.
    return {padding() + caption_width(mark() + QChar(0x2026)), QToolButton::sizeHint().height()};
}

void GroupHeading::resizeEvent(QResizeEvent* event) {
    QToolButton::resizeEvent(event);
    show_caption();
}

void GroupHeading::show_caption() {
    QString caption = whole_caption();
    // Too wide: only the words are cut, at their end, to the room left after the padding and the
    // mark, so the mark always stays.
    if (padding() + caption_width(caption) > width()) {
        const int room = width() - padding() - caption_width(mark());
        caption =
            mark() + plain_host_text(fontMetrics().elidedText(words_, Qt::ElideRight, std::max(0, room)),
                                     HostText::caption);
    }
    if (caption != text()) {
        setText(caption);
    }
}

void GroupHeading::keyPressEvent(QKeyEvent* event) {
    // Space already clicks a tool button; Return and Enter are made to click it as well.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QToolButton::keyPressEvent(event);
}

void GroupHeading::paintEvent(QPaintEvent* event) {
    if (isEnabled()) {
        QToolButton::paintEvent(event);
        return;
    }
    paint_dimmed(this, [this](QPainter& painter) {
        QStyleOptionToolButton option;
        initStyleOption(&option);
        style()->drawComplexControl(QStyle::CC_ToolButton, &option, &painter, this);
    });
}

SearchField::SearchField(QWidget* parent, std::function<QWidget*()> first_stop)
    : QLineEdit(parent), first_stop_(std::move(first_stop)) {}

bool SearchField::focusNextPrevChild(bool next) {
    // Only Tab forward goes to first_stop; Shift+Tab, or a first_stop that gives no widget, leaves
    // Qt's usual order.
    if (QWidget* stop = next ? first_stop_() : nullptr) {
        stop->setFocus(Qt::TabFocusReason);
        return true;
    }
    return QLineEdit::focusNextPrevChild(next);
}

} // namespace control_panel
