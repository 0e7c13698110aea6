#include "dbwidgets/dblookupcombobox.h"

#include "dataset/field.h"
#include "dataset/querydataset.h"
#include "dbwidgets/datalink.h"
#include "dbwidgets/fieldeditor.h"
#include "gui/guard.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>

namespace dbwidgets {

using dataset::QueryDataset;

namespace {
// Only ASCII letters are folded: "são paulo" matches "São Paulo", "SÃO PAULO" does not.
QString foldAscii(const QString& s)
{
    QString folded = s;
    for (QChar& c : folded)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return folded;
}
} // namespace

DBLookupComboBox::DBLookupComboBox(QWidget* parent)
    : QComboBox(parent), m_link(new DataLink(this)), m_listLink(new DataLink(this))
{
    setEditable(true);
    setInsertPolicy(NoInsert);
    setCompleter(nullptr);
    setMaxVisibleItems(10);
    FieldEditor::Control control;
    control.show = [this](const dataset::Field* f) { showValue(f); };
    control.write = [this](dataset::Field& f) { writeValue(f); };
    // As editing starts the stored name is selected again, and what was typed
    // or picked is put back in the box.
    control.keep = [this] {
        return [this, typed = currentText(), picked = m_picked] {
            showValue(m_link->field());
            m_showing = true;
            if (picked >= 0 && picked < count())
                setCurrentIndex(picked);
            setEditText(typed);
            m_showing = false;
            m_picked = picked;
        };
    };
    m_editor = new FieldEditor(m_link, std::move(control));
    connect(m_listLink, &DataLink::attached, this, &DBLookupComboBox::watchList);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] {
        if (m_showing)
            return;
        m_picked = -1; // typed: matched by name
        m_editor->userChanged();
    });
    connect(this, &QComboBox::activated, this, &DBLookupComboBox::picked);
    view()->viewport()->installEventFilter(this);
}

QString DBLookupComboBox::dataSource() const
{
    return m_link->dataSourceName();
}
void DBLookupComboBox::setDataSource(const QString& name)
{
    m_link->setDataSourceName(name);
}
QString DBLookupComboBox::dataField() const
{
    return m_link->fieldName();
}
void DBLookupComboBox::setDataField(const QString& name)
{
    m_link->setFieldName(name);
}
QString DBLookupComboBox::listSource() const
{
    return m_listLink->dataSourceName();
}
void DBLookupComboBox::setListSource(const QString& name)
{
    m_listLink->setDataSourceName(name);
}

void DBLookupComboBox::setKeyField(const QString& name)
{
    m_keyField = name;
    listChanged();
}

void DBLookupComboBox::setListField(const QString& name)
{
    m_listField = name;
    listChanged();
}

void DBLookupComboBox::watchList()
{
    // Every change to the list dataset (open, post, cancel, delete, re-read,
    // rows fetched, a value typed into a row being edited or appended) marks
    // the names for a rebuild.
    for (const auto& c : m_listConnections)
        disconnect(c);
    m_listConnections.clear();
    if (QueryDataset* list = m_listLink->dataset()) {
        auto dirty = [this] { listChanged(); };
        m_listConnections << connect(list, &QueryDataset::rowsInserted, this, dirty)
                          << connect(list, &QueryDataset::rowsRemoved, this, dirty)
                          << connect(list, &QueryDataset::rowChanged, this, dirty)
                          << connect(list, &QueryDataset::fieldChanged, this, dirty)
                          << connect(list, &QueryDataset::reset, this, dirty)
                          << connect(list, &QueryDataset::stateChanged, this, dirty);
    }
    listChanged();
}

void DBLookupComboBox::listChanged()
{
    if (m_rebuilding)
        return;
    m_listDirty = true;
    m_editor->showField();
}

void DBLookupComboBox::rebuild()
{
    if (!m_listDirty || m_rebuilding)
        return;
    m_rebuilding = true;
    m_listDirty = false;
    m_picked = -1;
    m_keys.clear();
    m_itemOfKey.clear();
    QStringList names;
    QueryDataset* list = m_listLink->dataset();
    if (list && list->isActive()) {
        const dataset::Field* key = list->findField(m_keyField);
        const dataset::Field* name = list->findField(m_listField);
        if (key && name) {
            gui::guard([list] { list->fetchAll(); });
            const int rows = list->rowCount();
            names.reserve(rows);
            m_keys.reserve(rows);
            for (int r = 0; r < rows; ++r) {
                const odbc::Value k = list->value(r, key->index());
                const odbc::Value n = list->value(r, name->index());
                const auto* text = std::get_if<QString>(&n);
                names << (text ? *text : QString());
                if (const auto* i = std::get_if<qint32>(&k); i && !m_itemOfKey.contains(*i))
                    m_itemOfKey.insert(*i, int(m_keys.size()));
                m_keys << k;
            }
        }
    }
    m_showing = true;
    clear();
    addItems(names);
    m_showing = false;
    m_rebuilding = false;
    m_popupWidthDirty = true;
}

