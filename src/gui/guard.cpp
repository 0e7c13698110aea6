#include "gui/guard.h"

#include "core/error.h"
#include "gui/application.h"
#include "gui/messages.h"
#include "gui/operation.h"

#include <cstdio>
#include <cstdlib>

namespace gui {

namespace {
bool reporting = false;

std::function<void(int)>& terminator()
{
    static std::function<void(int)> t = [](int code) {
        std::fflush(nullptr);
        std::_Exit(code); // at once: no close handler, no destructor
    };
    return t;
}
} // namespace

void setTerminate(std::function<void(int)> t)
{
    terminator() = std::move(t);
}

std::function<void(int)> terminateFunction()
{
    return terminator();
}

QString errorReportText(const QString& message)
{
    QString text = message;
    if (!text.isEmpty() && !text.endsWith(u'.'))
        text += u'.';
    return text + QStringLiteral("\n\nPress OK to ignore and risk data corruption.\n"
                                 "Press Cancel to kill the program.");
}

void reportError(const QString& message) noexcept
{
    if (reporting) {
        terminator()(0);
        return;
    }
    reporting = true;
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
    try {
        answer = ask({MessageRequest::ErrorReport, Application::title(), errorReportText(message),
                      QMessageBox::Critical, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok,
                      QMessageBox::Cancel});
    } catch (...) {
        answer = QMessageBox::Cancel;
    }
    reporting = false;
    if (answer != QMessageBox::Ok)
        terminator()(0);
}

bool guard(const std::function<void()>& handler) noexcept
{
    // Reached by an event delivered while another handler waits on the
    // database: the program does one thing at a time, so this one is not
    // run. It is not queued for later either: what it holds (the object, the
    // caller's locals) need not live that long.
    if (operations().holdingEvents())
        return false;
    try {
        {
            // Ended before an error is reported: the report waits for the user.
            OperationScope operation;
            handler();
        }
        return true;
    } catch (const core::Cancelled&) {
        // Asked and answered: nothing more to tell.
    } catch (const core::Error& e) {
        reportError(e.message());
    } catch (const std::exception& e) {
        reportError(QString::fromUtf8(e.what()));
    } catch (...) {
        reportError(QStringLiteral("Unknown error"));
    }
    return false;
}

} // namespace gui
