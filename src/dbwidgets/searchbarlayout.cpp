/*
 * Measures margin, gaps and row height once, from the places the widgets have at construction,
 * then places label, box and count from those and their current size hints. arrange() does this
 * for a whole bar's width, frame included. The size queries and setGeometry() both go through it,
 * converting from and to sizes inside the frame, so the height asked for matches the rows laid
 * out. The buttons are measured but never become layout items.
 */
#include "dbwidgets/searchbarlayout.h"

#include <QLabel>
#include <QLineEdit>
#include <QWidgetItem>
#include <algorithm>

namespace dbwidgets {

SearchBarLayout::SearchBarLayout(QWidget* bar, QLabel* label, QLineEdit* edit, QLabel* found)
    : QLayout(bar), m_label(label), m_edit(edit), m_found(found),
      m_designedLabel(label->geometry()), m_designedEdit(edit->geometry()),
      m_designedFound(found->geometry())
{
    setContentsMargins(0, 0, 0, 0);
    // The margin is the smallest left edge among label and buttons: a label at 300 and a first
    // button at 8 give 8.
    int left = m_designedLabel.left(), bottom = 0;
    for (QWidget* w : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w == label || w == edit || w == found)
            continue;
        left = qMin(left, w->x());
        m_buttonsRight = qMax(m_buttonsRight, w->geometry().right() + 1);
        bottom = qMax(bottom, w->geometry().bottom() + 1);
    }
    m_margin = left;
    // The bar's designed height is its minimum in the designer; from here on
    // the rows decide it.
    m_rowHeight = bar->minimumHeight() > 0 ? bar->minimumHeight()
                                           : qMax(bottom, m_designedEdit.bottom() + 1) + left;
    bar->setMinimumHeight(0);
    for (QWidget* w :
         {static_cast<QWidget*>(label), static_cast<QWidget*>(edit), static_cast<QWidget*>(found)})
        addWidget(w);
}

SearchBarLayout::~SearchBarLayout()
{
    // takeAt() returns null once the list is empty, which ends the loop. Deleting an item leaves
    // its widget to the bar.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void SearchBarLayout::addItem(QLayoutItem* item)
{
    m_items << item;
}

QLayoutItem* SearchBarLayout::itemAt(int index) const
{
    // value() gives null for an index out of range, which is how Qt's loops over a layout know to
    // stop.
    return m_items.value(index);
}

QLayoutItem* SearchBarLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int SearchBarLayout::count() const
{
    return int(m_items.size());
}

QMargins SearchBarLayout::frame() const
{
    // The designed places are the bar's own coordinates, frame included; the
    // layout is told sizes inside the frame.
    return parentWidget() ? parentWidget()->contentsMargins() : QMargins();
}

SearchBarLayout::Places SearchBarLayout::arrange(int width) const
{
    const QSize labelHint = m_label->sizeHint();
    const int labelHeight = qMax(labelHint.height(), m_designedLabel.height());
    const QSize foundHint = m_found->sizeHint();
    const int foundWidth = m_found->text().isEmpty() ? 0 : foundHint.width();
    const int foundHeight = qMax(foundHint.height(), m_designedFound.height());
    const int toEdit = m_designedEdit.left() - m_designedLabel.right() - 1;
    const int toFound = m_designedFound.left() - m_designedEdit.right() - 1;
    const int designedWidth = m_designedEdit.width();
    const int narrowest = designedWidth / 2;
    const int right = width - m_margin;
    // A second row starts where a one-row bar ends: with the box's top at 8 and a row height of 40
    // the step is 32, so row 1 is at 40 and two rows are 72 high.
    const int rowStep = m_rowHeight - m_designedEdit.top();
    auto top = [&](int row) { return m_designedEdit.top() + row * rowStep; };
    auto centred = [&](int height, int row) {
        return top(row) + (m_designedEdit.height() - height) / 2;
    };

    // The label and the narrowest box beside the buttons as designed, else
    // in the row below them.
    int row = 0;
    int labelLeft = m_designedLabel.left();
    // A label wider than designed pushes the box right: at 300 with a gap of 6, a text 60 wide
    // moves a box designed at 346 to 366.
    int editLeft = qMax(m_designedEdit.left(), labelLeft + labelHint.width() + toEdit);
    if (editLeft + narrowest > right) {
        row = 1;
        labelLeft = m_margin;
        editLeft = labelLeft + labelHint.width() + toEdit;
    }
    // The count beside the box while the box keeps its narrowest width, else
    // in a row of its own.
    const int room = right - editLeft;
    const int beside = foundWidth > 0 ? toFound + foundWidth : 0;
    int foundRow = row;
    int foundLeft = m_margin;
    int editWidth = qBound(narrowest, room - beside, designedWidth);
    // With a box designed 200 wide and 120 needed beside it, a room of 250 leaves the box 130. A
    // room of 200 would leave 80, less than half, so the count moves down and the box gets all
    // 200. An empty count never opens a row.
    if (room - beside >= narrowest || foundWidth == 0) {
        foundLeft = editLeft + editWidth + toFound;
    } else {
        editWidth = qBound(narrowest, room, designedWidth);
        foundRow = row + 1;
    }

    Places p;
    p.label = QRect(labelLeft, centred(labelHeight, row), labelHint.width(), labelHeight);
    p.edit = QRect(editLeft, top(row), editWidth, m_designedEdit.height());
    p.found = QRect(foundLeft, centred(foundHeight, foundRow), foundWidth, foundHeight);
    p.height = m_rowHeight + foundRow * rowStep;
    return p;
}

int SearchBarLayout::minimumWidth() const
{
    const int labelWidth = m_label->sizeHint().width();
    const int toEdit = m_designedEdit.left() - m_designedLabel.right() - 1;
    const int foundWidth = m_found->text().isEmpty() ? 0 : m_found->sizeHint().width();
    // Buttons, label with half a box, and count are each measured as if alone in a row, since
    // arrange() can stack them that way.
    return std::max({m_buttonsRight + m_margin,
                     2 * m_margin + labelWidth + toEdit + m_designedEdit.width() / 2,
                     2 * m_margin + foundWidth});
}

QSize SearchBarLayout::sizeHint() const
{
    // One row, the box as wide as designed.
    const Places wide = arrange(QWIDGETSIZE_MAX / 2);
    const int right = qMax(wide.edit.right(), wide.found.right()) + 1;
    return sizeInside(qMax(minimumWidth(), right + m_margin));
}

QSize SearchBarLayout::minimumSize() const
{
    return sizeInside(minimumWidth());
}

QSize SearchBarLayout::sizeInside(int width) const
{
    const QMargins f = frame();
    return QSize(width - f.left() - f.right(), arrange(width).height - f.top() - f.bottom());
}

int SearchBarLayout::heightForWidth(int width) const
{
    const QMargins f = frame();
    // With a frame of 1 on each side, a width of 498 is arranged as 500, and a height of 40 comes
    // back as 38.
    return arrange(width + f.left() + f.right()).height - f.top() - f.bottom();
}

void SearchBarLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QMargins f = frame();
    const Places p = arrange(rect.width() + f.left() + f.right());
    // The places are already in the bar's coordinates, so only the width of rect matters, not its
    // position.
    m_label->setGeometry(p.label);
    m_edit->setGeometry(p.edit);
    m_found->setGeometry(p.found);
}

} // namespace dbwidgets