void DBLookupComboBox::showPopup()
{
    // Measured as the list opens, and once for each rebuild: the names are
    // rebuilt at every change of the list dataset, and measuring them all
    // costs more than listing them.
    if (m_popupWidthDirty) {
        m_popupWidthDirty = false;
        const QFontMetrics metrics = view()->fontMetrics();
        int longest = -1;
        for (int i = 0, widest = -1; i < count(); ++i) {
            const int width = metrics.horizontalAdvance(itemText(i));
            if (width > widest) {
                widest = width;
                longest = i;
            }
        }
        int width = 0;
        if (longest >= 0) {
            // The longest as the list draws it, with the list's frame and the
            // scroll bar it shows beside more names than it has room for.
            width = view()->sizeHintForIndex(model()->index(longest, modelColumn())).width() +
                    2 * view()->frameWidth();
            if (count() > maxVisibleItems())
                width += view()->verticalScrollBar()->sizeHint().width();
        }
        view()->setMinimumWidth(width);
    }
    QComboBox::showPopup();
}

void DBLookupComboBox::showValue(const dataset::Field* f)
{
    // The names are read when the box is seen: a hidden dialog does not make
    // the program read every state at start-up.
    if (m_rebuilding || !isVisible())
        return;
    rebuild();
    m_picked = -1;
    int item = -1;
    if (f) {
        const odbc::Value v = f->value();
        if (const auto* i = std::get_if<qint32>(&v))
            item = m_itemOfKey.value(*i, -1);
        else if (!odbc::isNull(v))
            item = int(m_keys.indexOf(v));
    }
    m_showing = true;
    setCurrentIndex(item);
    if (item < 0)
        setEditText(QString());
    m_showing = false;
}

bool DBLookupComboBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view()->viewport() && event->type() == QEvent::MouseButtonRelease)
        m_mousePick = true;
    return QComboBox::eventFilter(watched, event);
}

void DBLookupComboBox::picked(int index)
{
    if (m_showing)
        return;
    const bool mouse = m_mousePick;
    m_mousePick = false;
    m_picked = index;
    if (!m_editor->userChanged())
        return;
    if (mouse && index >= 0 && index < m_keys.size()) {
        // A mouse pick is stored as the list closes: the key of the item picked,
        // as names may repeat.
        gui::guard([this, key = m_keys[index]] {
            m_editor->writeField([&key](dataset::Field& f) { f.setValue(key); });
        });
    }
}

void DBLookupComboBox::writeField()
{
    m_editor->writeField();
}

void DBLookupComboBox::writeValue(dataset::Field& f)
{
    rebuild();
    // The entry picked is the one stored, as names may repeat; a typed name
    // is the first that matches.
    int item =
        m_picked >= 0 && m_picked < count() && itemText(m_picked) == currentText() ? m_picked : -1;
    const QString wanted = foldAscii(currentText());
    for (int i = 0; item < 0 && i < count(); ++i)
        if (foldAscii(itemText(i)) == wanted)
            item = i;
    if (item >= 0) {
        f.setValue(m_keys[item]);
        showValue(&f);
        return;
    }
    // No such name: the box is emptied and the stored key stays.
    m_showing = true;
    setCurrentIndex(-1);
    setEditText(QString());
    m_showing = false;
}

void DBLookupComboBox::focusOutEvent(QFocusEvent* event)
{
    QComboBox::focusOutEvent(event);
    m_editor->focusLost(event->reason()); // which ignores the drop-down taking it
}

void DBLookupComboBox::showEvent(QShowEvent* event)
{
    QComboBox::showEvent(event);
    m_editor->showField();
}

void DBLookupComboBox::hideEvent(QHideEvent* event)
{
    QComboBox::hideEvent(event);
    m_editor->hidden();
}

} // namespace dbwidgets
