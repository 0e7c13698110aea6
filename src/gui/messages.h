#pragma once

// Every message box of the program goes through here: the information box,
// the confirmation box and the top-level error report. Tests install a
// responder that answers in place of a real box.

#include <QMap>
#include <QMessageBox>
#include <functional>

namespace gui {

struct MessageRequest
{
    enum Kind
    {
        Information,
        Confirmation,
        ErrorReport
    };
    Kind kind;
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    QMessageBox::StandardButton escapeButton; // also the close box's answer
    // Captions of the program's own, in place of the standard ones.
    QMap<QMessageBox::StandardButton, QString> captions = {};
};

using Responder = std::function<QMessageBox::StandardButton(const MessageRequest&)>;

// Replaces the real boxes; an empty responder brings them back.
void setResponder(Responder responder);

// A modal box titled with the application's title, no icon, one OK.
void showMessage(const QString& text);
// A modal question with a question icon; Yes is the default, and Escape or
// the close box answer No (or Cancel when there is no No).
QMessageBox::StandardButton askQuestion(const QString& caption, const QString& text,
                                        QMessageBox::StandardButtons buttons);

// A question titled with the application's title, with a question icon and
// buttons captioned by the program; Escape or the close box answer `escape`.
QMessageBox::StandardButton askChoice(const QString& text,
                                      const QMap<QMessageBox::StandardButton, QString>& captions,
                                      QMessageBox::StandardButton defaultButton,
                                      QMessageBox::StandardButton escape);

// Shows the request: through the responder when one is set, else as a box.
QMessageBox::StandardButton ask(const MessageRequest& request);

} // namespace gui
