/*
 * Checks how the gui layer reports errors, holds back input during an operation, shows message
 * boxes and closes forms. Some tests put a MessageRecorder in place and read back the requests and
 * terminations it collected. Tests of real boxes call onMessageBox first, because the call that
 * opens a box blocks until something inside its event loop answers it. Ending the process for real
 * is tried in a child process, which runs this same executable with one disabled test selected.
 */
#include "gui/application.h"
#include "gui/form.h"
#include "gui/guard.h"
#include "gui/messages.h"
#include "gui/operation.h"
#include "support/messagerecorder.h"
#include "support/printers.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

using testsupport::MessageRecorder;

namespace {

// Runs `act` on the first message box that comes up, from the event loop.
void onMessageBox(std::function<void(QMessageBox*)> act)
{
    // The function holds a shared pointer to itself, so it outlives this call and can queue itself
    // again for as long as no box is up.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act, poll] {
        // With no modal widget, or one that is not a message box, the cast gives null and the next
        // look comes 10 ms later. Once a box is found nothing is queued again, so a second box
        // needs a second call.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            act(box);
        else
            QTimer::singleShot(10, *poll);
    };
    QTimer::singleShot(0, *poll);
}

TEST(ErrorReportTest, TextAddsTheFinalFullStopOnlyWhenMissing)
{
    const QString tail = "\n\nPress OK to ignore and risk data corruption.\n"
                         "Press Cancel to kill the program.";
    // This message already ends in a full stop, so none is added.
    EXPECT_EQ(gui::errorReportText("Field Nome is required, but not supplied."),
              "Field Nome is required, but not supplied." + tail);
    EXPECT_EQ(gui::errorReportText("The dataset is empty"), "The dataset is empty." + tail);
    // An empty message gets no full stop of its own: the text is the tail alone, with its leading
    // blank line.
    EXPECT_EQ(gui::errorReportText(""), tail);
}

