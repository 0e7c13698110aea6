// The program's waits as the user meets them, with calls that wait on a
// helper thread as the driver's do, but on no server.

#include "dbwidgets/searchbox.h"
#include "gui/form.h"
#include "gui/guard.h"
#include "gui/messages.h"
#include "odbc/error.h"
#include "odbc/waiting.h"
#include "support/printers.h"
#include "support/programhost.h"
#include "support/windowdriver.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
using core::Stopping;

namespace {

// A call of `ms` on the helper, stopped as `stopping` says; one cancelled
// fails as the server's cancel does.
void call(odbc::Waiter& waiter, Stopping stopping, int ms)
{
    std::atomic<bool> cancelled = false;
    auto job = [&cancelled, ms] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!cancelled && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return cancelled ? SQL_ERROR : SQL_SUCCESS;
    };
    SQLRETURN rc;
    if (stopping == Stopping::Cancel || stopping == Stopping::None)
        rc = waiter.run(job, stopping == Stopping::Cancel
                                 ? std::function<void()>([&cancelled] { cancelled = true; })
                                 : std::function<void()>());
    else
        rc = *waiter.runUnlessGivenUp(
            job, [](SQLRETURN) {}, stopping);
    if (rc == SQL_ERROR)
        throw odbc::Error(QStringLiteral("Could not execute the statement."),
                          {SQL_ERROR,
                           {{QStringLiteral("57014"), 0,
                             QStringLiteral("canceling statement due to user request")}}});
}

// The event loop runs as the program's does, waiting for events.
void runEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The user types "joa", and "o" while the search for "joa" waits: whatever
// the wait, "joao" is searched once after the pause in typing, "joa"'s rows
// are never listed, and no box comes up.
TEST(WaitsTest, TypingOnDuringASearchSearchesTheNewTextOnceAfterThePause)
{
    const struct
    {
        const char* name;
        Stopping stopping; // of the first call of the search
        int ms;
    } cases[] = {
        {"a statement, cancelled", Stopping::Cancel, 600},
        {"a connect", Stopping::Abandon, 600},
        {"a commit", Stopping::Disconnect, 600},
        {"a wait shorter than the pause", Stopping::None, dbwidgets::SearchBox::pauseMs / 2},
        {"a wait longer than the pause", Stopping::None, dbwidgets::SearchBox::pauseMs * 3},
    };
    // Waits deliver events from their start, so that a key can come in any.
    testsupport::ProgramHost host({.cursorAfterMs = 0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* edit = new QLineEdit(&window);
        auto* found = new QLabel(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(edit);
        layout->addWidget(found);
        odbc::Waiter waiter;
        QStringList searched, listed;
        new dbwidgets::SearchBox(
            edit, found, &window, [] { return nullptr; },
            [&](const QString& text) {
                searched << text;
                if (text == "joa") {
                    // Typed on while the first call waits: the timer is no window's.
                    QTimer::singleShot(30, [edit] { QTest::keyClick(edit, Qt::Key_O); });
                }
                call(waiter, c.stopping, c.ms);
                call(waiter, Stopping::Cancel, 20); // the select
                listed << text;
            },
            [] { return true; });
        window.show();
        edit->setFocus();
        const int boxes = host->waitBoxesShown() + host->countingBoxesShown();
        QTest::keyClicks(edit, "joa");
        // Both searches, and a while after them for any other.
        for (int turn = 0; turn < 100 && searched.size() < 2; ++turn)
            runEventsFor(50);
        runEventsFor(2 * dbwidgets::SearchBox::pauseMs);
        EXPECT_EQ(searched, QStringList({"joa", "joao"}));
        EXPECT_EQ(listed, QStringList({"joao"}));
        EXPECT_EQ(host->waitBoxesShown() + host->countingBoxesShown(), boxes);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

class Dialog : public gui::Form
{
public:
    Dialog() { created(); }
};

// A handler that waits, shows a box the user answers, and waits again: the
// box ends the operation (no wait cursor over it), the rest of the handler
// has an operation of its own, and the work that waits for the program to be
// idle (a read transaction's end) runs once, never inside a call's wait.
TEST(WaitsTest, AnOperationEndsAroundEveryModalBoxAndNothingIsLeftPushed)
{
    const struct
    {
        const char* name;
        std::function<void()> box;
        bool secondCall;
    } cases[] = {
        {"no box", [] {}, false},
        {"a message", [] { gui::showMessage("Dados salvos."); }, false},
        {"a question",
         [] { gui::askQuestion("Confirmação", "Excluir?", QMessageBox::Yes | QMessageBox::No); },
         false},
        {"a modal dialog",
         [] {
             Dialog dialog;
             dialog.showModal();
         },
         false},
        {"the conflict box between two sends",
         [] {
             gui::askChoice(
                 "O registro foi alterado por outro usuário.",
                 {{QMessageBox::Yes, "Manter o meu"}, {QMessageBox::No, "Manter o outro"}},
                 QMessageBox::Yes, QMessageBox::Cancel);
         },
         true},
    };
    testsupport::ProgramHost host({.cursorAfterMs = 50});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        odbc::Waiter waiter;
        bool inCall = false, idleInsideACall = false;
        int idleRuns = 0;
        bool cursorOverTheBox = true, operationOverTheBox = true, cursorAfterTheBox = true;
        // Whatever box comes up is answered once it is up, as a user would.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                cursorOverTheBox = QApplication::overrideCursor() != nullptr;
                operationOverTheBox = host->current() != nullptr;
                box->close();
            }
        });
        answer.start(20);
        auto wait = [&] {
            inCall = true;
            call(waiter, Stopping::Cancel, 120);
            inCall = false;
        };
        const bool ran = gui::guard([&] {
            host->whenIdle([&] {
                ++idleRuns;
                idleInsideACall = idleInsideACall || inCall;
            });
            wait();
            EXPECT_NE(QApplication::overrideCursor(), nullptr) << "the first call shows it";
            c.box();
            cursorAfterTheBox = QApplication::overrideCursor() != nullptr;
            if (c.secondCall)
                wait();
        });
        EXPECT_TRUE(ran);
        testsupport::idleAsBetweenActions();
        answer.stop();
        EXPECT_TRUE(host->idle());
        EXPECT_EQ(idleRuns, 1);
        EXPECT_FALSE(idleInsideACall);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        if (std::string(c.name) != "no box") {
            EXPECT_FALSE(cursorOverTheBox);
            EXPECT_FALSE(operationOverTheBox);
            EXPECT_FALSE(cursorAfterTheBox) << "the rest of the handler starts afresh";
        }
    }
}

} // namespace
