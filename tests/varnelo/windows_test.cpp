// The Windows program as Windows sees it: the mutex installers look for, and
// the dialogs at a DPI set as Windows sets it.

#include "support/programrun.h"
#include "support/testdatabase.h"
#include "support/windowdriver.h"
#include "varnelo/formclienteedicao.h"
#include "varnelo/formestadoedicao.h"
#include "varnelo/runningmark.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>
#include <windows.h>

using testsupport::child;

namespace {

bool mutexExists(const wchar_t* name)
{
    const HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (!h)
        return false;
    CloseHandle(h);
    return true;
}

TEST(RunningMarkTest, TheMutexLivesAsLongAsTheMark)
{
    EXPECT_FALSE(mutexExists(L"Global\\Varnelo"));
    {
        const RunningMark mark;
        EXPECT_TRUE(mutexExists(L"Global\\Varnelo"));
        const RunningMark second; // a second copy of the program
        EXPECT_TRUE(mutexExists(L"Global\\Varnelo"));
    }
    EXPECT_FALSE(mutexExists(L"Global\\Varnelo"));
    EXPECT_FALSE(mutexExists(L"Local\\Varnelo"));
}

// The built program on wine's desktop, as a user starts it: the mutex is
// there while it runs and gone once its main window was closed.
TEST(RunningMarkTest, TheProgramHoldsTheMutexUntilItEnds)
{
    testsupport::resetSchema();
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "windows:fontengine=freetype");
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VARNELO_PROGRAM));
    ASSERT_TRUE(program.waitForStarted(20000));
    bool found = false;
    for (int i = 0; i < 600 && !found && program.state() == QProcess::Running; ++i) {
        found = mutexExists(L"Global\\Varnelo");
        if (!found)
            program.waitForFinished(50);
    }
    EXPECT_TRUE(found) << "no mutex while the program ran";
    // The database is opened once the main window shows; then its window is
    // closed as the title bar's close does, and the program ends as "Sair" ends it.
    const QString sessions = "select count(*) from pg_stat_activity where datname = "
                             "current_database() and pid <> pg_backend_pid()";
    for (int i = 0; i < 600 && testsupport::psql(sessions) == "0"; ++i)
        program.waitForFinished(50);
    program.terminate(); // WM_CLOSE to its windows
    const bool ended = program.waitForFinished(30000);
    if (!ended)
        program.kill();
    EXPECT_TRUE(ended) << "the program did not end when its window was closed";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(mutexExists(L"Global\\Varnelo"));
    EXPECT_FALSE(mutexExists(L"Local\\Varnelo"));
}

// In a child process on Qt's Windows platform, on a desktop of 1280 x 800
// pixels at the DPI its parent set in the registry.
TEST(HighDpiChild, DISABLED_TheDialogsStayOnTheScreenWithTheirButtonsWhole)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->devicePixelRatio(), 1.5);
    EXPECT_EQ(screen->geometry().size(), QSize(853, 533));
    const QRect available = screen->availableGeometry();
    TfrmClienteEdicao cliente;
    TfrmEstadoEdicao estado;
    const struct
    {
        QWidget* dialog;
        std::vector<const char*> buttons;
    } dialogs[] = {
        {&cliente, {"btnSalvar", "btnSalvarNovo", "btnFechar"}},
        {&estado, {"btnSalvar", "btnFechar"}},
    };
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.dialog->objectName().toStdString());
        d.dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d.dialog));
        const QRect frame = d.dialog->frameGeometry();
        EXPECT_TRUE(available.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        for (const char* name : d.buttons) {
            SCOPED_TRACE(name);
            const QPushButton* button = child<QPushButton>(d.dialog, name);
            const QRect shown(button->mapToGlobal(QPoint(0, 0)), button->size());
            EXPECT_TRUE(available.contains(shown));
            EXPECT_TRUE(d.dialog->rect().contains(button->geometry()));
            // Its caption whole: as wide and as high as the text asks.
            EXPECT_GE(button->width(), button->sizeHint().width());
            EXPECT_GE(button->height(), button->sizeHint().height());
        }
        d.dialog->hide();
    }
}

// Sets a DWORD of HKEY_CURRENT_USER for as long as it lives, then puts back
// what was there.
class RegistryValue
{
public:
    RegistryValue(const wchar_t* key, const wchar_t* name, DWORD value) : m_key(key), m_name(name)
    {
        DWORD old = 0, size = sizeof old;
        if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &old, &size) ==
            ERROR_SUCCESS)
            m_old = old;
        RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_DWORD, &value, sizeof value);
    }
    ~RegistryValue()
    {
        if (m_old)
            RegSetKeyValueW(HKEY_CURRENT_USER, m_key, m_name, REG_DWORD, &*m_old, sizeof *m_old);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, m_key, m_name);
    }

private:
    const wchar_t* m_key;
    const wchar_t* m_name;
    std::optional<DWORD> m_old;
};

TEST(HighDpiTest, At144DpiTheDialogsStayOnA1280x800Screen)
{
    // Where Windows keeps the DPI the user chose (150 %), and where wine
    // takes the size of a named desktop of its own.
    const RegistryValue dpi(L"Control Panel\\Desktop", L"LogPixels", 144);
    const wchar_t desktops[] = L"Software\\Wine\\Explorer\\Desktops";
    const wchar_t desktop[] = L"VarneloDpi";
    const std::wstring size = L"1280x800";
    RegSetKeyValueW(HKEY_CURRENT_USER, desktops, desktop, REG_SZ, size.c_str(),
                    DWORD((size.size() + 1) * sizeof(wchar_t)));
    // Qt's FreeType engine, as the program is run on wine's desktop, and
    // DirectWrite, Windows' own.
    for (const char* platform : {"windows:fontengine=freetype", "windows"}) {
        SCOPED_TRACE(platform);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", platform);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.setCreateProcessArgumentsModifier([&](QProcess::CreateProcessArguments* args) {
            args->startupInfo->lpDesktop = const_cast<wchar_t*>(desktop);
        });
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=HighDpiChild.*"});
        const bool ended = child.waitForFinished(60000);
        if (!ended)
            child.kill();
        EXPECT_TRUE(ended);
        EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, desktops, desktop);
}

} // namespace
