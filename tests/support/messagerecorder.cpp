/*
 * Takes over the gui library's hooks for message boxes and for ending the program, so that each
 * request is recorded and answered without a user.
 */
#include "support/messagerecorder.h"

#include "gui/guard.h"

namespace testsupport {

MessageRecorder::MessageRecorder()
{
    gui::setResponder([this](const gui::MessageRequest& r) {
        m_requests.append(r);
        // Emptied before it runs, so it serves one box and may set its own successor.
        if (auto f = std::exchange(m_whileShown, {}))
            f();
        if (!m_answers.isEmpty())
            return m_answers.takeFirst();
        return r.kind == gui::MessageRequest::Confirmation ? QMessageBox::No : QMessageBox::Ok;
    });
    gui::setTerminate([this](int code) { m_terminations.append(code); });
}

MessageRecorder::~MessageRecorder()
{
    gui::setResponder({});
    gui::setTerminate([](int code) { std::_Exit(code); });
}

QStringList MessageRecorder::texts() const
{
    QStringList result;
    for (const auto& r : m_requests)
        result << r.text;
    return result;
}

} // namespace testsupport
