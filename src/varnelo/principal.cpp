#include "varnelo/principal.h"

#include "ui_principal.h"

TfrmPrincipal* frmPrincipal = nullptr;

TfrmPrincipal::TfrmPrincipal(QWidget* parent) : QMainWindow(parent), ui(new Ui::TfrmPrincipal)
{
    ui->setupUi(this);
}

TfrmPrincipal::~TfrmPrincipal() { delete ui; }
