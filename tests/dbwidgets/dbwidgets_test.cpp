/*
 * Drives the data-aware Qt controls, a text box, a grid and a lookup box, against a live
 * PostgreSQL database, and checks what they show and what reaches the tables. Data flows from a
 * dataset through a data source, found by its name, to the controls; keys, clicks and focus
 * changes flow back and are stored when the dataset posts. A base fixture resets the schema and
 * holds the window and the sources, and two derived ones add boxes already bound. Another group of
 * tests checks the wait cursor, the boxes with "Cancelar" and the handling of events while a call
 * waits on the server. Tests of focus or painting must show the window first.
 */
#include "dataset/connection.h"
#include "dataset/querydataset.h"
#include "dataset/transaction.h"
#include "dbwidgets/datalink.h"
#include "dbwidgets/datasetmodel.h"
#include "dbwidgets/datasource.h"
#include "dbwidgets/dbedit.h"
#include "dbwidgets/dbgrid.h"
#include "dbwidgets/dblookupcombobox.h"
#include "gui/application.h"
#include "gui/guard.h"
#include "gui/waitbox.h"
#include "odbc/error.h"
#include "odbc/statement.h"
#include "odbc/waiting.h"
#include "support/datasethelpers.h"
#include "support/messagerecorder.h"
#include "support/programhost.h"
#include "support/registerdatasets.h"
#include "support/testdatabase.h"
#include "support/windowdriver.h"
#include "varnelo/dmdprincipal.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using dataset::QueryDataset;
using dbwidgets::DataSource;
using testsupport::ModalWatch;
using testsupport::psql;
using State = QueryDataset::State;

