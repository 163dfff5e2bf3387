// The live board's widgets: a grid of equal cells, a hotkey button whose caption fits its width,
// a group's heading that folds its group from the keyboard too, and the search field. Disabled
// (the board dimmed), the buttons and headings draw their captions grey, emoji too.
#pragma once

#include "live_layer.h"

#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QToolButton>
#include <functional>
#include <vector>

namespace control_panel {

// The room between buttons and around a group's grid.
inline constexpr int SPACING = 8;
inline constexpr int DEFAULT_COLUMNS = 4; // the board's width at the first start

// A button's narrowest width, smaller in the compact look.
int cell_width();
void set_compact_cells(bool compact);
bool compact_cells();

// Equal cells, as many columns as fit the width, rows as high as the tallest item. Hidden
// items take no cell.
class EqualGrid final : public QLayout {
  public:
    explicit EqualGrid(QWidget* parent);
    ~EqualGrid() override;
    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    void invalidate() override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

    static int columns_for(int width);

  private:
    int shown() const;
    int row_height() const;
    int arrange(const QRect& rect, bool apply) const;

    std::vector<QLayoutItem*> items_;
    mutable int row_height_ = -1;
};

// A hotkey button whose caption is its name cut to its width with an ellipsis in the middle, so
// that names that differ only at their end still differ (the whole name is its tooltip), with its
// key, 1 to 9, in front when it has one, and a suffix after it (the seconds left, say): the
// shorter form of the suffix when the name would not fit whole beside it.
// The name is host text (host_text.h), shown as it is wherever it goes. The tooltip is shown on
// hover without being the widget's tooltip, which screen readers would read as the button's
// description when it has none: they get the name once, as its name.
class LiveButton final : public QPushButton {
  public:
    LiveButton(const QString& name, QWidget* parent);
    void set_key(int key);
    int key() const { return key_; }
    const QString& name() const { return name_; }
    const QString& tip() const { return tip_; }
    void set_suffix(const CaptionSuffix& suffix);
    const QString& told() const { return suffix_.told; }

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void show_caption();

    QString name_;
    QString tip_;
    CaptionSuffix suffix_;
    int key_ = 0;
};

// A group's heading: a button that folds the group with a click, Space or Enter. Its caption is a
// mark, whether its group shows open (▾) or folded (▸), and words, which may be host text: cut to
// the heading's width with an ellipsis, never wider than the board gives it. Screen readers get
// the words as its name, "Folded" or "Unfolded" as its description, and its state as expanded or
// collapsed.
class GroupHeading final : public QToolButton {
  public:
    explicit GroupHeading(QWidget* parent);
    void set_group(const QString& words, bool open);
    bool is_open() const { return open_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    int caption_width(const QString& caption) const;
    int padding() const;
    QString mark() const;
    QString whole_caption() const;
    void show_caption();

    QString words_; // with its reordering controls removed
    bool open_ = true;
    bool shown_ = false; // set_group has shown a fold
};

// The search field: Tab from it goes to `first_stop()` when that gives a widget, and as ever when
// it gives none.
class SearchField final : public QLineEdit {
  public:
    SearchField(QWidget* parent, std::function<QWidget*()> first_stop);

  protected:
    bool focusNextPrevChild(bool next) override;

  private:
    std::function<QWidget*()> first_stop_;
};

} // namespace control_panel
