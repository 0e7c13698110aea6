/*
 * Ties the program's menu, its list windows and the life of the database connection together.
 * Showing the window opens the connection and then the datasets, so dmlPrincipal must exist by
 * then; closing it undoes this in reverse and quits the event loop. Both run under gui::guard,
 * because they are called from Qt event handlers. The menu commands create a window when its
 * global is null and reuse it otherwise, and showChild() places the list windows in the MDI area.
 */
#include "varnelo/principal.h"

#include "gui/application.h"
#include "gui/guard.h"
#include "ui_principal.h"
#include "varnelo/centre.h"
#include "varnelo/dmdprincipal.h"
#include "varnelo/formclientesvisao.h"
#include "varnelo/formestadosvisao.h"
#include "varnelo/formsobre.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProxyStyle>

TfrmPrincipal* frmPrincipal = nullptr;

namespace {
// A maximized child keeps its own title bar inside the frame, so that the
// frame's caption and menu bar stay exactly as they are.
class ChildWindowStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_Workspace_FillSpaceOnMaximize)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};
} // namespace

TfrmPrincipal::TfrmPrincipal(QWidget* parent) : QMainWindow(parent), m_ui(new Ui::TfrmPrincipal)
{
    m_ui->setupUi(this);
    centreOnScreen(this); // where it goes when restored
    gui::onSignal(m_ui->mnuArquivo, &QMenu::aboutToShow, this, [this] { mnuArquivoClick(); });
    gui::onSignal(m_ui->mnuSair, &QAction::triggered, this, [this] { mnuSairClick(); });
    gui::onSignal(m_ui->mnuClientes, &QAction::triggered, this, [this] { mnuClientesClick(); });
    gui::onSignal(m_ui->mnuEstados, &QAction::triggered, this, [this] { mnuEstadosClick(); });
    gui::onSignal(m_ui->mnuSobre, &QAction::triggered, this, [this] { mnuSobreClick(); });
}

TfrmPrincipal::~TfrmPrincipal()
{
    // Compared with this, so that destroying another instance leaves the global alone.
    if (frmPrincipal == this)
        frmPrincipal = nullptr;
}

QMdiArea* TfrmPrincipal::mdiArea() const
{
    return m_ui->mdiArea;
}

void TfrmPrincipal::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimized window is
    // restored; they must not open the database again.
    if (!event->spontaneous())
        gui::guard([this] { FormShow(); });
}

void TfrmPrincipal::closeEvent(QCloseEvent* event)
{
    bool freeOnClose = true;
    if (!gui::guard([&] { FormClose(freeOnClose); })) {
        event->ignore(); // OK in the report: the program goes on
        return;
    }
    event->accept();
    // Deletion is deferred because the window is still inside its own event handler.
    if (freeOnClose)
        deleteLater();
    QCoreApplication::quit();
}

void TfrmPrincipal::FormShow()
{
    // If opening the connection throws, neither dataset is attempted.
    dmlPrincipal->pqcODBCVarnelo.open();
    dmlPrincipal->qryEstado.open();
    dmlPrincipal->qryCliente.open();
}

void TfrmPrincipal::FormClose(bool& freeOnClose)
{
    // The reverse of the order in FormShow(). An exception here leaves frmPrincipal set, which
    // fits closeEvent() then keeping the window open.
    dmlPrincipal->qryCliente.close();
    dmlPrincipal->qryEstado.close();
    dmlPrincipal->pqcODBCVarnelo.close();
    freeOnClose = true;
    frmPrincipal = nullptr;
}

void TfrmPrincipal::mnuSairClick()
{
    close();
}

void TfrmPrincipal::showChild(QWidget* window)
{
    // A window not yet in the frame has no QMdiSubWindow as parent, so the cast gives null and it
    // is wrapped below. Later calls find the existing subwindow and only bring it forward.
    auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget());
    if (!sub || sub->mdiArea() != m_ui->mdiArea) {
        // Read before the subwindow's layout takes over the size. With margins of 4 at the left,
        // right and bottom and 26 at the top, a 400x300 form later gets a 408x330 subwindow.
        const QSize designed = window->size();
        sub = m_ui->mdiArea->addSubWindow(window); // freed with the window
        auto* style = new ChildWindowStyle;
        // setStyle() does not take ownership; as a child of the subwindow the style is deleted
        // with it.
        style->setParent(sub);
        sub->setStyle(style);
        // Restored, it has the size and the place it was designed with.
        sub->setGeometry(QRect(designedPlace, designed.grownBy(sub->contentsMargins())));
    }
    window->show();
    sub->showMaximized();
    m_ui->mdiArea->setActiveSubWindow(sub);
    sub->raise();
}

void TfrmPrincipal::mnuClientesClick()
{
    if (!frmClientesVisao)
        gui::Application::createForm(frmClientesVisao, this);
    showChild(frmClientesVisao);
}

void TfrmPrincipal::mnuEstadosClick()
{
    if (!frmEstadosVisao)
        gui::Application::createForm(frmEstadosVisao, this);
    showChild(frmEstadosVisao);
}

void TfrmPrincipal::mnuSobreClick()
{
    if (!frmSobre)
        gui::Application::createForm(frmSobre, this);
    frmSobre->showModal();
}
