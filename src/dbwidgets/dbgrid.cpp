#include "dbwidgets/dbgrid.h"

#include "dataset/querydataset.h"
#include "dbwidgets/datalink.h"
#include "dbwidgets/datasetmodel.h"
#include "gui/guard.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionHeader>

namespace dbwidgets {

using dataset::QueryDataset;

namespace {

// A header that measures each text once. Whenever the indicator column's
// mark moves or changes (every move, edit and save), the view lays itself
// out again and its headers measure the text of up to 200 sections each
// for their size hints, laying out every text anew. The grid's model gives
// its headers a text and nothing else (no font, icon or size of their own),
// so a section's size follows from its text: measured as the header itself
// measures it, the first time that text comes.
class TextHeader : public QHeaderView
{
public:
    TextHeader(Qt::Orientation orientation, QWidget* parent) : QHeaderView(orientation, parent)
    {
        // As a table view's own headers.
        setSectionsClickable(true);
        setHighlightSections(true);
    }

    QSize sizeHint() const override
    {
        // The indicator column has its width with no rows too: a first row
        // appended does not shift the columns. Every section of it measures
        // the same and none is hidden, so its hint needs no look at each of
        // up to 200 sections, as the header's own takes after every change
        // of a mark.
        if (orientation() == Qt::Vertical) {
            const QSize indicator = indicatorSize();
            return {indicator.width(), count() > 0 ? indicator.height() : 0};
        }
        return QHeaderView::sizeHint();
    }

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override
    {
        // The indicator column keeps the width of its widest mark, whatever
        // it shows: the columns would shift as the mark changes, and a mark
        // measured alone can be clipped as it is drawn.
        if (orientation() == Qt::Vertical)
            return indicatorSize();
        const QString text =
            model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
        auto size = m_sizes.constFind(text);
        if (size == m_sizes.cend())
            size = m_sizes.insert(text, QHeaderView::sectionSizeFromContents(logicalIndex));
        return *size;
    }
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            m_sizes.clear();
            m_indicator = {};
        }
        return QHeaderView::event(event);
    }

private:
    QSize indicatorSize() const
    {
        if (!m_indicator.isValid()) {
            // As the header measures a section's text: in bold, as it draws
            // the current one.
            ensurePolished();
            QStyleOptionHeader option;
            initStyleOption(&option);
            QFont bold = font();
            bold.setBold(true);
            option.fontMetrics = QFontMetrics(bold);
            for (const QString& mark : DatasetModel::indicatorTexts()) {
                option.text = mark;
                m_indicator = m_indicator.expandedTo(
                    style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), this));
            }
        }
        return m_indicator;
    }

    mutable QHash<QString, QSize> m_sizes;
    mutable QSize m_indicator; // invalid until measured
};

// The grid's scroll bars, painted as Fusion paints them, with a clip of
// the painter's own. With no clip but the widget's, the
// raster engine draws each line of the style pixel by pixel through its
// span blenders, and a long vertical line is a few hundred spans, handed
// out in batches to the global thread pool: a thread woken per 64 pixels
// of a scroll bar's outline. A clip rectangle set on the painter (the
// whole bar: nothing is clipped that was not) lets it write them directly.
class ScrollBarStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override
    {
        if (control != CC_ScrollBar || painter->hasClipping()) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        painter->save();
        painter->setClipRect(option->rect);
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        painter->restore();
    }
};

} // namespace