TEST(ErrorReportTest, OkGoesOnAndCancelEndsTheProgram)
{
    MessageRecorder messages;
    bool after = false;
    // guard catches what the work throws, reports it and returns false. It returns true only for
    // work that ran to its end, as the last line of this test checks.
    EXPECT_FALSE(gui::guard([&] {
        throw std::runtime_error("qryEstado : The dataset is empty");
        after = true;
    }));
    EXPECT_FALSE(after);
    ASSERT_EQ(messages.requests().size(), 1);
    const gui::MessageRequest& r = messages.requests()[0];
    EXPECT_EQ(r.kind, gui::MessageRequest::ErrorReport);
    EXPECT_EQ(r.title, gui::Application::title());
    EXPECT_EQ(r.icon, QMessageBox::Critical);
    EXPECT_EQ(r.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(r.defaultButton, QMessageBox::Ok);
    EXPECT_EQ(r.escapeButton, QMessageBox::Cancel);
    // No answer has been set for the recorder so far, and such a report lets the program go on.
    EXPECT_TRUE(messages.terminations().isEmpty());

    // The recorder notes the termination instead of ending the process, so the test can go on
    // after Cancel. The list holds a single 0, the exit code, because the first report added
    // nothing.
    messages.answer({QMessageBox::Cancel});
    gui::guard([] { throw std::runtime_error("boom"); });
    EXPECT_EQ(messages.terminations(), QList<int>({0}));
    EXPECT_TRUE(gui::guard([] {}));
}

TEST(ErrorReportTest, AnErrorWhileTheReportIsUpEndsTheProgram)
{
    MessageRecorder messages;
    // The second error is thrown while the first report is still being shown. It gets no report of
    // its own, hence one request below, and ends the program with code 0 without asking.
    messages.whileShown([] { gui::guard([] { throw std::runtime_error("second"); }); });
    gui::guard([] { throw std::runtime_error("first"); });
    EXPECT_EQ(messages.requests().size(), 1);
    EXPECT_EQ(messages.terminations(), QList<int>({0}));
}

TEST(OperationTest, WhileItWaitsOnlyTheBoxTakesInputAndNothingOfTheProgramRuns)
{
    MessageRecorder messages;
    QStringList ran;
    // Both windows write to the same list, so the entries show which of them got a close event and
    // in what order things ran.
    struct Window : QWidget
    {
        QStringList* ran;
        QString name;
        void closeEvent(QCloseEvent* e) override
        {
            *ran << name + " closed";
            e->accept();
        }
    };
    Window window, box;
    window.ran = box.ran = &ran;
    window.name = "window";
    box.name = "box";
    auto* button = new QPushButton("janela", &window);
    auto* boxButton = new QPushButton("Cancelar", &box);
    QObject::connect(button, &QPushButton::clicked, [&] { ran << "window button"; });
    QObject::connect(boxButton, &QPushButton::clicked, [&] { ran << "box button"; });
    window.show();
    box.show();
    // Waiting for the window processes events, so the timers are started and the input is posted
    // only afterwards. Otherwise they could be used up before the operation begins.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));

    QTimer windowTimer(&window); // a window's timer: it runs the program's logic
    windowTimer.setSingleShot(true);
    QObject::connect(&windowTimer, &QTimer::timeout, [&] { ran << "window timer"; });
    QTimer freeTimer; // nobody's: it may run, but a handler it reaches does not
    freeTimer.setSingleShot(true);
    QObject::connect(&freeTimer, &QTimer::timeout, [&] {
        ran << "free timer";
        // While the operation below is waiting, guard refuses the work and returns false, so
        // neither "handler" nor "guard ran it" may show up in the list.
        if (gui::guard([&] { ran << "handler"; }))
            ran << "guard ran it";
    });
    windowTimer.start(0);
    freeTimer.start(0);
    // Posting leaves the press and the release in the queue until events are delivered. Sending
    // them would run the click handler here, before any operation is under way.
    auto click = [](QPushButton* b) {
        const QPointF at = b->rect().center();
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            QCoreApplication::postEvent(b, new QMouseEvent(type, at, b->mapToGlobal(at),
                                                           Qt::LeftButton, Qt::LeftButton,
                                                           Qt::NoModifier));
    };
    click(button);
    click(boxButton);
    // The window's input is posted before the box's close event. Once "box closed" is in the list,
    // the window's events have had their turn as well and were not let through.
    QCoreApplication::postEvent(&window, new QCloseEvent);
    QCoreApplication::postEvent(&box, new QCloseEvent);
    // A handler waiting, with the box up.
    gui::guard([&] {
        // The limit on turns lets the test fail instead of hanging. There are two loops because
        // the timer and the posted input need not arrive in the same turn.
        for (int turn = 0; turn < 1000 && !ran.contains("free timer"); ++turn)
            gui::operations().current()->deliverEvents(&box);
        for (int turn = 0; turn < 1000 && !ran.contains("box closed"); ++turn)
            gui::operations().current()->deliverEvents(&box);
    });
    EXPECT_FALSE(gui::operations().holdingEvents());
    // The timer and the input have no fixed order between them, so a sorted copy is compared. The
    // original keeps its order for the check of later entries.
    QStringList held = ran;
    held.sort();
    EXPECT_EQ(held, QStringList({"box button", "box closed", "free timer"}));
    EXPECT_TRUE(window.isVisible());

    // Back in the event loop the window's timer fires; the input is gone.
    QTRY_VERIFY(ran.contains("window timer"));
    // One more pass over the queue gives input that was merely postponed a chance to show itself.
    QCoreApplication::processEvents();
    // Skips the three entries checked above. Only the timer may follow: a "window button" or
    // "window closed" here would mean the input was kept and replayed.
    EXPECT_EQ(ran.mid(3), QStringList({"window timer"}));
    EXPECT_TRUE(messages.requests().isEmpty());
}

// Work that waits for the program to be idle (a read transaction's end) runs
// once no operation is under way and the event loop has nothing left to do:
// never inside a handler, nor while a wait delivers events, nor inside the
// work of an earlier piece.
TEST(OperationTest, WorkForTheIdleProgramRunsOnlyOnceNoOperationIsUnderWay)
{
    QStringList ran;
    // The first flag starts as true, so the test also fails if the second piece never runs.
    bool secondInsideAnother = true, firstOver = false;
    // Both pieces are queued from inside a handler, where an operation is under way, so neither
    // may start before the handler has returned.
    gui::guard([&] {
        gui::operations().whenIdle([&] {
            ran << "first";
            // Work of its own that waits: the second does not run meanwhile.
            for (int turn = 0; turn < 5; ++turn)
                gui::operations().current()->deliverEvents(nullptr, 5);
            // Set after the waits above. If the second piece ran during one of them, it would
            // still see false and record that it ran inside the first.
            firstOver = true;
        });
        gui::operations().whenIdle([&] {
            ran << "second";
            secondInsideAnother = !firstOver;
        });
        gui::operations().current()->deliverEvents(nullptr, 20); // a wait
        EXPECT_TRUE(ran.isEmpty());
    });
    // Leaving the handler does not run the work by itself. It stays pending, and idle() stays
    // false, until an event loop gets to it.
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_FALSE(gui::operations().idle());
    // Each turn runs a real event loop for about 5 ms, and the count of 100 stops a test whose
    // work never comes up.
    for (int turn = 0; turn < 100 && !gui::operations().idle(); ++turn) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    EXPECT_EQ(ran, QStringList({"first", "second"}));
    EXPECT_FALSE(secondInsideAnother);
    EXPECT_TRUE(gui::operations().idle());
}

TEST(ApplicationTest, TitleIsTheProgramFileName)
{
    // The test executable has to be called gui_tests, both for this and for the caption checked on
    // the information box.
    EXPECT_EQ(gui::Application::title(), "gui_tests");
}

// Run in a child process by the test below: a window whose close handler
// leaves a mark, and an error whose report is answered by pressing a button.
class MarkingForm : public gui::Form
{
protected:
    void FormClose(gui::CloseAction&) override
    {
        // Opening for writing creates the file. It stays empty, since the parent only asks whether
        // it exists.
        QFile mark(qEnvironmentVariable("VARNELO_MARK"));
        mark.open(QIODevice::WriteOnly);
    }
};

// The DISABLED_ prefix keeps this out of an ordinary run, where it would end the whole test
// process. The parent test selects it by name and passes its settings in the environment.
TEST(ErrorReportChild, DISABLED_PressButton)
{
    MarkingForm form;
    form.show();
    const bool ok = qEnvironmentVariable("VARNELO_PRESS") == "OK";
    // Queued before the error is thrown, as guard does not return while the report is up.
    onMessageBox([ok](QMessageBox* box) {
        box->button(ok ? QMessageBox::Ok : QMessageBox::Cancel)->click();
    });
    gui::guard([] { throw std::runtime_error("boom"); });
    // Leaves without running destructors or returning to the test framework, so the form is not
    // closed on the way out. Code 3 tells this path from Cancel, which ends with 0.
    std::_Exit(3); // only reached after OK
}

TEST(ErrorReportTest, RealReportButtonsEndOrContinueTheProcess)
{
    const struct
    {
        const char* press;
        int exitCode; // Cancel ends the process at once; after OK it goes on
    } cases[] = {{"Cancel", 0}, {"OK", 3}};
    for (const auto& [press, exitCode] : cases) {
        // A new directory for each case, so that a mark left by one cannot be taken for the
        // other's.
        QTemporaryDir dir;
        const QString mark = dir.filePath("closed");
        QProcess child;
        // Starts from the parent's environment, so the child keeps the settings it needs to load
        // its libraries and open windows.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VARNELO_MARK", mark);
        env.insert("VARNELO_PRESS", press);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests",
                     "--gtest_filter=ErrorReportChild.DISABLED_PressButton"});
        ASSERT_TRUE(child.waitForFinished(20000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), exitCode) << press;
        // The form is still open when the process ends. Neither way out may close it, because that
        // would run the program's close handler.
        EXPECT_FALSE(QFile::exists(mark)) << "a close handler ran";
    }
}

