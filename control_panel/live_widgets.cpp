// The live board's widgets.
#include "live_widgets.h"

#include "host_text.h"
#include "panel.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>
#include <algorithm>

namespace control_panel {

namespace {

constexpr int CELL_WIDTH = 130;
constexpr int COMPACT_CELL_WIDTH = 92;

bool compact_on = false;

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

EqualGrid::EqualGrid(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(SPACING);
}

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

void EqualGrid::invalidate() {
    row_height_ = -1;
    QLayout::invalidate();
}

QSize EqualGrid::minimumSize() const {
    return {cell_width(), shown() ? row_height() : 0};
}

QSize EqualGrid::sizeHint() const {
    const int width = DEFAULT_COLUMNS * cell_width() + (DEFAULT_COLUMNS - 1) * SPACING;
    return {width, heightForWidth(width)};
}

void EqualGrid::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int EqualGrid::columns_for(int width) {
    return std::max(1, (width + SPACING) / (cell_width() + SPACING));
}

int EqualGrid::shown() const {
    return static_cast<int>(
        std::count_if(items_.begin(), items_.end(), [](QLayoutItem* item) { return !item->isEmpty(); }));
}

// Every button has one line of text in one font: the first item's height serves for all.
int EqualGrid::row_height() const {
    if (row_height_ < 0) {
        row_height_ = 0;
        for (QLayoutItem* item : items_) {
            row_height_ = std::max(row_height_, item->sizeHint().height());
            break;
        }
    }
    return row_height_;
}

int EqualGrid::arrange(const QRect& rect, bool apply) const {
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

LiveButton::LiveButton(const QString& name, QWidget* parent)
    : QPushButton(parent), name_(name), tip_(plain_host_text(name_, HostText::tooltip)) {
    show_caption();
}

bool LiveButton::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip_, this);
        return true;
    }
    return QPushButton::event(event);
}

void LiveButton::set_key(int key) {
    if (key != key_) {
        key_ = key;
        show_caption();
    }
}

void LiveButton::set_suffix(const CaptionSuffix& suffix) {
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

void LiveButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    show_caption();
}

void LiveButton::show_caption() {
    const QString key = key_ > 0 ? QString::number(key_) + QStringLiteral("  ") : QString();
    // Room for the name: the width less the padding and the focus ring of the theme.
    const auto room = [&](const QString& suffix) {
        return std::max(0, width() - 24 - fontMetrics().horizontalAdvance(key) -
                               fontMetrics().horizontalAdvance(suffix));
    };
    const auto after = [](const QString& suffix) {
        return suffix.isEmpty() ? QString() : QStringLiteral(" · ") + suffix;
    };
    const QString name = plain_host_text(name_, HostText::bare);
    QString suffix = after(suffix_.shown);
    if (!suffix_.shorter.isEmpty() && fontMetrics().horizontalAdvance(name) > room(suffix)) {
        suffix = after(suffix_.shorter);
    }
    const QString shown = fontMetrics().elidedText(name, Qt::ElideRight, room(suffix));
    setText(key + plain_host_text(shown, HostText::caption) + suffix);
}

GroupHeading::GroupHeading(QWidget* parent) : QToolButton(parent) {
    // As wide as its words where the board has the room, and narrower where it has not.
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
}

void GroupHeading::set_caption(const QString& mark, const QString& words) {
    mark_ = mark;
    words_ = plain_host_text(words, HostText::bare);
    show_caption();
    updateGeometry();
}

// The width of a caption as the heading measures it ("&&" shows as one '&').
int GroupHeading::caption_width(const QString& caption) const {
    return fontMetrics().size(Qt::TextShowMnemonic, caption).width();
}

// What the style adds around the caption.
int GroupHeading::padding() const {
    return QToolButton::sizeHint().width() - caption_width(text());
}

QString GroupHeading::whole_caption() const {
    return mark_ + plain_host_text(words_, HostText::caption);
}

QSize GroupHeading::sizeHint() const {
    return {padding() + caption_width(whole_caption()), QToolButton::sizeHint().height()};
}

QSize GroupHeading::minimumSizeHint() const {
    return {padding() + caption_width(mark_ + QChar(0x2026)), QToolButton::sizeHint().height()};
}

void GroupHeading::resizeEvent(QResizeEvent* event) {
    QToolButton::resizeEvent(event);
    show_caption();
}

void GroupHeading::show_caption() {
    QString caption = whole_caption();
    if (padding() + caption_width(caption) > width()) {
        const int room = width() - padding() - caption_width(mark_);
        caption = mark_ + plain_host_text(fontMetrics().elidedText(words_, Qt::ElideRight, std::max(0, room)),
                                          HostText::caption);
    }
    if (caption != text()) {
        setText(caption);
    }
}

void GroupHeading::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QToolButton::keyPressEvent(event);
}

} // namespace control_panel