DBGrid::DBGrid(QWidget* parent)
    : QTableView(parent), m_link(new DataLink(this)), m_model(new DatasetModel(this))
{
    setHorizontalHeader(new TextHeader(Qt::Horizontal, this));
    setVerticalHeader(new TextHeader(Qt::Vertical, this));
    // Other styles draw their bars otherwise (themed images, paths), and
    // whether a clip changes what they show is not known.
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0) {
        auto* scrollBarStyle = new ScrollBarStyle(QApplication::style()->name());
        scrollBarStyle->setParent(this);
        verticalScrollBar()->setStyle(scrollBarStyle);
        horizontalScrollBar()->setStyle(scrollBarStyle);
    }
    setModel(m_model);
    setEditTriggers(NoEditTriggers);
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    setTabKeyNavigation(true);
    setContextMenuPolicy(Qt::NoContextMenu);
    setShowGrid(true);
    setWordWrap(false);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The arrow shows the dataset's order; the view sorts nothing itself.
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setHighlightSections(false);
    // The selection stays visible when the grid does not have the focus.
    QPalette p = palette();
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
        p.setColor(QPalette::Inactive, role, p.color(QPalette::Active, role));
    setPalette(p);

    connect(m_link, &DataLink::attached, this, &DBGrid::attach);
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_model->holdFetching(false);
        fitColumns();
        showSortOrder();
        fillView();
        showDatasetRow();
    });
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        // The header turns its arrow by itself as it is clicked: it shows
        // what the list shows until a handler has changed the order, and
        // stays as it was when none did (the user answered No).
        showSortOrder();
        QueryDataset* ds = m_link->dataset();
        if (ds && ds->isActive() && section >= 0 && section < ds->fieldCount()) {
            const QPointer<DBGrid> self(this);
            emit titleClicked(section);
            if (!self)
                return;
        }
        showSortOrder();
    });
    connect(m_link, &DataLink::recordChanged, this, &DBGrid::showDatasetRow);
    // The user scrolling on reads on.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this] { m_model->holdFetching(false); });
}

QString DBGrid::dataSource() const
{
    return m_link->dataSourceName();
}

void DBGrid::setDataSource(const QString& name)
{
    m_link->setDataSourceName(name);
}

void DBGrid::attach()
{
    m_model->setDataset(m_link->dataset());
}

void DBGrid::fitColumns()
{
    QueryDataset* ds = m_link->dataset();
    if (!ds || !ds->isActive())
        return;
    // As wide as the field's display width in average characters, never
    // narrower than the title.
    const int charWidth = fontMetrics().averageCharWidth();
    const int padding = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 6;
    for (int c = 0; c < ds->fieldCount(); ++c) {
        const int content = ds->field(c)->displayWidth() * charWidth + padding;
        const int title =
            horizontalHeader()->fontMetrics().horizontalAdvance(ds->field(c)->displayLabel()) +
            padding + 2 * style()->pixelMetric(QStyle::PM_HeaderMargin);
        setColumnWidth(c, qMax(content, title));
    }
}

void DBGrid::showSortOrder()
{
    QueryDataset* ds = m_link->dataset();
    int section = -1;
    if (ds && ds->isActive() && ds->isSorted())
        if (const dataset::Field* f = ds->findField(ds->sortOrder().field))
            section = f->index();
    const bool descending = section >= 0 && ds->sortOrder().descending;
    horizontalHeader()->setSortIndicator(section,
                                         descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void DBGrid::fillView()
{
    // The rows a screen shows, a packet after another, before it is painted:
    // the view alone would ask for a packet, paint, and ask again.
    const int rowHeight = qMax(1, verticalHeader()->defaultSectionSize());
    const int wanted = viewport()->height() / rowHeight + 2;
    for (int had = -1;
         m_model->rowCount() < wanted && m_model->rowCount() > had && m_model->canFetchMore({});) {
        had = m_model->rowCount();
        m_model->fetchMore({});
    }
}

void DBGrid::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    fillView();
}

void DBGrid::showDatasetRow()
{
    QueryDataset* ds = m_link->dataset();
    const int row = ds && ds->isActive() ? ds->currentRow() : -1;
    m_following = true;
    if (row < 0 || row >= m_model->rowCount()) {
        selectionModel()->clear();
    } else {
        const int column = qMax(0, currentIndex().column());
        const QModelIndex target = m_model->index(row, column);
        if (currentIndex() != target)
            selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                          QItemSelectionModel::Rows);
        else if (!selectionModel()->isRowSelected(row, {}))
            selectRow(row);
        // Asking the view to scroll lays it out at once when a layout is
        // pending, as one is after every change of the indicator column: a
        // cell in full view needs no scrolling, and the layout waits for the
        // paint.
        if (!inFullView(target))
            scrollTo(target);
    }
    m_following = false;
}