TEST(MessageBoxTest, ConfirmationDefaultsToYesAndEscapeIsNo)
{
    QMessageBox::StandardButton shownDefault = QMessageBox::NoButton;
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    onMessageBox([&](QMessageBox* box) {
        shownDefault = box->standardButton(box->defaultButton());
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        // Escape has to choose No even though Ignore is offered too.
        QTest::keyClick(box, Qt::Key_Escape);
    });
    const auto answer = gui::askQuestion(QString::fromUtf8("Questão"),
                                         QString::fromUtf8("Confirma exclusão do registro!"),
                                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Ignore);
    EXPECT_EQ(shownDefault, QMessageBox::Yes);
    EXPECT_EQ(caption, QString::fromUtf8("Questão"));
    EXPECT_EQ(text, QString::fromUtf8("Confirma exclusão do registro!"));
    EXPECT_EQ(icon, QMessageBox::Question);
    EXPECT_EQ(answer, QMessageBox::No);

    // Return presses the default button, which shows that Yes is the default in effect and not
    // only in name.
    onMessageBox([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
    EXPECT_EQ(gui::askQuestion("Q", "T", QMessageBox::Yes | QMessageBox::No), QMessageBox::Yes);
}

TEST(MessageBoxTest, InformationHasTheTitleNoIconAndOneButton)
{
    QString title;
    // Starts with an icon other than the expected one, so a callback that never ran cannot pass
    // the check.
    QMessageBox::Icon icon = QMessageBox::Warning;
    int buttons = 0;
    onMessageBox([&](QMessageBox* box) {
        title = box->windowTitle();
        icon = box->icon();
        buttons = int(box->buttons().size());
        box->button(QMessageBox::Ok)->click();
    });
    gui::showMessage("Dados salvos com sucesso!");
    EXPECT_EQ(title, "gui_tests");
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(buttons, 1);
}

TEST(MessageBoxTest, EveryBoxShowsItsTextAsPlainText)
{
    // What the user typed reaches the report as it was typed: never as markup.
    const QString typed = "\"<b>1\" is not a valid integer";
    int terminations = 0;
    // The terminate function is global to the process. It is kept here and put back at the end, so
    // later tests do not call a lambda whose counter is gone.
    const auto terminate = gui::terminateFunction();
    gui::setTerminate([&](int) { ++terminations; });
    const struct
    {
        const char* what;
        std::function<void()> show;
        QMessageBox::StandardButton press;
    } cases[] = {
        {"information", [&] { gui::showMessage(typed + "\nsecond line"); }, QMessageBox::Ok},
        {"confirmation", [&] { gui::askQuestion("Q", typed, QMessageBox::Yes | QMessageBox::No); },
         QMessageBox::No},
        {"error report",
         [&] { gui::guard([&] { throw std::runtime_error(typed.toStdString()); }); },
         QMessageBox::Ok},
    };
    for (const auto& c : cases) {
        // AutoText would take the typed "<b>" for markup. Starting from it makes the check fail
        // unless the box itself was set to plain text.
        Qt::TextFormat format = Qt::AutoText;
        QString text;
        onMessageBox([&](QMessageBox* box) {
            format = box->textFormat();
            text = box->text();
            box->button(c.press)->click();
        });
        c.show();
        EXPECT_EQ(format, Qt::PlainText) << c.what;
        // Looks for the typed text within the whole, since the information box adds a second line
        // and the report adds its closing instructions.
        EXPECT_TRUE(text.contains(typed)) << c.what;
    }
    gui::setTerminate(terminate);
    EXPECT_EQ(terminations, 0);
}

// A form whose answer to closing is set from outside: FormClose copies the field into its
// reference parameter, and the caller acts on that. The counters show how often each handler ran.
class ClosingForm : public gui::Form
{
public:
    gui::CloseAction action = gui::CloseAction::Hide;
    int closes = 0, shows = 0;

protected:
    void FormShow() override { ++shows; }
    void FormClose(gui::CloseAction& a) override
    {
        ++closes;
        a = action;
    }
};

TEST(FormTest, CloseActionHidesOrFreesAndClearsTheReference)
{
    // clearOnDestroy sets this pointer to null when the form is destroyed, so the pointer has to
    // live at least as long as the form.
    static ClosingForm* reference = nullptr;
    auto* form = gui::Application::createForm(reference);
    form->clearOnDestroy(reference);
    form->show();
    EXPECT_EQ(form->shows, 1);
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(reference, form); // hidden, kept

    form->action = gui::CloseAction::None;
    form->show();
    form->close();
    EXPECT_TRUE(form->isVisible()); // closing refused

    form->action = gui::CloseAction::Free;
    // showModal blocks, so the close is queued first and runs inside the modal loop.
    QTimer::singleShot(0, form, [form] { form->close(); });
    form->showModal();          // returns once the form is closed
    EXPECT_EQ(reference, form); // released after the modal loop
    // Free destroys the form through a deferred delete, which is still in the queue after the
    // modal loop. Sending that event type explicitly carries it out here, without a return to the
    // main event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(reference, nullptr);
}

TEST(FormTest, ModalFormBlocksOtherWindows)
{
    gui::Form other;
    other.show();
    ClosingForm modal;
    bool blocked = false;
    QTimer::singleShot(0, &modal, [&] {
        // Either way of blocking counts: the other window is disabled, or the form is the
        // application's active modal widget.
        blocked = !other.isEnabled() || QApplication::activeModalWidget() == &modal;
        modal.close();
    });
    modal.showModal();
    EXPECT_TRUE(blocked);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
