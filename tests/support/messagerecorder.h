#pragma once

// Answers the program's message boxes in place of a user, and keeps what each
// box would have shown. While it lives, an error report that would end the
// program records that instead.

#include "gui/messages.h"

#include <QList>
#include <QStringList>

namespace testsupport {

class MessageRecorder
{
public:
    MessageRecorder();
    ~MessageRecorder();

    // Answers, in order, for the next boxes; then OK for reports and
    // information, No for questions.
    void answer(QList<QMessageBox::StandardButton> answers) { m_answers = std::move(answers); }
    // Also runs `f` while the box is "up" (before answering).
    void whileShown(std::function<void()> f) { m_whileShown = std::move(f); }

    const QList<gui::MessageRequest>& requests() const { return m_requests; }
    // The texts shown, in order.
    QStringList texts() const;
    void clear() { m_requests.clear(); }
    // Exit codes the program would have ended with.
    const QList<int>& terminations() const { return m_terminations; }

private:
    QList<gui::MessageRequest> m_requests;
    QList<QMessageBox::StandardButton> m_answers;
    QList<int> m_terminations;
    std::function<void()> m_whileShown;
};

} // namespace testsupport
