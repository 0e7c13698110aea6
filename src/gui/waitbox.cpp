/*
 * Builds the dialog shown while a database call waits, and turns its buttons into requests to stop
 * that call. What the call's stopping() says when the box is built decides whether "Cancelar"
 * works or a reason is shown; Operation::callWaits() may later have offerDisconnect() add the
 * second button. Both buttons end in the call's stop() and leave the box up, since Operation
 * deletes it once the call has ended.
 */
#include "gui/waitbox.h"

#include "gui/application.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace gui {

QString WaitBox::waitingText()
{
    return QString::fromUtf8("Aguardando o banco de dados...");
}

QString WaitBox::cancellingText()
{
    return QString::fromUtf8("Cancelando...");
}

QString WaitBox::notStoppableText()
{
    return QString::fromUtf8("A confirmação já foi enviada e não pode ser interrompida.");
}

QString WaitBox::disconnectText()
{
    return QString::fromUtf8("O banco de dados não responde. \"Desconectar\" abandona a conexão: "
                             "a alteração fica pendente, e o próximo salvamento confere o que o "
                             "banco de dados guardou.");
}

QString WaitBox::notCancellableText()
{
    return QString::fromUtf8("Esta espera não pode ser cancelada.");
}

QString WaitBox::giveUpText()
{
    return QString::fromUtf8("O banco de dados não responde. \"Desconectar\" abandona a conexão; "
                             "nada do que foi salvo se perde.");
}

// m_stoppable keeps the answer from construction, while stopping() may change as the call goes on,
// so reject() checks both.
WaitBox::WaitBox(QWidget* parent, core::WaitingCall& call)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_call(call), m_stoppable(call.stopping() == core::Stopping::Cancel ||
                                call.stopping() == core::Stopping::Abandon)
{
    const bool stoppable = m_stoppable;
    setObjectName(QStringLiteral("waitBox"));
    setWindowTitle(Application::title());
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    // The dialog follows its layout's size, so it grows by itself when offerDisconnect() adds a
    // text and a button.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_text = new QLabel(waitingText(), this);
    m_text->setObjectName(QStringLiteral("waitText"));
    layout->addWidget(m_text);
    if (!stoppable) {
        auto* why = new QLabel(call.stopping() == core::Stopping::GiveUp ? notCancellableText()
                                                                         : notStoppableText(),
                               this);
        why->setObjectName(QStringLiteral("whyText"));
        layout->addWidget(why);
    }
    // offerDisconnect() counts on this shape: the button row last in the layout, the stretch at 0
    // in it and "Cancelar" at 1.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = new QPushButton(QString::fromUtf8("Cancelar"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setEnabled(stoppable);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    setAccessibleDescription(m_text->text());
    connect(m_cancel, &QPushButton::clicked, this, &WaitBox::reject);
}

void WaitBox::offerDisconnect()
{
    // Operation::callWaits() calls this again on every turn past the limit; the button's existence
    // marks it as done.
    if (m_disconnect)
        return;
    // A call whose part that could be cancelled is over (a read, then its
    // cursor's close): only the connection can be given up now.
    m_cancel->setEnabled(false);
    auto* why = new QLabel(
        m_call.stopping() == core::Stopping::GiveUp ? giveUpText() : disconnectText(), this);
    why->setObjectName(QStringLiteral("disconnectText"));
    why->setWordWrap(true);
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    // The text goes just above the button row: with three items the row is at 2, the text takes 2
    // and the row moves to 3, where count() - 1 finds it again below.
    layout->insertWidget(layout->count() - 1, why);
    m_disconnect = new QPushButton(QString::fromUtf8("Desconectar"), this);
    m_disconnect->setObjectName(QStringLiteral("disconnectButton"));
    static_cast<QHBoxLayout*>(layout->itemAt(layout->count() - 1)->layout())
        ->insertWidget(1, m_disconnect);
    setAccessibleDescription(m_text->text() + u' ' + why->text());
    connect(m_disconnect, &QPushButton::clicked, this, [this] {
        m_disconnect->setEnabled(false);
        m_call.stop();
    });
    // A child created once its parent is on screen starts hidden.
    m_disconnect->show();
    why->show();
}

// QDialog sends Escape and the close box here as well. The base reject() is not called, as it
// would hide the box while the call still waits.
void WaitBox::reject()
{
    // The box stays until the call ends; the call is only asked to stop.
    const core::Stopping now = m_call.stopping();
    // A box opened on a Cancel call that has since turned to Disconnect ignores the request, and
    // so does a second Escape, as the first one disabled the button.
    if (!m_stoppable || !m_cancel->isEnabled() ||
        (now != core::Stopping::Cancel && now != core::Stopping::Abandon))
        return;
    m_cancel->setEnabled(false);
    m_text->setText(cancellingText());
    setAccessibleDescription(m_text->text());
    m_call.stop();
}

} // namespace gui
