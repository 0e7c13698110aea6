#include "dbwidgets/searchbox.h"

#include "dataset/querydataset.h"
#include "gui/guard.h"
#include "gui/operation.h"
#include "odbc/error.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QShortcut>
#include <QTimer>

namespace dbwidgets {

SearchBox::SearchBox(QLineEdit* edit, QLabel* found, QWidget* window,
                     std::function<dataset::QueryDataset*()> rows,
                     std::function<void(const QString&)> search, std::function<bool()> filtered)
    : QObject(edit), m_edit(edit), m_found(found), m_rows(rows), m_search(std::move(search)),
      m_filtered(std::move(filtered)), m_pause(new QTimer(edit))
{
    m_pause->setSingleShot(true);
    m_pause->setInterval(pauseMs);
    connect(m_pause, &QTimer::timeout, this, [this] { gui::guard([this] { run(); }); });
    connect(m_edit, &QLineEdit::textEdited, this, [this] {
        m_pause->start();
        supersedeWaitingSearch();
    });
    connect(m_edit, &QLineEdit::returnPressed, this, [this] { gui::guard([this] { run(); }); });
    m_edit->installEventFilter(this);
    auto* find = new QShortcut(QKeySequence::Find, window);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, m_edit, [this] {
        m_edit->setFocus(Qt::ShortcutFocusReason);
        m_edit->selectAll();
    });
}

QString SearchBox::foundText(int rows, bool more)
{
    if (more)
        return QStringLiteral("%1 ou mais registros encontrados").arg(rows);
    return rows == 1 ? QStringLiteral("1 registro encontrado")
                     : QStringLiteral("%1 registros encontrados").arg(rows);
}

bool SearchBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !m_edit->text().isEmpty()) {
        m_edit->clear();
        if (gui::operations().holdingEvents()) {
            // The full list follows the search waiting, which it makes stale.
            m_pause->start();
            supersedeWaitingSearch();
        } else {
            gui::guard([this] { run(); });
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void SearchBox::supersedeWaitingSearch()
{
    // Typed while a search waits on the server: what it looks for is stale,
    // and the pause in typing runs the new one.
    gui::Operation* operation = gui::operations().current();
    if (m_running && operation && gui::operations().holdingEvents())
        operation->supersede();
}

void SearchBox::run()
{
    m_pause->stop();
    // The count follows the rows as they are read, added and removed.
    dataset::QueryDataset* rows = m_rows();
    if (rows && rows != m_watched) {
        if (m_watched)
            disconnect(m_watched, nullptr, this, nullptr);
        m_watched = rows;
        for (auto signal : {&dataset::QueryDataset::reset, &dataset::QueryDataset::stateChanged})
            connect(rows, signal, this, &SearchBox::showFound);
        for (auto signal :
             {&dataset::QueryDataset::rowsInserted, &dataset::QueryDataset::rowsRemoved})
            connect(rows, signal, this, &SearchBox::showFound);
    }
    // The box keeps taking keys while the search waits on the server; run()
    // runs under the guard, in an operation of its own.
    gui::operations().current()->letTypeInto(m_edit);
    const QScopedValueRollback running(m_running, true);
    try {
        m_search(m_edit->text());
    } catch (const odbc::Error& e) {
        // Stopped as stale: nothing to tell. A cancel that came as the
        // search's statement ended is the driver's own "canceled".
        const gui::Operation* operation = gui::operations().current();
        const bool stopped =
            e.sqlState() == QLatin1String("57014") || e.sqlState() == QLatin1String("HY008");
        if (!stopped || !operation || !operation->superseded())
            throw;
    }
    showFound();
}

void SearchBox::showFound()
{
    const bool shown = m_watched && m_watched->isActive() && m_filtered();
    m_found->setText(shown ? foundText(m_watched->rowCount(), m_watched->canFetchMore())
                           : QString());
}

} // namespace dbwidgets
