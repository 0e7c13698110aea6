/*
 * Shows the About window, centred on the screen at each show, and clears frmSobre on close so that
 * the next menu click builds a new one.
 */
#include "varnelo/formsobre.h"

#include "ui_formsobre.h"
#include "varnelo/centre.h"

TfrmSobre* frmSobre = nullptr;

TfrmSobre::TfrmSobre(QWidget* parent) : gui::Form(parent, Qt::Dialog), m_ui(new Ui::TfrmSobre)
{
    m_ui->setupUi(this);
    clearOnDestroy(frmSobre);
    created();
}

TfrmSobre::~TfrmSobre() = default;

void TfrmSobre::showEvent(QShowEvent* event)
{
    centreOnScreen(this);
    gui::Form::showEvent(event);
}

void TfrmSobre::FormClose(gui::CloseAction& CloseAction)
{
    CloseAction = gui::CloseAction::Free;
    frmSobre = nullptr;
}
