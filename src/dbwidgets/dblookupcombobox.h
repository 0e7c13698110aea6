#pragma once

// The bound lookup box: stores a key in a field of its data source's row and
// shows, instead of the key, the name that a second dataset (the list source)
// gives for it. The drop-down lists every name of the list dataset in its row
// order, duplicates kept. A name picked with the mouse is stored as the list
// closes, one picked with the keyboard when the box loses the focus or the row
// is posted; typed text is then matched against the names, ignoring the case
// of ASCII letters, the first match taken.

#include "odbc/value.h"

#include <QComboBox>
#include <QHash>

namespace dataset {
class Field;
}

namespace dbwidgets {

class DataLink;
class FieldEditor;

class DBLookupComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(QString dataSource READ dataSource WRITE setDataSource)
    Q_PROPERTY(QString dataField READ dataField WRITE setDataField)
    Q_PROPERTY(QString listSource READ listSource WRITE setListSource)
    Q_PROPERTY(QString keyField READ keyField WRITE setKeyField)
    Q_PROPERTY(QString listField READ listField WRITE setListField)
public:
    explicit DBLookupComboBox(QWidget* parent = nullptr);

    QString dataSource() const;
    void setDataSource(const QString& name);
    QString dataField() const;
    void setDataField(const QString& name);
    QString listSource() const;
    void setListSource(const QString& name);
    QString keyField() const { return m_keyField; }
    void setKeyField(const QString& name);
    QString listField() const { return m_listField; }
    void setListField(const QString& name);
    DataLink* link() const { return m_link; }
    DataLink* listLink() const { return m_listLink; }

    // Stores the key of the name in the box, if the user changed it.
    void writeField();
    // The list opens as wide as its longest name; the box keeps its size.
    void showPopup() override;

protected:
    void focusOutEvent(QFocusEvent* event) override;
    // A window closed without a button keeps what was typed in the row.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchList();
    void listChanged();
    void rebuild();
    void showValue(const dataset::Field* field);
    void writeValue(dataset::Field& field);
    void picked(int index);

    DataLink* m_link;
    DataLink* m_listLink;
    FieldEditor* m_editor;
    QString m_keyField, m_listField;
    QList<odbc::Value> m_keys;      // per item
    QHash<qint64, int> m_itemOfKey; // integer keys: first item
    QList<QMetaObject::Connection> m_listConnections;
    bool m_listDirty = true;
    bool m_popupWidthDirty = true; // the names changed since the list was measured
    bool m_rebuilding = false;
    bool m_showing = false;
    bool m_mousePick = false;
    int m_picked = -1; // the item picked since the field was last shown; -1 when typed
};

} // namespace dbwidgets