namespace {

// Gives each test three states, with codes 12, 27 and 35, and two data sources still bound to no
// dataset. Members go in reverse order at the end: the sources first, then the window with the
// controls it owns, then the datasets of the base class. Controls thus outlive their sources for a
// moment.
class WidgetTest : public ::testing::Test, public testsupport::RegisterDatasets
{
protected:
    WidgetTest()
    {
        writeThroughBoth();
        window.resize(600, 400);
        new QVBoxLayout(&window);
    }
    void SetUp() override
    {
        // Tests create tables and triggers and drop constraints, so the schema is made anew before
        // the rows go in.
        testsupport::resetSchema();
        psql("insert into \"Estado\" values (12, 'Acre', 'AC'), (27, 'Alagoas', 'AL'), "
             "(35, 'São Paulo', 'SP')");
    }
    // Adds a control to the shown, active window.
    template <typename W> W* add(W* w)
    {
        // The layout makes the window the parent of the control, so the window deletes it; a test
        // need not.
        window.layout()->addWidget(w);
        return w;
    }
    void showWindow()
    {
        window.show();
        window.activateWindow();
        // Activation comes as an event some time after the request. Keyboard focus works only in
        // an active window, so the tests must wait for it here.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    static QString header(QAbstractItemModel* m, int section, Qt::Orientation o)
    {
        return m->headerData(section, o).toString();
    }

    // Collects the messages the program would show, so that a test can read their texts or check
    // that there were none.
    testsupport::MessageRecorder messages;
    QWidget window;
    // Controls look a source up by this text, so a test must pass the same string to setDataSource
    // or setListSource.
    std::unique_ptr<DataSource> dsEstado{new DataSource("dmlTeste.dsEstado")};
    std::unique_ptr<DataSource> dsCliente{new DataSource("dmlTeste.dsCliente")};
};

TEST_F(WidgetTest, ControlsFindTheirDataSourceByNameWheneverItAppears)
{
    dbwidgets::DBEdit before;
    // No source has this name yet, so the link has no dataset; the control keeps the name and
    // waits.
    before.setDataSource("dmlOutro.dsEstado");
    before.setDataField("est_nom");
    EXPECT_EQ(before.link()->dataset(), nullptr);
    qryEstado.open();
    DataSource late("dmlOutro.dsEstado"); // the source appears after the control
    late.setDataset(&qryEstado);
    EXPECT_EQ(before.link()->dataset(), &qryEstado);
    EXPECT_EQ(before.text(), "Acre");

    dbwidgets::DBEdit after; // and a control made later attaches at once
    after.setDataSource("dmlOutro.dsEstado");
    after.setDataField("est_sgl");
    EXPECT_EQ(after.text(), "AC");
    // One move of the dataset must reach both boxes, the one that waited for the source and the
    // one that found it there.
    qryEstado.next();
    EXPECT_EQ(before.text(), "Alagoas");
    EXPECT_EQ(after.text(), "AL");
}

TEST_F(WidgetTest, GridShowsFieldsByLabelAndWidthOnlyWhileOpen)
{
    dsEstado->setDataset(&qryEstado);
    auto* grid = add(new dbwidgets::DBGrid);
    grid->setDataSource("dmlTeste.dsEstado");
    showWindow();
    // The grid is bound, but a closed dataset has no columns to give.
    EXPECT_EQ(grid->model()->columnCount(), 0);
    qryEstado.open();
    QAbstractItemModel* m = grid->model();
    ASSERT_EQ(m->columnCount(), 3);
    EXPECT_EQ(m->rowCount(), 3);
    EXPECT_EQ(header(m, 0, Qt::Horizontal), QString::fromUtf8("Código"));
    EXPECT_EQ(header(m, 1, Qt::Horizontal), "Nome");
    EXPECT_EQ(header(m, 2, Qt::Horizontal), "Sigla");
    // Widths are asked for in average characters of the grid's font: 10, 60 and 5. They are tested
    // as lower bounds because a title may need more room than its data, as "Sigla" may over a
    // column of 5.
    const int ch = grid->fontMetrics().averageCharWidth();
    EXPECT_GE(grid->columnWidth(0), 10 * ch);
    EXPECT_GE(grid->columnWidth(1), 60 * ch);
    EXPECT_GE(grid->columnWidth(2), 5 * ch);
    EXPECT_LT(grid->columnWidth(2), grid->columnWidth(0));
    EXPECT_GE(grid->columnWidth(2), grid->fontMetrics().horizontalAdvance("Sigla"));
    EXPECT_EQ(m->data(m->index(2, 1)).toString(), QString::fromUtf8("São Paulo"));
    qryEstado.close();
    // The pointer was taken while the dataset was open; closing empties that same model.
    EXPECT_EQ(m->columnCount(), 0);
    EXPECT_EQ(m->rowCount(), 0);
}

TEST_F(WidgetTest, GridIndicatorFollowsRowAndState)
{
    dsEstado->setDataset(&qryEstado);
    auto* grid = add(new dbwidgets::DBGrid);
    grid->setDataSource("dmlTeste.dsEstado");
    qryEstado.open();
    QAbstractItemModel* m = grid->model();
    // The row's mark is in the vertical header: a triangle for the current row, "I" while it is
    // edited, "*" for a row being inserted and nothing for the rest.
    EXPECT_EQ(header(m, 0, Qt::Vertical), QString(QChar(0x25B6)));
    EXPECT_EQ(header(m, 1, Qt::Vertical), "");
    qryEstado.next();
    EXPECT_EQ(header(m, 0, Qt::Vertical), "");
    EXPECT_EQ(header(m, 1, Qt::Vertical), QString(QChar(0x25B6)));
    qryEstado.edit();
    EXPECT_EQ(header(m, 1, Qt::Vertical), "I");
    qryEstado.cancel();
    qryEstado.append();
    // The three rows read and the one being inserted; the new one is last, at index 3, and the
    // selection goes to it.
    EXPECT_EQ(m->rowCount(), 4);
    EXPECT_EQ(header(m, 3, Qt::Vertical), "*");
    EXPECT_TRUE(grid->selectionModel()->isRowSelected(3, {}));
}

TEST_F(WidgetTest, GridIsToldOfEachChangeOfAMarkOnceThroughASave)
{
    // Every header change costs the views a layout: the marks a save goes
    // through, each told once, and nothing told that did not change.
    const QString current = QString(QChar(0x25B6));
    struct Case
    {
        // The row watched is 1 for the update and 3 for the insert, the place the appended row
        // will take. The marks go from edited or inserting, through current with "!" once posted
        // and not yet committed, to current alone after the commit.
        const char* name;
        std::function<void(dataset::QueryDataset&)> start;
        int row;
        QStringList marks;
    };
    const std::vector<Case> cases = {
        {"an update",
         [](dataset::QueryDataset& ds) {
             ds.edit();
             ds.field(1)->setValue(QString("Alagoas do Norte"));
         },
         1,
         {"I", current + "!", current}},
        {"an insert",
         [](dataset::QueryDataset& ds) {
             ds.append();
             ds.field(0)->setValue(qint32(41));
             ds.field(1)->setValue(QString::fromUtf8("Paraná"));
             ds.field(2)->setValue(QString("PR"));
         },
         3,
         {"*", current + "!", current}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dataset is read again for each case, so that no state or position is left from the
        // one before.
        qryEstado.close();
        dsEstado->setDataset(&qryEstado);
        auto* grid = add(new dbwidgets::DBGrid);
        grid->setDataSource("dmlTeste.dsEstado");
        qryEstado.open();
        // The update needs row 1 current before the watch begins, or the move's own header changes
        // would be recorded. For the insert, row 3 does not exist yet among rows 0 to 2, so
        // nothing is moved.
        if (c.row < qryEstado.rowCount())
            qryEstado.setCurrentRow(c.row);
        QAbstractItemModel* m = grid->model();
        QStringList told; // what the row showed as the views were told of it
        const auto watch =
            QObject::connect(m, &QAbstractItemModel::headerDataChanged, m,
                             [&](Qt::Orientation o, int first, int last) {
                                 // A signal covers a range of rows; it counts when the watched row
                                 // lies inside. The mark is read at that moment, as a view would
                                 // read it, so a repeated signal would add a repeated mark and
                                 // fail the comparison.
                                 if (o == Qt::Vertical && first <= c.row && c.row <= last)
                                     told << header(m, c.row, Qt::Vertical);
                             });
        c.start(qryEstado);
        qryEstado.post(); // sent and committed
        QObject::disconnect(watch);
        EXPECT_EQ(told, c.marks);
        EXPECT_EQ(qryEstado.pendingCount(), 0);
        // With the old grid gone, one grid is bound in the next case. The watch was disconnected
        // first because its object is the grid's model.
        delete grid;
    }
}

TEST_F(WidgetTest, GridKeysMoveTheDatasetAndNeverEdit)
{
    // Codes 100 to 124 add 25 rows to the three there are: 28 in all, the last at index 27.
    psql("insert into \"Estado\" select n, 'E' || n, 'E' from generate_series(100, 124) n");
    dsEstado->setDataset(&qryEstado);
    auto* grid = add(new dbwidgets::DBGrid);
    grid->setDataSource("dmlTeste.dsEstado");
    qryEstado.open();
    showWindow();
    grid->setFocus();
    // The rows form one walk: each key starts where the one before left the dataset. Left and
    // Right move by rows as Up and Down do, Up on the first row stays there, and the last three
    // keys must change nothing.
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int row;
    } keys[] = {
        {Qt::Key_Down, {}, 1},
        {Qt::Key_Right, {}, 2},
        {Qt::Key_Left, {}, 1},
        {Qt::Key_Up, {}, 0},
        {Qt::Key_Up, {}, 0},
        {Qt::Key_Tab, {}, 1},
        {Qt::Key_Backtab, Qt::ShiftModifier, 0},
        {Qt::Key_Return, {}, 1},
        {Qt::Key_End, Qt::ControlModifier, 27},
        {Qt::Key_Home, Qt::ControlModifier, 0},
        {Qt::Key_Insert, {}, 0},
        {Qt::Key_Delete, Qt::ControlModifier, 0},
        {Qt::Key_A, {}, 0},
    };
    for (const auto& k : keys) {
        QTest::keyClick(grid, k.key, k.modifiers);
        EXPECT_EQ(qryEstado.currentRow(), k.row)
            << QKeySequence(k.key | k.modifiers).toString().toStdString();
        EXPECT_EQ(qryEstado.state(), State::Browse);
        // The grid's own current index must agree with the dataset, or the next key would start
        // from another row.
        EXPECT_EQ(grid->currentIndex().row(), k.row);
    }
    EXPECT_EQ(qryEstado.rowCount(), 28); // Ctrl+End read them all; Insert added none
    QTest::keyClick(grid, Qt::Key_PageDown);
    // The walk ended on row 0, so a page down must pass more than one row.
    EXPECT_GT(qryEstado.currentRow(), 1);
    EXPECT_TRUE(grid->hasFocus());
    // A click moves the dataset; a double click or the right button do nothing more.
    const QRect cell = grid->visualRect(grid->model()->index(2, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(qryEstado.currentRow(), 2);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    // The click falls on row 0 while row 2 is current, so a grid that moved on the right button
    // would be seen.
    QTest::mouseClick(grid->viewport(), Qt::RightButton, {},
                      grid->visualRect(grid->model()->index(0, 1)).center());
    EXPECT_EQ(qryEstado.currentRow(), 2);
    EXPECT_EQ(qryEstado.state(), State::Browse);
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(WidgetTest, GridBringsTheCurrentRowBackIntoViewWhenItChanges)
{
    // With 103 rows the list is far longer than the window, so that the current row can be
    // scrolled out of sight.
    psql("insert into \"Estado\" select n, 'E' || n, 'E' from generate_series(100, 199) n");
    dsEstado->setDataset(&qryEstado);
    auto* grid = add(new dbwidgets::DBGrid);
    grid->setDataSource("dmlTeste.dsEstado");
    qryEstado.open();
    showWindow();
    // True when the whole row can be seen. A row above the viewport has a negative top; one cut
    // off at the lower edge has its bottom beyond the viewport's height.
    auto inView = [grid](int row) {
        const int top = grid->rowViewportPosition(row);
        return top >= 0 && top + grid->rowHeight(row) <= grid->viewport()->height();
    };
    ASSERT_TRUE(inView(0));
    // The user scrolls away from the current row; editing it brings it back.
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    // Without this check the test could pass with the row still in view, having shown nothing.
    ASSERT_FALSE(inView(0));
    qryEstado.edit();
    EXPECT_TRUE(inView(0));
    qryEstado.field(1)->setValue(QString("Acre do Sul"));
    // Scrolled away a second time, so that the post is tested apart from the edit, which has
    // already brought the row back once.
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    ASSERT_FALSE(inView(0));
    qryEstado.post();
    EXPECT_TRUE(inView(0));
    EXPECT_EQ(grid->currentIndex().row(), 0);
}

TEST_F(WidgetTest, GridIndicatorKeepsTheWidthOfItsWidestMarkWhateverItShows)
{
    dsEstado->setDataset(&qryEstado);
    qryEstado.afterPost = nullptr; // the change stays pending: "!" beside the row's mark
    auto* grid = add(new dbwidgets::DBGrid);
    grid->setDataSource("dmlTeste.dsEstado");
    showWindow();
    // As wide as a header of Qt's own makes it for every mark there is.
    const QString current = QString(QChar(0x25B6));
    const QStringList texts = {current, current + "!", "!", "I", "*"};
    // A plain Qt header with a row for each mark serves as the measure: its size hint is as wide
    // as its widest label needs.
    QStandardItemModel marks(int(texts.size()), 1);
    marks.setVerticalHeaderLabels(texts);
    QHeaderView plain(Qt::Vertical);
    plain.setModel(&marks);
    // The width of a label depends on the font, so both headers must use the same one for their
    // widths to be equal.
    plain.setFont(grid->verticalHeader()->font());
    const int widest = plain.sizeHint().width();
    // A header's new width takes effect through layout events, so these must run before it is
    // measured.
    auto width = [&] {
        QCoreApplication::processEvents();
        return grid->verticalHeader()->width();
    };
    EXPECT_EQ(width(), widest); // closed: no rows yet
    qryEstado.open();
    EXPECT_EQ(width(), widest);
    qryEstado.edit();
    ASSERT_EQ(header(grid->model(), 0, Qt::Vertical), "I");
    EXPECT_EQ(width(), widest);
    qryEstado.field(1)->setValue(QString("Acre do Sul"));
    qryEstado.post();
    ASSERT_EQ(header(grid->model(), 0, Qt::Vertical), current + "!");
    EXPECT_EQ(width(), widest);
    qryEstado.next();
    EXPECT_EQ(width(), widest);
    qryEstado.append();
    ASSERT_EQ(header(grid->model(), 3, Qt::Vertical), "*");
    EXPECT_EQ(width(), widest);
    // The cancel drops the row being inserted, the call after it the pending change of row 0. The
    // width must not shrink once the wide marks are gone.
    qryEstado.cancel();
    qryEstado.cancelUpdates();
    EXPECT_EQ(width(), widest);
}

TEST_F(WidgetTest, GridEscapeAndLeavingDropAnUntouchedInsert)
{
    dsEstado->setDataset(&qryEstado);
    auto* grid = add(new dbwidgets::DBGrid);
    auto* button = add(new QPushButton("x"));
    grid->setDataSource("dmlTeste.dsEstado");
    qryEstado.open();
    showWindow();
    grid->setFocus();
    // Nothing has been typed into the new row, so Escape removes it and the count goes back to
    // three.
    qryEstado.append();
    QTest::keyClick(grid, Qt::Key_Escape);
    EXPECT_EQ(qryEstado.state(), State::Browse);
    EXPECT_EQ(qryEstado.rowCount(), 3);

    qryEstado.append();
    // Leaving the grid by Tab does the same as Escape while the row is untouched.
    button->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(qryEstado.state(), State::Browse);
    EXPECT_EQ(qryEstado.rowCount(), 3);

    grid->setFocus();
    qryEstado.append();
    // One value set is enough to make the row worth keeping when the focus leaves.
    qryEstado.field(1)->setValue(QString("Digitado"));
    button->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(qryEstado.state(), State::Insert); // something was typed: kept
    EXPECT_TRUE(messages.requests().isEmpty());
}

TEST_F(WidgetTest, GridFetchesOnlyTheRowsItShows)
{
    // Ten thousand rows more, so that a grid that read them all would be far over the limit of 200
    // below.
    psql("insert into \"Estado\" select n, 'E' || n, 'E' from generate_series(100, 10099) n");
    dsEstado->setDataset(&qryEstado);
    auto* grid = add(new dbwidgets::DBGrid);
    grid->setDataSource("dmlTeste.dsEstado");
    qryEstado.open();
    // Its first paint shows a full screen: the rows came before it, not a
    // packet between paints.
    struct FirstPaint : QObject
    {
        dbwidgets::DBGrid* grid;
        int paints = 0;
        bool full = false;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // The filter runs before the viewport handles the event, so the first paint is judged
            // by the rows listed when it begins. rowAt gives -1 where there is no row; a row at
            // the bottom pixel means the screen is full. Returning false lets the paint go on.
            if (e->type() == QEvent::Paint && paints++ == 0)
                full = grid->rowAt(grid->viewport()->height() - 1) >= 0;
            return false;
        }
    } watch;
    watch.grid = grid;
    // A scroll area paints its contents on the viewport, so the filter must sit there and not on
    // the grid.
    grid->viewport()->installEventFilter(&watch);
    showWindow();
    QCoreApplication::processEvents();
    EXPECT_GT(watch.paints, 0);
    EXPECT_TRUE(watch.full);
    // Bounded on both sides: fewer than 200 of the 10003 rows, yet about as many as the viewport's
    // height holds at the default row height.
    EXPECT_LT(qryEstado.rowCount(), 200);
    EXPECT_GT(qryEstado.rowCount(),
              grid->viewport()->height() / grid->verticalHeader()->defaultSectionSize() - 1);
}

TEST_F(WidgetTest, ALongReadShowsTheWaitCursorAndACountingBox)
{
    psql("insert into \"Estado\" select n, 'E' || n, 'E' from generate_series(100, 599) n");
    // With both delays at zero the test depends on no timing: the cursor and the box are due as
    // soon as the read starts.
    testsupport::ProgramHost host({.cursorAfterMs = 0, .countingBoxAfterMs = 0}); // at once
    const int before = host->countingBoxesShown();
    Qt::CursorShape during = Qt::ArrowCursor;
    qryEstado.open();
    // Looks at the cursor from inside the read, as rows arrive; after last() returns it would be
    // too late to be sure of seeing it. The count below is the 500 rows added and the three
    // states.
    QObject::connect(&qryEstado, &QueryDataset::rowsInserted, [&] {
        if (QApplication::overrideCursor())
            during = QApplication::overrideCursor()->shape();
    });
    qryEstado.last();
    EXPECT_EQ(qryEstado.rowCount(), 503);
    EXPECT_EQ(host->countingBoxesShown(), before + 1);
    EXPECT_EQ(during, Qt::WaitCursor);
    // The cursor is given back when the event loop runs again, not when the read returns.
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr); // given back at the end
}

TEST_F(WidgetTest, ALongReadCancelledKeepsTheRowsReadAndGoesOnFromThereNextTime)
{
    // Enough rows for the read to last. (A query slow on the server would not
    // do: the list's read transaction ends once it is shown, and the server
    // then finishes the held cursor's query at once.)
    const int total = 200000;
    QueryDataset slow("qrySlow");
    slow.setConnection(&connection);
    slow.setSelectSql(
        QString("select n, 'E' || n as nome from generate_series(1, %1) n").arg(total));
    // Told before the grid, which may fetch the rows below once it shows the last one.
    int movedTo = -1, readWhenMoved = -1;
    // Keeps the position and the number of rows read at the moment of the move, to be compared
    // later even if the grid has fetched more by then.
    QObject::connect(&slow, &QueryDataset::currentRowChanged, [&](int row) {
        movedTo = row;
        readWhenMoved = slow.rowCount();
    });
    DataSource ds("dmlTeste.dsSlow");
    ds.setDataset(&slow);
    auto* grid = add(new dbwidgets::DBGrid);
    grid->setDataSource("dmlTeste.dsSlow");
    slow.open();
    showWindow();
    grid->setFocus();
    testsupport::ProgramHost host({.cursorAfterMs = 0, .countingBoxAfterMs = 0});
    // Lists the first column as the grid's model gives it. The query numbers its rows from 1, so
    // equality with upTo(n) shows that none is missing, repeated or out of order.
    auto codes = [&] {
        QList<int> c;
        for (int row = 0; row < grid->model()->rowCount(); ++row)
            c << grid->model()->index(row, 0).data().toInt();
        return c;
    };
    auto upTo = [](int last) {
        QList<int> c;
        for (int n = 1; n <= last; ++n)
            c << n;
        return c;
    };
    {
        QString cancelText;
        // The key click below does not return until the read stops, so the box must be handled
        // from inside it: the watch calls this when the box appears and presses its button.
        ModalWatch<QProgressDialog> cancelling([&](QProgressDialog* box) {
            auto* cancel = box->findChild<QPushButton*>();
            ASSERT_NE(cancel, nullptr);
            cancelText = cancel->text();
            cancel->click();
        });
        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
        EXPECT_EQ(cancelling.seen(), 1);
        EXPECT_EQ(cancelText, "Cancelar");
    }
    // On the last row read when it stopped, and still on the last row listed
    // once the grid has settled at the bottom of the list.
    testsupport::idleAsBetweenActions();
    EXPECT_EQ(slow.currentRow(), slow.rowCount() - 1);
    EXPECT_EQ(grid->model()->rowCount(), slow.rowCount());
    EXPECT_EQ(grid->currentIndex().row(), slow.rowCount() - 1);
    // When the dataset moved, it moved to the last of the rows read so far: with 500 rows read, to
    // row 499.
    EXPECT_EQ(movedTo, readWhenMoved - 1);
    EXPECT_GT(movedTo, 0);
    // The read stopped early. Were all the rows in, the cancel would have proved nothing and the
    // second End key would have nothing left to read.
    EXPECT_LT(readWhenMoved, total);
    EXPECT_EQ(slow.currentRow(), movedTo);
    EXPECT_EQ(grid->currentIndex().row(), movedTo);
    EXPECT_EQ(codes(), upTo(slow.rowCount()));  // every row read, in order
    EXPECT_TRUE(messages.requests().isEmpty()); // not an error

    // The same key again goes on from the rows already held, and this time nobody cancels.
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(codes(), upTo(total)); // the rest, none twice
    EXPECT_EQ(slow.currentRow(), total - 1);
    EXPECT_TRUE(messages.requests().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A long read whose blocks each wait on the server: one box, the counting
// one, whose "Cancelar" stops the read once the block in flight is in.
TEST_F(WidgetTest, DuringALongReadTheCountingBoxIsTheOneBoxAndItsCancelarStopsTheRead)
{
    QueryDataset slow("qrySlow");
    slow.setConnection(&connection);
    // The sleep is worked out for each row, so 5000 rows at half a millisecond take at least 2.5
    // seconds, and the fetches wait on the server.
    slow.setSelectSql("select n, 'E' || n as nome from generate_series(1, 5000) n "
                      "where pg_sleep(0.0005)::text = ''");
    // The wait box is due after 100 ms, well within the read, so its absence below comes from the
    // counting box taking its place and not from a lack of time.
    testsupport::ProgramHost host(
        {.cursorAfterMs = 0, .countingBoxAfterMs = 0, .waitBoxAfterMs = 100});
    slow.open();
    const int waitBoxes = host->waitBoxesShown();
    const int countingBoxes = host->countingBoxesShown();
    QString afterCancelar;
    {
        ModalWatch<QProgressDialog> cancelling([&](QProgressDialog* box) {
            box->findChild<QPushButton*>()->click();
            // The press asks the read to stop, but the block in flight must come in first. A box
            // still visible in that time must say that it is cancelling.
            if (box->isVisible())
                afterCancelar = box->labelText();
        });
        slow.last();
    }
    EXPECT_EQ(host->waitBoxesShown(), waitBoxes);
    EXPECT_EQ(host->countingBoxesShown(), countingBoxes + 1);
    EXPECT_EQ(afterCancelar, "Cancelando...");
    // Fewer than 5000 rows, the dataset on the last one read, and more still to fetch: a cancelled
    // read can be taken up again.
    EXPECT_LT(slow.rowCount(), 5000);
    EXPECT_EQ(slow.currentRow(), slow.rowCount() - 1);
    EXPECT_TRUE(slow.canFetchMore());
}

// A read started a moment after an open, with the program's wait host: the
// open's read transaction ends once the program is idle, never inside the
// read, whose calls would refuse its commit.
TEST_F(WidgetTest, AReadStartedRightAfterAnOpenLeavesNoSessionIdleInATransaction)
{
    QueryDataset slow("qrySlow");
    slow.setConnection(&connection);
    // Slow on the server row by row, so that the read waits in its fetches.
    slow.setSelectSql("select n, 'E' || n as nome from generate_series(1, 2000) n "
                      "where pg_sleep(0.0003)::text = ''");
    // A minute is far longer than the read of at least 0.6 seconds, so neither box appears and the
    // read runs undisturbed.
    testsupport::ProgramHost host({.countingBoxAfterMs = 60'000, .waitBoxAfterMs = 60'000});
    slow.open();
    // The program waits for the user a moment, its event loop blocked.
    QEventLoop loop;
    // Timers and posted events left by the open get 50 ms to run before the read starts.
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
    slow.last();
    EXPECT_EQ(slow.rowCount(), 2000);
    testsupport::idleAsBetweenActions();
    // Looks at the server's own list of sessions for this database, leaving out the one that asks.
    // A read transaction still open would show there as idle in transaction. It is asked after the
    // idle time, when the commit is due to have been made.
    EXPECT_EQ(psql("select count(*) from pg_stat_activity where datname = current_database() "
                   "and pid <> pg_backend_pid() and state = 'idle in transaction'"),
              "0")
        << psql("select query from pg_stat_activity where state = 'idle in transaction'")
               .toStdString();
}

TEST_F(WidgetTest, ASlowStatementShowsTheWaitCursorUntilTheProgramIsIdleAgain)
{
    // No dataset is opened in this test, so the connection has to be opened here before its handle
    // is used.
    connection.open();
    testsupport::ProgramHost host({.cursorAfterMs = 150, .countingBoxAfterMs = 60'000});
    auto run = [&](const char* sql) { odbc::Statement(connection.handle()).execute(sql); };
    {
        // While this object lives, the calls made count as one operation, with one clock and one
        // cursor.
        const gui::OperationScope handler; // the calls of one handler
        run("select 1");
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "a quick statement leaves the cursor";

        // At 0.4 seconds the call is well past the 150 ms limit. The cursor is still there after
        // it returns, because the operation is not over.
        run("select pg_sleep(0.4)");
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        run("select pg_sleep(0.3)"); // the same operation: one cursor, not two
    }
    // Leaving the scope does not take the cursor away by itself; that happens once events are
    // processed. A second cursor set by the last call would still be on the stack here.
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // An operation counts from its first call: short calls that add up show it too.
    {
        const gui::OperationScope handler;
        // One call of 80 ms stays under the limit of 150 ms. Three make at least 240 ms, so the
        // cursor must appear though no single call was slow.
        run("select pg_sleep(0.08)");
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        run("select pg_sleep(0.08)");
        run("select pg_sleep(0.08)");
        EXPECT_NE(QApplication::overrideCursor(), nullptr);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // A slow failure is reported as any other, with the server's diagnostics.
    try {
        run("do $$ begin perform pg_sleep(0.3); raise exception 'late failure'; end $$");
        ADD_FAILURE() << "no error";
    } catch (const odbc::Error& e) {
        // P0001 is PostgreSQL's code for an error raised by "raise exception". The wait must not
        // replace the server's state or text with its own.
        EXPECT_EQ(e.sqlState(), "P0001");
        EXPECT_TRUE(e.message().contains("late failure")) << e.message().toStdString();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    run("select 1");
}

TEST_F(WidgetTest, ACallThatWaitsLongShowsABoxWhoseCancelarStopsIt)
{
    connection.open();
    odbc::Connection& c = connection.handle();
    // The trigger is deferred, so it runs at the commit and not at the insert. The commit itself
    // then takes 1.5 seconds, which gives the test a slow call that is not a statement.
    psql("create table lenta (n integer);"
         "create function devagar() returns trigger language plpgsql as "
         "'begin perform pg_sleep(1.5); return null; end';"
         "create constraint trigger devagar after insert on lenta deferrable initially deferred "
         "for each row execute function devagar()");
    testsupport::grantToClerks("lenta");
    auto run = [&](const char* sql) { odbc::Statement(c).execute(sql); };
    // "stoppable" says whether the button should be enabled, "press" whether the test clicks it.
    // The statement of 60 seconds ends in time only if the click works; 57014 is PostgreSQL's code
    // for a cancelled query.
    const struct
    {
        const char* name;
        std::function<void()> call;
        bool stoppable;
        bool press;
        const char* sqlState; // of the failure, none when the call succeeds
    } cases[] = {
        {"a statement, cancelled", [&] { run("select pg_sleep(60)"); }, true, true, "57014"},
        {"a statement, waited out", [&] { run("select pg_sleep(1.5)"); }, true, false, nullptr},
        {"a commit, which goes on to the server's answer",
         [&] {
             // Without autocommit the insert returns at once and the wait falls on the commit
             // alone. With it on, the insert would commit itself and be the call that waits.
             c.setAutocommit(false);
             run("insert into lenta values (1)");
             c.commit(); // the deferred trigger makes it wait
             c.setAutocommit(true);
         },
         false, true, nullptr},
    };
    // The box is due after one second, so the waits of 1.5 seconds show it and then end by
    // themselves.
    testsupport::ProgramHost host(
        {.cursorAfterMs = 150, .countingBoxAfterMs = 60'000, .waitBoxAfterMs = 1000});
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const int before = host->waitBoxesShown();
        bool modal = false, cancelEnabled = false, stillThere = true;
        QString title, text, why, cancelName;
        QAccessible::Role role = QAccessible::NoRole;
        // Becomes null when the box is deleted, which is how the test learns that it has gone.
        QPointer<gui::WaitBox> shownBox;
        {
            ModalWatch<gui::WaitBox> watch([&](gui::WaitBox* box) {
                shownBox = box;
                modal = box->windowModality() == Qt::ApplicationModal;
                title = box->windowTitle();
                text = box->findChild<QLabel*>("waitText")->text();
                // The label that explains why a call cannot be stopped is looked for and may be
                // absent; further down its text must be empty exactly when the call can be
                // stopped.
                if (auto* w = box->findChild<QLabel*>("whyText"))
                    why = w->text();
                auto* cancel = box->findChild<QPushButton*>("cancelButton");
                cancelEnabled = cancel->isEnabled();
                role = QAccessible::queryAccessibleInterface(box)->role();
                cancelName = QAccessible::queryAccessibleInterface(cancel)->text(QAccessible::Name);
                // For the commit the button is disabled, so the click has no effect and the commit
                // goes on.
                if (k.press)
                    QTest::mouseClick(cancel, Qt::LeftButton);
            });
            try {
                k.call();
                // Reached when the call succeeds, which is right for the cases that name no state;
                // the handler below makes the opposite check.
                EXPECT_EQ(k.sqlState, nullptr) << "no error";
            } catch (const odbc::Error& e) {
                ASSERT_NE(k.sqlState, nullptr) << e.message().toStdString();
                EXPECT_EQ(e.sqlState(), k.sqlState);
                EXPECT_TRUE(e.message().contains("canceling statement due to user request"))
                    << e.message().toStdString();
            }
            // Read right after the call, while the watch is still alive, so that the box must have
            // gone by the call's own end.
            stillThere = !shownBox.isNull();
        }
        EXPECT_EQ(host->waitBoxesShown(), before + 1);
        EXPECT_FALSE(stillThere); // gone when the call ended
        EXPECT_TRUE(modal);
        EXPECT_EQ(title, gui::Application::title());
        EXPECT_EQ(role, QAccessible::Dialog);
        EXPECT_EQ(text, "Aguardando o banco de dados...");
        EXPECT_EQ(cancelName, "Cancelar");
        EXPECT_EQ(cancelEnabled, k.stoppable);
        EXPECT_EQ(why.isEmpty(), k.stoppable);
        QCoreApplication::processEvents();
        run("select 1"); // the connection goes on
    }
    // The commit's row is stored although "Cancelar" was clicked during the wait.
    EXPECT_EQ(psql("select count(*) from lenta"), "1");
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A screen reader asks and waits for each answer before it asks again; the
// accessibility bus reaches the program as events posted to it. While a call
// waits on the server, each is answered as it comes, not at the wait's next
// look at its call.
TEST_F(WidgetTest, WhileACallWaitsEachQuestionPostedIsAnsweredAsItComes)
{
    testsupport::ProgramHost host(
        {.cursorAfterMs = 0, .countingBoxAfterMs = 60'000, .waitBoxAfterMs = 60'000});
    constexpr int questions = 1000;
    // Raised by the handlers of posted events and read by the waiting call while they run, so it
    // must be atomic.
    std::atomic<int> answered = 0;
    auto ask = std::make_shared<std::function<void()>>();
    *ask = [&answered, ask] {
        // Each answer posts the next question, so there is one waiting at a time. If the wait
        // handled one every 10 ms, a thousand would take 10 seconds, twice the time allowed below.
        if (++answered < questions)
            QMetaObject::invokeMethod(qApp, *ask, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(qApp, *ask, Qt::QueuedConnection);
    // The call waits until every question is answered, or a generous while.
    odbc::Waiter().run([&] {
        // The limit of five seconds makes a slow wait fail the test instead of hanging it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (answered < questions && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return SQL_SUCCESS;
    });
    EXPECT_EQ(answered, questions);
}

TEST_F(WidgetTest, WhileACallWaitsTheWindowsPaintAndNothingElseRuns)
{
    // Counts its paints, so that the test can tell whether a repaint asked for during the call was
    // done before the call returned.
    struct Canvas : QWidget
    {
        int paints = 0;
        void paintEvent(QPaintEvent*) override { ++paints; }
    };
    auto* canvas = add(new Canvas);
    canvas->setMinimumSize(50, 50);
    auto* button = add(new QPushButton("x"));
    QStringList ran;
    // Connected through gui::onSignal, which holds back a handler while a call waits; the direct
    // click() further down tests just that.
    gui::onSignal(button, &QPushButton::clicked, &window, [&] { ran << "click"; });
    QTimer windowTimer(&window); // a timer of the program's windows
    windowTimer.setSingleShot(true);
    QObject::connect(&windowTimer, &QTimer::timeout, [&] { ran << "window timer"; });
    showWindow();
    connection.open();
    testsupport::ProgramHost host(
        {.cursorAfterMs = 100, .countingBoxAfterMs = 60'000, .waitBoxAfterMs = 60'000});
    int paintsAsked = -1, paintsAfter = -1;
    // It has no parent, unlike windowTimer, which belongs to the window. That difference decides
    // which of the two may fire during the call.
    QTimer during; // no window's: it runs while the call waits
    during.setSingleShot(true);
    QObject::connect(&during, &QTimer::timeout, [&] {
        // The count is taken before the repaint is asked for, so a higher one afterwards means
        // that the paint ran during the call. It stays -1 if this timer did not fire.
        paintsAsked = canvas->paints;
        canvas->update();
        QTest::mouseClick(button, Qt::LeftButton); // input waits for the call
        button->click();                           // a handler reached anyway does not run
    });
    // Both timers fall due inside the call of 1.2 seconds, at 400 and 200 ms. A held timer is thus
    // well overdue by the time the call returns.
    during.start(400);
    windowTimer.start(200);
    odbc::Statement(connection.handle()).execute("select pg_sleep(1.2)");
    paintsAfter = canvas->paints; // no event has run since the call returned
    EXPECT_GE(paintsAsked, 0) << "the test's timer did not run during the call";
    EXPECT_GT(paintsAfter, paintsAsked);
    EXPECT_TRUE(ran.isEmpty()) << ran.join(", ").toStdString();
    // Back in the event loop the held timer fires; the input was not for later.
    QTRY_VERIFY(ran.contains("window timer"));
    QCoreApplication::processEvents();
    // The timer's handler ran once the call was over, but neither click did: input made during a
    // call is dropped and not kept for later.
    EXPECT_EQ(ran, QStringList({"window timer"}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Binds two boxes to the open list of states: one to an integer field, the other to a text field
// limited to six characters. The window is shown last, so tests can set the focus at once. The
// first row, 12 and "Acre", is current.
class EditBoxTest : public WidgetTest
{
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        dsEstado->setDataset(&qryEstado);
        code = add(new dbwidgets::DBEdit);
        code->setDataSource("dmlTeste.dsEstado");
        code->setDataField("est_cod");
        name = add(new dbwidgets::DBEdit);
        name->setDataSource("dmlTeste.dsEstado");
        name->setDataField("est_nom");
        name->setMaxLength(6);
        qryEstado.open();
        showWindow();
    }
    dbwidgets::DBEdit* code = nullptr;
    dbwidgets::DBEdit* name = nullptr;
};

TEST_F(EditBoxTest, TypingStartsEditingAndLeavingWritesTheField)
{
    EXPECT_EQ(name->text(), "Acre");
    name->setFocus();
    EXPECT_EQ(qryEstado.state(), State::Browse); // the focus alone does not edit
    QTest::keyClick(name, Qt::Key_End);
    EXPECT_EQ(qryEstado.state(), State::Browse);
    // "Acre" has four characters, so "m" and "M" fill the box to six and "xyz" is refused.
    QTest::keyClicks(name, "mMxyz");
    EXPECT_EQ(qryEstado.state(), State::Edit);
    EXPECT_EQ(name->text(), "AcremM");             // at most 6 characters, case kept
    EXPECT_EQ(qryEstado.field(1)->text(), "Acre"); // not written yet
    // Moving the focus to the other box is what writes the text to the field.
    code->setFocus();
    EXPECT_EQ(qryEstado.field(1)->text(), "AcremM");

    QTest::keyClick(name, Qt::Key_Backspace); // not focused: nothing
    name->setFocus();
    QTest::keyClick(name, Qt::Key_Backspace);
    // Escape takes back what was typed since the last write, "AcremM", not the value first read
    // from the database. The dataset stays in edit.
    QTest::keyClick(name, Qt::Key_Escape); // gives back the field's value
    EXPECT_EQ(name->text(), "AcremM");
    EXPECT_EQ(qryEstado.state(), State::Edit);
    QTest::keyClick(name, Qt::Key_Backspace);
    qryEstado.post(); // the box writes at post
    EXPECT_EQ(psql("select est_nom from \"Estado\" where est_cod = 12"), "Acrem");
}

TEST_F(EditBoxTest, IntegerBoxFiltersKeysAndRefusesPastedText)
{
    qryEstado.append();
    code->setFocus();
    // Digits and signs pass the filter in any place, letters, spaces and separators do not.
    // "12+-3" is therefore possible in the box; whether the text is a number is decided when it is
    // written.
    QTest::keyClicks(code, "1a2 b+-,.3");
    EXPECT_EQ(code->text(), "12+-3");
    code->clear();
    QTest::keyClicks(code, "77");
    name->setFocus();
    EXPECT_EQ(qryEstado.field(0)->value(), odbc::Value(qint32(77)));

    code->setFocus();
    code->selectAll();
    QGuiApplication::clipboard()->setText("8x"); // pasted text is not filtered
    QTest::keyClick(code, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(code->text(), "8x");
    name->setFocus();
    // The first line of the message is compared; the rest is left open.
    EXPECT_EQ(messages.texts().value(0).section('\n', 0, 0), "\"8x\" is not a valid integer.");
    EXPECT_EQ(qryEstado.field(0)->value(), odbc::Value(qint32(77))); // kept
    // The other fields are filled, so that the text in the integer box is what makes the post
    // fail.
    QTest::keyClicks(name, "Nome");
    qryEstado.field(2)->setValue(QString("NM"));
    // A post makes the boxes write first. This one still holds "8x", so the post throws before
    // anything is sent and the insert stays open to be mended.
    EXPECT_THROW(qryEstado.post(), std::exception); // the box still holds it
    EXPECT_EQ(qryEstado.state(), State::Insert);

    code->setFocus();
    code->selectAll();
    QTest::keyClick(code, Qt::Key_Backspace); // an empty integer box is null
    name->setFocus();
    EXPECT_TRUE(qryEstado.field(0)->isNull());
}

TEST_F(EditBoxTest, BackspaceDeleteCutAndPasteStartEditingEvenWhenTheyChangeNothing)
{
    // Runs the first action of the box's context menu whose text starts so.
    auto fromMenu = [](dbwidgets::DBEdit* box, const QString& text) {
        // Opens the menu as the keyboard's menu key would. The call returns with the menu on
        // screen, where it is found as the active popup.
        QContextMenuEvent open(QContextMenuEvent::Keyboard, QPoint(1, 1));
        QApplication::sendEvent(box, &open);
        QWidget* menu = QApplication::activePopupWidget();
        ASSERT_NE(menu, nullptr);
        QAction* found = nullptr;
        // Matched by its beginning because Qt adds the shortcut after the label. The "&" that
        // marks the access key is part of the text, as in "Cu&t".
        for (QAction* a : menu->actions())
            if (!found && a->text().startsWith(text))
                found = a;
        ASSERT_NE(found, nullptr) << text.toStdString();
        EXPECT_TRUE(found->isEnabled()) << text.toStdString();
        found->trigger();
        menu->close();
    };
    auto key = [](dbwidgets::DBEdit* box, Qt::Key k, Qt::KeyboardModifiers m = {}) {
        // Returns the action to be run later and copies its arguments, so that the table can hold
        // it until its case has set up the box.
        return [=] { QTest::keyClick(box, k, m); };
    };
    // Text composed by dead keys or an input method reaches the box as one event.
    auto composed = [](dbwidgets::DBEdit* box, const char* text) {
        return [=] {
            // The whole string arrives in one event, so the filter for integers has to look at
            // each character: in "12" with the cursor at the end, "ã7í" leaves "127".
            QInputMethodEvent e;
            e.setCommitString(QString::fromUtf8(text));
            QCoreApplication::sendEvent(box, &e);
        };
    };
    // A key that removes or pastes starts editing even when the text stays the same, as with
    // Backspace at the start of "Acre". A character the box refuses does not, whether it is the
    // fifth in a box of four or a letter among digits.
    const struct
    {
        const char* what;
        dbwidgets::DBEdit* box;
        int maxLength;      // of the box, for this case
        int cursor;         // where the cursor stands; -1: the whole text selected
        const char* pasted; // what the clipboard holds
        std::function<void()> act;
        State state;      // afterwards
        const char* text; // in the box afterwards
    } cases[] = {
        {"Backspace at the start", name, 6, 0, "", key(name, Qt::Key_Backspace), State::Edit,
         "Acre"},
        {"Delete at the end", name, 6, 4, "", key(name, Qt::Key_Delete), State::Edit, "Acre"},
        {"Ctrl+Backspace at the start", name, 6, 0, "",
         key(name, Qt::Key_Backspace, Qt::ControlModifier), State::Edit, "Acre"},
        {"Delete in an integer box", code, 32767, 2, "", key(code, Qt::Key_Delete), State::Edit,
         "12"},
        {"cut with nothing selected", name, 6, 2, "", key(name, Qt::Key_X, Qt::ControlModifier),
         State::Edit, "Acre"},
        {"paste of nothing", name, 6, 2, "", key(name, Qt::Key_V, Qt::ControlModifier), State::Edit,
         "Acre"},
        {"paste beyond the length limit", name, 4, 4, "xyz",
         key(name, Qt::Key_V, Qt::ControlModifier), State::Edit, "Acre"},
        {"Delete on a selection", name, 6, -1, "", key(name, Qt::Key_Delete), State::Edit, ""},
        {"paste from the menu, beyond the length limit", name, 4, 4, "xyz",
         [&] { fromMenu(name, "&Paste"); }, State::Edit, "Acre"},
        {"cut from the menu", name, 6, -1, "", [&] { fromMenu(name, "Cu&t"); }, State::Edit, ""},
        {"delete from the menu", name, 6, -1, "", [&] { fromMenu(name, "Delete"); }, State::Edit,
         ""},
        {"paste from the menu", name, 6, -1, "Novo", [&] { fromMenu(name, "&Paste"); }, State::Edit,
         "Novo"},
        // Not accepted, so no editing.
        {"a letter beyond the length limit", name, 4, 4, "", key(name, Qt::Key_X), State::Browse,
         "Acre"},
        {"a letter in an integer box", code, 32767, 2, "", key(code, Qt::Key_A), State::Browse,
         "12"},
        {"a composed letter in an integer box", code, 32767, 2, "", composed(code, "á"),
         State::Browse, "12"},
        {"composed letters and a digit in an integer box", code, 32767, 2, "",
         composed(code, "ã7í"), State::Edit, "127"},
        {"a composed letter in a text box", name, 6, 2, "", composed(name, "á"), State::Edit,
         "Acáre"},
        {"an arrow key", name, 6, 2, "", key(name, Qt::Key_Left), State::Browse, "Acre"},
        {"copy", name, 6, -1, "", key(name, Qt::Key_C, Qt::ControlModifier), State::Browse, "Acre"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops what the case before left in edit, then goes back to the first row, so that each
        // case starts from 12 and "Acre" in browse.
        qryEstado.cancel();
        qryEstado.first();
        ASSERT_EQ(qryEstado.state(), State::Browse);
        // Set after the row is shown. The limit of 4 just holds "Acre", which makes the box full
        // for the cases that go beyond it.
        c.box->setMaxLength(c.maxLength);
        QGuiApplication::clipboard()->setText(c.pasted);
        c.box->setFocus();
        if (c.cursor < 0)
            c.box->selectAll();
        else
            c.box->setCursorPosition(c.cursor);
        c.act();
        EXPECT_EQ(qryEstado.state(), c.state);
        EXPECT_EQ(c.box->text(), c.text);
        // Gives back the limit the fixture set, 6 for the name, or Qt's default of 32767 for the
        // code.
        c.box->setMaxLength(c.box == name ? 6 : 32767);
    }
    qryEstado.cancel();
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

TEST_F(EditBoxTest, OnlyMovingTheFocusWithinTheProgramWritesTheField)
{
    // The reason carried by the focus event decides. Moves between controls write the field;
    // losing the focus to another window or to a popup leaves the text in the box, to be gone on
    // with.
    const struct
    {
        Qt::FocusReason reason;
        bool writes;
    } cases[] = {
        {Qt::TabFocusReason, true},
        {Qt::BacktabFocusReason, true},
        {Qt::MouseFocusReason, true},
        {Qt::ShortcutFocusReason, true},
        {Qt::OtherFocusReason, true},
        {Qt::ActiveWindowFocusReason, false}, // another application's window
        {Qt::PopupFocusReason, false},        // the box's own context menu
    };
    for (const auto& [reason, writes] : cases) {
        SCOPED_TRACE(int(reason));
        qryEstado.cancel();
        qryEstado.first();
        messages.clear();
        code->setFocus();
        code->selectAll();
        // Eleven digits pass the key filter but exceed 2147483647, the largest 32-bit integer, so
        // an attempt to write them shows a message. The number of messages then tells whether the
        // box tried.
        QTest::keyClicks(code, "99999999999"); // not a 32-bit integer
        // Sent by hand, since a real change of focus would not let the test choose each reason.
        // The box keeps the focus and can be typed into again.
        QFocusEvent out(QEvent::FocusOut, reason);
        QApplication::sendEvent(code, &out);
        EXPECT_EQ(messages.texts().size(), writes ? 1 : 0);
        code->selectAll();
        QTest::keyClicks(code, "77");
        QApplication::sendEvent(code, &out);
        // Either the 77 just typed or the 12 read from the database. The count of messages stays
        // as it was, because a valid number gives none.
        EXPECT_EQ(qryEstado.field(0)->value(), odbc::Value(qint32(writes ? 77 : 12)));
        EXPECT_EQ(messages.texts().size(), writes ? 1 : 0);
    }
    qryEstado.cancel();
}

// Adds the awkward rows a lookup meets: two states named "Acre", with codes 12 and 99, a customer
// without a state, and one whose code 50 no state has. The box takes its field from the customers'
// source and its names from the states' source.
class LookupBoxTest : public WidgetTest
{
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        psql("insert into \"Estado\" values (99, 'Acre', 'XX'); "
             "insert into \"Cliente\" (cli_cod, cli_nom, est_cod) values (1, 'Ana', 35), (2, "
             "'Bia', null)");
        // The foreign key would refuse a customer with state 50, so it is dropped first.
        psql("alter table \"Cliente\" drop constraint \"Cliente_est_cod_fkey\"; "
             "insert into \"Cliente\" (cli_cod, cli_nom, est_cod) values (3, 'Caio', 50)");
        dsEstado->setDataset(&qryEstado);
        dsCliente->setDataset(&qryCliente);
        box = add(new dbwidgets::DBLookupComboBox);
        box->setDataSource("dmlTeste.dsCliente");
        box->setDataField("est_cod");
        box->setListSource("dmlTeste.dsEstado");
        box->setKeyField("est_cod");
        box->setListField("est_nom");
        other = add(new QPushButton("x"));
        qryEstado.open();
        qryCliente.open();
        showWindow();
    }
    QStringList items() const
    {
        QStringList names;
        for (int i = 0; i < box->count(); ++i)
            names << box->itemText(i);
        return names;
    }
    dbwidgets::DBLookupComboBox* box = nullptr;
    QPushButton* other = nullptr;
};

TEST_F(LookupBoxTest, ListsEveryNameAndShowsTheOneForTheKey)
{
    // Names come in the order of the states' rows, and the second "Acre" is kept, since it stands
    // for another key.
    EXPECT_EQ(items(), QStringList({"Acre", "Alagoas", QString::fromUtf8("São Paulo"), "Acre"}));
    EXPECT_EQ(box->currentText(), QString::fromUtf8("São Paulo"));
    qryCliente.next(); // no state
    EXPECT_EQ(box->currentText(), "");
    qryCliente.next(); // a code no state has
    EXPECT_EQ(box->currentText(), "");

    // Every row of the states is listed, one being appended too, and a state
    // posted in the state register is listed at once.
    qryEstado.append();
    EXPECT_EQ(items(),
              QStringList({"Acre", "Alagoas", QString::fromUtf8("São Paulo"), "Acre", ""}));
    // 50 is the code of the customer now current, so once this state is posted the box has a name
    // to show for it.
    qryEstado.field(0)->setValue(qint32(50));
    qryEstado.field(1)->setValue(QString("Mato Grosso do Sul"));
    qryEstado.field(2)->setValue(QString("MS"));
    EXPECT_EQ(box->count(), 5);
    // The list follows the values as they are set, before the post; the count stays at five
    // because the new row was listed already.
    EXPECT_EQ(box->itemText(4), "Mato Grosso do Sul");
    qryEstado.post();
    EXPECT_EQ(box->count(), 5);
    EXPECT_EQ(box->currentText(), "Mato Grosso do Sul");
    qryEstado.remove();
    EXPECT_EQ(box->count(), 4);
}

// The list source bound to another dataset: the box lists that one's names
// at once, and no longer follows the first.
TEST_F(LookupBoxTest, AListSourceBoundAgainListsTheOtherDataset)
{
    // The same table without state 12, so its list has three names and cannot be mistaken for the
    // first.
    QueryDataset some("some");
    some.setConnection(&connection);
    some.setSelectSql(R"(select * from "Estado" where est_cod <> 12)");
    some.open();
    dsEstado->setDataset(&some);
    EXPECT_EQ(items(), QStringList({"Alagoas", QString::fromUtf8("São Paulo"), "Acre"}));
    EXPECT_EQ(box->currentText(), QString::fromUtf8("São Paulo"));
    // The box must no longer hear the dataset it was bound to before: a row appended there would
    // make four names.
    qryEstado.append();
    EXPECT_EQ(box->count(), 3);
    qryEstado.cancel();

    dsEstado->setDataset(&qryEstado);
    EXPECT_EQ(items(), QStringList({"Acre", "Alagoas", QString::fromUtf8("São Paulo"), "Acre"}));
    // The same check the other way round: closing the dataset left behind must not empty the list.
    some.close();
    EXPECT_EQ(box->count(), 4);
}

TEST_F(LookupBoxTest, MousePickStoresTheKeyAsTheListCloses)
{
    // Goes to the customer whose state is null, so that the key found afterwards can have come
    // from the pick alone.
    qryCliente.next();
    box->showPopup();
    QAbstractItemView* view = box->view();
    ASSERT_TRUE(view->isVisible());
    const QRect item = view->visualRect(view->model()->index(1, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    // Checked with the focus still in the box: a pick is stored as the list closes, without
    // waiting for the box to be left.
    EXPECT_EQ(qryCliente.state(), State::Edit);
    EXPECT_EQ(qryCliente.findField("est_cod")->value(), odbc::Value(qint32(27)));
    EXPECT_EQ(box->currentText(), "Alagoas");
    qryCliente.post();
    EXPECT_EQ(psql("select est_cod from \"Cliente\" where cli_cod = 2"), "27");
}

TEST_F(LookupBoxTest, APickedEntryIsStoredAmongRepeatedNamesATypedNameIsTheFirst)
{
    QAbstractItemView* view = box->view();
    auto down = [this] { QTest::keyClick(box, Qt::Key_Down); };
    auto typeOver = [this](const char* text) {
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), text);
    };
    // From "São Paulo" at index 2, one step down is the "Acre" at index 3, with code 99. Typing
    // "acre" finds the first one, at index 0, with code 12. Text typed after a pick counts as
    // typed, so the last case stores 12 too.
    const struct
    {
        const char* what;
        std::function<void()> act; // from "São Paulo", the item before the second "Acre"
        bool leave;                // the box is left before the post, or written by it
        const char* stored;
    } cases[] = {
        {"arrow key in the closed box", down, true, "99"},
        {"arrow key in the closed box, then post", down, false, "99"},
        {"arrow key and Enter in the list",
         [&] {
             box->showPopup();
             QTest::keyClick(view, Qt::Key_Down);
             QTest::keyClick(view, Qt::Key_Return);
         },
         true, "99"},
        {"mouse",
         [&] {
             box->showPopup();
             const QRect item = view->visualRect(view->model()->index(3, 0));
             QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
         },
         false, "99"},
        {"typed", [&] { typeOver("acre"); }, true, "12"},
        {"typed, then post", [&] { typeOver("acre"); }, false, "12"},
        {"picked, then typed over",
         [&] {
             down();
             typeOver("ACRE");
         },
         true, "12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the customer back on state 35 behind the dataset's back; the close and open that
        // follow read the new value.
        psql("update \"Cliente\" set est_cod = 35 where cli_cod = 1");
        qryCliente.close();
        qryCliente.open();
        // The query's order may change after an update, so customer 1 is looked for by its code
        // among the three rows.
        for (int row = 0; row < 3 && qryCliente.field(0)->text() != "1"; ++row)
            qryCliente.next();
        box->setFocus();
        ASSERT_EQ(box->currentText(), QString::fromUtf8("São Paulo"));
        c.act();
        EXPECT_EQ(qryCliente.state(), State::Edit);
        // A case left by Tab writes the key before the post; in the others the post itself must
        // make the box write.
        if (c.leave)
            other->setFocus(Qt::TabFocusReason);
        qryCliente.post();
        EXPECT_EQ(psql("select est_cod from \"Cliente\" where cli_cod = 1"), QString(c.stored));
        EXPECT_EQ(box->currentText(), "Acre");
        // The text is "Acre" for both codes, so the index is what shows which of the two entries
        // the box stands on.
        EXPECT_EQ(box->currentIndex(), c.stored == QString("99") ? 3 : 0);
    }
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

TEST_F(LookupBoxTest, TypedNameIsMatchedIgnoringAsciiCaseWhenLeaving)
{
    box->setFocus();
    box->lineEdit()->selectAll();
    // The case differs from the stored name; once matched, the box shows the name as it is in the
    // list.
    QTest::keyClicks(box->lineEdit(), "alAGOAS");
    EXPECT_EQ(qryCliente.state(), State::Edit);
    other->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(qryCliente.findField("est_cod")->value(), odbc::Value(qint32(27)));
    EXPECT_EQ(box->currentText(), "Alagoas");

    box->setFocus();
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), "Nowhere");
    other->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(box->currentText(), ""); // no match: emptied, the key stays
    EXPECT_EQ(qryCliente.findField("est_cod")->value(), odbc::Value(qint32(27)));

    box->setFocus();
    // The box was emptied above, so there is nothing to select before typing. The text does not
    // match "São Paulo", and the key stays at 27 through the post.
    QTest::keyClicks(box->lineEdit(), QString::fromUtf8("SÃO PAULO"));
    qryCliente.post(); // only ASCII letters fold: "Ã" is not "ã"
    EXPECT_EQ(psql("select est_cod from \"Cliente\" where cli_cod = 1"), "27");
}

// Follows a change the server refuses: it stays pending in the dataset and marked with "!" until a
// later save sends it or it is dropped. The mark also has a tooltip and a text for screen readers,
// which rows without a pending change lack.
TEST_F(WidgetTest, GridMarksRowsWhoseChangeIsNotSaved)
{
    // The server refuses every update while "trava" holds a row.
    psql(
        "create table trava (motivo text); "
        "create function recusa() returns trigger language plpgsql as $$ begin "
        "if exists (select 1 from trava) then raise exception 'recusado'; end if; "
        "return new; end $$; "
        "create trigger recusa before update on \"Estado\" for each row execute function recusa()");
    testsupport::grantToClerks("trava"); // read by the trigger, as the clerk
    dsEstado->setDataset(&qryEstado);
    auto* grid = add(new dbwidgets::DBGrid);
    grid->setDataSource("dmlTeste.dsEstado");
    qryEstado.open();
    QAbstractItemModel* m = grid->model();
    const QString current = QString(QChar(0x25B6));
    const QString notSaved = dbwidgets::DatasetModel::pendingText();
    auto tip = [m](int row, int role) { return m->headerData(row, Qt::Vertical, role); };

    psql("insert into trava values ('teste')");
    qryEstado.next();
    qryEstado.edit();
    qryEstado.field(1)->setValue(QString("Alagoas do Norte"));
    EXPECT_TRUE(testsupport::messageOf([&] { qryEstado.post(); }).contains("recusado"));
    EXPECT_EQ(header(m, 1, Qt::Vertical), current + "!");
    // The "!" belongs to the row and not to the position: it stays when another row becomes
    // current, and the triangle moves away.
    qryEstado.first();
    EXPECT_EQ(header(m, 0, Qt::Vertical), current);
    EXPECT_EQ(header(m, 1, Qt::Vertical), "!");
    for (int role : {int(Qt::ToolTipRole), int(Qt::AccessibleTextRole)}) {
        EXPECT_EQ(tip(1, role).toString(), notSaved);
        EXPECT_FALSE(tip(0, role).isValid());
    }

    // Mended, the next save sends it too; once committed the row is plain again.
    psql("delete from trava");
    // Installed just before the save, so that the signals it holds come from this edit and post.
    QSignalSpy repainted(m, &QAbstractItemModel::headerDataChanged);
    qryEstado.edit();
    qryEstado.field(2)->setValue(QString("AX"));
    // The row posted is row 0, but the pending change of row 1 goes with it, and both marks are
    // cleared by the same commit.
    qryEstado.post();
    EXPECT_EQ(header(m, 0, Qt::Vertical), current);
    EXPECT_EQ(header(m, 1, Qt::Vertical), "");
    EXPECT_FALSE(tip(1, Qt::ToolTipRole).isValid());
    bool toldOfRow1 = false;
    // The signal's second and third arguments are the first and last row it covers; row 1 counts
    // as told when it lies between them.
    for (const QList<QVariant>& signal : repainted)
        toldOfRow1 = toldOfRow1 || (signal.at(1).toInt() <= 1 && signal.at(2).toInt() >= 1);
    EXPECT_TRUE(toldOfRow1) << "the grid was not told to repaint the saved row's mark";
    // Both changes are in the table: "AX" from this post and "Alagoas do Norte" from the one
    // refused before.
    EXPECT_EQ(psql("select string_agg(est_nom || est_sgl, ',' order by est_cod) from \"Estado\""),
              QString::fromUtf8("AcreAX,Alagoas do NorteAL,São PauloSP"));

    // A change dropped is plain again too.
    psql("insert into trava values ('teste')");
    qryEstado.last();
    qryEstado.edit();
    qryEstado.field(1)->setValue(QString("Capital"));
    EXPECT_FALSE(testsupport::messageOf([&] { qryEstado.post(); }).isEmpty());
    EXPECT_EQ(header(m, 2, Qt::Vertical), current + "!");
    // Dropping the change takes away the "!" without a save, though the server would still refuse
    // one.
    qryEstado.cancelUpdates();
    EXPECT_EQ(header(m, 2, Qt::Vertical), current);
}

} // namespace
