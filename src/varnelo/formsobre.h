#pragma once

// The About window: empty, modal, freed each time it is closed.

#include "gui/form.h"

#include <QScopedPointer>

namespace Ui {
class TfrmSobre;
}

class TfrmSobre : public gui::Form
{
    Q_OBJECT
public:
    explicit TfrmSobre(QWidget* parent = nullptr);
    ~TfrmSobre() override;

protected:
    void FormClose(gui::CloseAction& CloseAction) override;
    void showEvent(QShowEvent* event) override;

private:
    const QScopedPointer<Ui::TfrmSobre> m_ui;
};

extern TfrmSobre* frmSobre;