bool DBGrid::inFullView(const QModelIndex& index) const
{
    const int top = rowViewportPosition(index.row());
    const int left = columnViewportPosition(index.column());
    return top >= 0 && left >= 0 && top + rowHeight(index.row()) <= viewport()->height() &&
           left + columnWidth(index.column()) <= viewport()->width();
}

void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    if (m_following || !current.isValid())
        return;
    QueryDataset* ds = m_link->dataset();
    if (!ds || current.row() == ds->currentRow())
        return;
    const int row = current.row();
    gui::guard([ds, row] { ds->setCurrentRow(row); });
    showDatasetRow(); // where the dataset really is, if moving failed
}

void DBGrid::moveBy(int rows)
{
    QueryDataset* ds = m_link->dataset();
    if (!ds || !ds->isActive())
        return;
    gui::guard([ds, rows] { ds->setCurrentRow(qMax(0, ds->currentRow() + rows)); });
}

void DBGrid::keyPressEvent(QKeyEvent* event)
{
    QueryDataset* ds = m_link->dataset();
    const bool active = ds && ds->isActive();
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    const int page =
        qMax(1, viewport()->height() / qMax(1, verticalHeader()->defaultSectionSize()));
    m_model->holdFetching(false);
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        moveBy(-1);
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        moveBy(1);
        break;
    case Qt::Key_PageUp:
        moveBy(-page);
        break;
    case Qt::Key_PageDown:
        moveBy(page);
        break;
    case Qt::Key_Home:
        if (ctrl && active)
            gui::guard([ds] { ds->first(); });
        break;
    case Qt::Key_End:
        if (ctrl && active) {
            // A read stopped before the end leaves the grid at the bottom of
            // what is listed: it must not read on by itself (as it scrolls
            // there, or later) and leave the current row above the last one.
            m_model->holdFetching(true);
            gui::guard([ds] { ds->last(); });
            m_model->holdFetching(ds->isActive() && ds->canFetchMore());
        }
        break;
    case Qt::Key_Escape:
        if (active && ds->isEditing())
            gui::guard([ds] { ds->cancel(); });
        break;
    default:
        // Read-only: Insert, Ctrl+Delete and typing do nothing.
        break;
    }
    event->accept();
}

bool DBGrid::focusNextPrevChild(bool next)
{
    // Tab and Shift+Tab move between rows; they do not leave the grid.
    moveBy(next ? 1 : -1);
    return true;
}

void DBGrid::focusOutEvent(QFocusEvent* event)
{
    QTableView::focusOutEvent(event);
    // Another window coming up (a dialog, a message) is not leaving the grid.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    QueryDataset* ds = m_link->dataset();
    if (ds && ds->state() == QueryDataset::State::Insert && !ds->isModified())
        gui::guard([ds] { ds->cancel(); });
}

void DBGrid::wheelEvent(QWheelEvent* event)
{
    m_model->holdFetching(false);
    QTableView::wheelEvent(event);
}

void DBGrid::mousePressEvent(QMouseEvent* event)
{
    m_model->holdFetching(false);
    if (event->button() == Qt::LeftButton)
        QTableView::mousePressEvent(event);
    else
        event->accept();
    // The view selects the clicked row itself; it must show the dataset's,
    // which is another one when moving there failed.
    showDatasetRow();
}

void DBGrid::mouseMoveEvent(QMouseEvent* event)
{
    QTableView::mouseMoveEvent(event);
    showDatasetRow();
}

void DBGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

} // namespace dbwidgets
