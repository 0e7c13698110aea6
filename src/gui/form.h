#pragma once

// The base of the program's windows and dialogs: create, show and close
// events run under the guard, the close action decides what closing does, and
// showModal() runs a nested loop with every other window disabled.

#include <QWidget>

class QEventLoop;

namespace gui {

enum class CloseAction
{
    None,
    Hide,
    Free
};

class Form : public QWidget
{
    Q_OBJECT
public:
    explicit Form(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window);

    // Shows the form application-modal and returns once it is hidden.
    void showModal();
    bool isModalShowing() const { return m_modalLoop != nullptr; }

    // Clears `reference` when this form is destroyed, if it still points here.
    template <typename T> void clearOnDestroy(T*& reference)
    {
        connect(this, &QObject::destroyed, [&reference, this] {
            if (reference == static_cast<QObject*>(this))
                reference = nullptr;
        });
    }

protected:
    // Derived constructors call created() once their controls exist.
    void created();
    // In a data-entry dialog Enter in an edit box (a combo box's too, its
    // list closed) moves the focus on, as Tab does; on a button it still
    // presses nothing. Call once the controls exist.
    void letEnterMoveOn();
    virtual void FormCreate() {}
    virtual void FormShow() {}
    virtual void FormClose(CloseAction& /*action*/) {}

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QEventLoop* m_modalLoop = nullptr;
};

} // namespace gui
