#pragma once

// The layout of a list window's bar of buttons and search: the buttons stay
// where they were designed; the search's label, box and count follow them in
// the same row while it has room, the box narrowing down to half its designed
// width, and go to a row of their own below when it has not (the count, too
// long for that row, to one more). The count always has the width its text
// needs, and the bar never becomes so narrow that a button or the search is
// hidden.

#include <QLayout>
#include <QList>
#include <QRect>

class QLabel;
class QLineEdit;

namespace dbwidgets {

class SearchBarLayout : public QLayout
{
    Q_OBJECT
public:
    // Takes the places `label`, `edit` and `found` have in `bar` as designed,
    // and the bar's minimum height as its designed height; the bar's other
    // children are left where they are.
    SearchBarLayout(QWidget* bar, QLabel* label, QLineEdit* edit, QLabel* found);
    ~SearchBarLayout() override;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    // The bar is as high as its rows, the rest of the window for the grid.
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Places
    {
        QRect label, edit, found;
        int height = 0;
    };
    // The places in a bar `width` wide, in the bar's own coordinates.
    Places arrange(int width) const;
    int minimumWidth() const;
    QMargins frame() const;
    // The size inside the frame of a bar `width` wide.
    QSize sizeInside(int width) const;

    QList<QLayoutItem*> m_items;
    QLabel* m_label;
    QLineEdit* m_edit;
    QLabel* m_found;
    QRect m_designedLabel, m_designedEdit, m_designedFound;
    int m_margin = 0;       // the buttons' distance from the bar's left edge, kept on the right
    int m_buttonsRight = 0; // where the buttons end
    int m_rowHeight = 0;    // the bar's height with one row
};

} // namespace dbwidgets
