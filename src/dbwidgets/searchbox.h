#pragma once

// The search box of a list window. What is typed runs as a search after a
// short pause in typing, so that a word typed is one search, not one a key;
// Enter runs it at once; Escape empties the box and lists every row again, as
// emptying it does. Ctrl+F anywhere in the window puts the focus in the box.
// Beside it, a label says how many rows the search found.

#include <QObject>
#include <QPointer>
#include <functional>

class QLabel;
class QLineEdit;
class QTimer;
class QWidget;

namespace dataset {
class QueryDataset;
} // namespace dataset

namespace dbwidgets {

class SearchBox : public QObject
{
    Q_OBJECT
public:
    static constexpr int pauseMs = 250;

    // `search` runs under the guard with the text to find (empty: every row);
    // `rows` gives the dataset the list shows (which may not exist yet when
    // the window is made), `filtered` whether it shows a search's rows.
    SearchBox(QLineEdit* edit, QLabel* found, QWidget* window,
              std::function<dataset::QueryDataset*()> rows,
              std::function<void(const QString&)> search, std::function<bool()> filtered);

    // "3 registros encontrados", or "100 ou mais registros encontrados" while
    // more rows may come; empty when no search is shown.
    static QString foundText(int rows, bool more);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void run();
    void supersedeWaitingSearch();
    void showFound();

    QLineEdit* m_edit;
    QLabel* m_found;
    std::function<dataset::QueryDataset*()> m_rows;
    QPointer<dataset::QueryDataset> m_watched;
    std::function<void(const QString&)> m_search;
    std::function<bool()> m_filtered;
    // A widget's timer: held back, as the widgets' are, while a call waits.
    QTimer* m_pause;
    bool m_running = false; // a search of this box is under way
};

} // namespace dbwidgets
