/*
 * Puts a message to the user and returns the button chosen. showMessage(), askQuestion() and
 * askChoice() each fill a MessageRequest and pass it to ask(), which suspends the operation under
 * way, then hands the request to the responder or runs a modal QMessageBox. The responder is
 * shared by the whole program and looked up anew for each request.
 */
#include "gui/messages.h"

#include "gui/application.h"
#include "gui/operation.h"

#include <QAbstractButton>

namespace gui {

namespace {
Responder& responder()
{
    // Built on first use and empty until setResponder() fills it, so real boxes are the default.
    static Responder r;
    return r;
}
} // namespace

void setResponder(Responder r)
{
    responder() = std::move(r);
}

QMessageBox::StandardButton ask(const MessageRequest& request)
{
    // The box waits for the user: what the program was doing is over.
    const ModalSuspension waitingForTheUser;
    // Tested after the suspension, so a responder too runs with no operation under way.
    if (responder())
        return responder()(request);
    QMessageBox box(request.icon, request.title, request.text, request.buttons,
                    QApplication::activeWindow());
    // Messages carry the user's own text and the database's: never read as HTML.
    box.setTextFormat(Qt::PlainText);
    // A caption whose button is not among request.buttons finds no button and is skipped.
    for (auto it = request.captions.begin(); it != request.captions.end(); ++it)
        if (QAbstractButton* button = box.button(it.key()))
            button->setText(it.value());
    box.setDefaultButton(request.defaultButton);
    box.setEscapeButton(request.escapeButton);
    box.exec();
    // Closed without a button: the escape button's answer.
    auto* clicked = box.clickedButton();
    return clicked ? box.standardButton(clicked) : request.escapeButton;
}

void showMessage(const QString& text)
{
    ask({MessageRequest::Information, Application::title(), text, QMessageBox::NoIcon,
         QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok});
}

QMessageBox::StandardButton askQuestion(const QString& caption, const QString& text,
                                        QMessageBox::StandardButtons buttons)
{
    // Yes|No|Cancel escapes to No, Yes|Cancel to Cancel, and Ok alone to NoButton, which the
    // caller then gets if the box is closed.
    const auto escape = buttons.testFlag(QMessageBox::No)       ? QMessageBox::No
                        : buttons.testFlag(QMessageBox::Cancel) ? QMessageBox::Cancel
                                                                : QMessageBox::NoButton;
    return ask({MessageRequest::Confirmation, caption, text, QMessageBox::Question, buttons,
                QMessageBox::Yes, escape});
}

} // namespace gui

namespace gui {

QMessageBox::StandardButton askChoice(const QString& text,
                                      const QMap<QMessageBox::StandardButton, QString>& captions,
                                      QMessageBox::StandardButton defaultButton,
                                      QMessageBox::StandardButton escape)
{
    QMessageBox::StandardButtons buttons;
    // The captions' keys are the buttons: a button left out of the map is not offered.
    for (auto it = captions.begin(); it != captions.end(); ++it)
        buttons |= it.key();
    return ask({MessageRequest::Confirmation, Application::title(), text, QMessageBox::Question,
                buttons, defaultButton, escape, captions});
}

} // namespace gui
