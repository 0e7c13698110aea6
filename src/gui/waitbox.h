#pragma once

// The box shown over the windows once a database call has waited on the
// server for a while: "Aguardando o banco de dados..." and "Cancelar", which
// asks for the call to be stopped (Escape and the close box too). A call that
// cannot be stopped shows why, with "Cancelar" disabled, and may later offer
// "Desconectar". Whoever shows it takes it away when the call ends.

#include "core/waiting.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace gui {

class WaitBox : public QDialog
{
    Q_OBJECT
public:
    // Its buttons stop `call`, which outlives the box.
    WaitBox(QWidget* parent, core::WaitingCall& call);

    // For a commit that has waited long: the button "Desconectar", which
    // gives the connection up instead.
    void offerDisconnect();

    static QString waitingText();
    static QString cancellingText();
    // For a commit or rollback (Stopping::Disconnect).
    static QString notStoppableText();
    static QString disconnectText();
    // For a wait that settles nothing (Stopping::GiveUp).
    static QString notCancellableText();
    static QString giveUpText();

public slots:
    void reject() override;

private:
    QLabel* m_text;
    QPushButton* m_cancel;
    QPushButton* m_disconnect = nullptr;
    core::WaitingCall& m_call;
    bool m_stoppable;
};

} // namespace gui
