#pragma once

// The main window: a multiple-document frame carrying the program's menu. Its
// show opens the connection and both datasets; its close closes them and ends
// the program.

#include <QMainWindow>
#include <QScopedPointer>

namespace Ui {
class TfrmPrincipal;
}

class QMdiArea;

class TfrmPrincipal : public QMainWindow
{
    Q_OBJECT
public:
    explicit TfrmPrincipal(QWidget* parent = nullptr);
    ~TfrmPrincipal() override;

    QMdiArea* mdiArea() const;

    void FormClose(bool& freeOnClose);
    void FormShow();
    void mnuArquivoClick() {}
    void mnuClientesClick();
    void mnuEstadosClick();
    void mnuSairClick();
    void mnuSobreClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Shows a list window as a maximized child of the frame, in front.
    void showChild(QWidget* window);

    const QScopedPointer<Ui::TfrmPrincipal> m_ui;
};

extern TfrmPrincipal* frmPrincipal;
