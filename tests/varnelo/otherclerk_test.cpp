// Two clerks on one register: the program's windows, and psql as the other
// clerk saving the same rows meanwhile.

#include "dataset/querydataset.h"
#include "dbwidgets/dbedit.h"
#include "dbwidgets/dbgrid.h"
#include "gui/application.h"
#include "support/messagerecorder.h"
#include "support/programrun.h"
#include "support/testdatabase.h"
#include "support/windowdriver.h"
#include "varnelo/dmdprincipal.h"
#include "varnelo/formclienteedicao.h"
#include "varnelo/formclientesvisao.h"
#include "varnelo/formestadoedicao.h"
#include "varnelo/formestadosvisao.h"
#include "varnelo/principal.h"

#include <QPushButton>
#include <gtest/gtest.h>

using testsupport::child;
using testsupport::psql;
using testsupport::type;
using testsupport::whenModal;

namespace {

// Each test starts on a fresh schema with two states and customer 5, and with the menu items of
// both list windows already triggered, which is why the tests press the list buttons without
// opening anything first. The grid counts of 1 and 0 and the unqualified updates rest on there
// being a single customer.
class OtherClerkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::resetSchema();
        psql("insert into \"Estado\" values (12, 'Acre', 'AC'), (27, 'Alagoas', 'AL'); "
             "insert into \"Cliente\" (cli_cod, cli_nom, cli_bai, cli_mun, est_cod) values "
             "(5, 'Cinco', 'Centro', 'Santos', 12)");
        // A fatal failure here makes the test framework skip the test body but still call
        // TearDown, so a failed start does not lead on to window pointers that were not set up.
        ASSERT_TRUE(testsupport::startProgram({"mnuEstados", "mnuClientes"}));
    }
    void TearDown() override { testsupport::stopProgram(); }

    static dbwidgets::DBEdit* cliente(const char* box)
    {
        // The dialog pointer is read at the time of the call, so these lookups belong inside a
        // test after the start, not in a static or a constructor.
        return child<dbwidgets::DBEdit>(frmClienteEdicao, box);
    }
    static QPushButton* button(QWidget* window, const char* name)
    {
        return child<QPushButton>(window, name);
    }
    static QString customer()
    {
        // Joins the three columns for one comparison, "Cinco|Centro|Santos" at the start.
        // concat_ws drops null columns together with their separator, so the positions hold only
        // while all three have a value, as they do throughout these tests.
        return psql("select concat_ws('|', cli_nom, cli_bai, cli_mun) from \"Cliente\" where "
                    "cli_cod = 5");
    }
    // "Alterar" on customer 5; `meanwhile` runs while the dialog is up, then
    // `act` types and saves.
    void alter(const QString& meanwhile, std::function<void()> act)
    {
        // Armed before the click below, because that click returns only when the modal dialog has
        // closed; `act` therefore has to leave it closed, by a successful save or by "btnFechar".
        // "Alterar" has read the row by the time the dialog is up, so the update in `meanwhile` is
        // one the program first meets when it saves. Both arguments are captured by value.
        whenModal(frmClienteEdicao, [=] {
            // An empty text stands for no change while the dialog is up, for tests that changed
            // the row before the click or want no second clerk.
            if (!meanwhile.isEmpty())
                psql(meanwhile);
            act();
        });
        button(frmClientesVisao, "btnAlterar")->click();
    }

    testsupport::MessageRecorder messages;
};

// The name is typed here and the municipality is changed by psql, so the two edits touch different
// columns of the same row. The save has to keep both without asking, in the table, in the dialog
// and in the dataset.
TEST_F(OtherClerkTest, ChangesToOtherFieldsAreMergedAndShownWithoutAQuestion)
{
    QString shownWhileSaved;
    // Reads the box while the success message is still up, since the dialog is hidden once the
    // save has finished. The visibility test skips messages that come up with the customer dialog
    // closed.
    messages.whileShown([&] {
        if (frmClienteEdicao->isVisible())
            shownWhileSaved = cliente("dedMunicipio")->text();
    });
    alter("update \"Cliente\" set cli_mun = 'Campinas' where cli_cod = 5", [] {
        type(cliente("dedNome"), "Cinco Silva");
        button(frmClienteEdicao, "btnSalvar")->click();
    });
    // The success message being the only text is the proof that no question was asked.
    EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso."}));
    EXPECT_EQ(shownWhileSaved, "Campinas");
    EXPECT_EQ(customer(), "Cinco Silva|Centro|Campinas");
    // The other clerk's value has also reached the program's own row, although "Atualizar" was not
    // pressed.
    EXPECT_EQ(dmlPrincipal->qryCliente.findField("cli_mun")->text(), "Campinas");
    EXPECT_EQ(dmlPrincipal->qryCliente.pendingCount(), 0);

    // A state too, through its own statements.
    whenModal(frmEstadoEdicao, [] {
        psql("update \"Estado\" set est_sgl = 'AX' where est_cod = 12");
        type(child<dbwidgets::DBEdit>(frmEstadoEdicao, "dedNome"), "Acre (AC)");
        button(frmEstadoEdicao, "btnSalvar")->click();
    });
    // Drops the customer's message so that the comparison below sees the state's alone. The two
    // windows word it differently: a full stop for customers, an exclamation mark for states.
    messages.clear();
    button(frmEstadosVisao, "btnAlterar")->click();
    EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso!"}));
    EXPECT_EQ(psql("select est_nom || '|' || est_sgl from \"Estado\" where est_cod = 12"),
              "Acre (AC)|AX");
    EXPECT_EQ(dmlPrincipal->qryEstado.field(2)->text(), "AX");
}

// Sets up one conflict three times: the name is changed by both sides, the district only here and
// the municipality only by the other clerk. The answer decides the name alone; with Yes or No the
// other two columns are merged, while Cancel sends nothing and leaves the other clerk's "Nome
// dele|Centro|Campinas".
TEST_F(OtherClerkTest, AFieldBothChangedIsAskedAboutAndEachAnswerDoesWhatItSays)
{
    const struct
    {
        const char* what;
        QMessageBox::StandardButton answer;
        const char* stored;
    } cases[] = {
        {"Gravar o meu", QMessageBox::Yes, "Meu nome|Bairro novo|Campinas"},
        {"Manter o gravado", QMessageBox::No, "Nome dele|Bairro novo|Campinas"},
        {"Cancelar", QMessageBox::Cancel, "Nome dele|Centro|Campinas"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the row back to its first values, and "Atualizar" makes the program list them, so
        // no case inherits the outcome of the one before.
        psql("update \"Cliente\" set cli_nom = 'Cinco', cli_bai = 'Centro', cli_mun = 'Santos'");
        button(frmClientesVisao, "btnAtualizar")->click();
        messages.clear();
        messages.answer({c.answer});
        bool stayedOpen = false;
        alter("update \"Cliente\" set cli_nom = 'Nome dele', cli_mun = 'Campinas'", [&] {
            type(cliente("dedNome"), "Meu nome");
            type(cliente("dedBairro"), "Bairro novo");
            button(frmClienteEdicao, "btnSalvar")->click();
            // Noted before the dialog is closed by hand. After Cancel it is still open and has to
            // be closed here, or the click inside alter would not return.
            stayedOpen = frmClienteEdicao->isVisible();
            if (stayedOpen)
                button(frmClienteEdicao, "btnFechar")->click();
        });
        ASSERT_FALSE(messages.requests().isEmpty());
        const gui::MessageRequest& box = messages.requests()[0];
        EXPECT_EQ(box.title, gui::Application::title());
        EXPECT_EQ(box.icon, QMessageBox::Question);
        EXPECT_EQ(box.captions.value(QMessageBox::Yes), "Gravar o meu");
        EXPECT_EQ(box.captions.value(QMessageBox::No), "Manter o gravado");
        EXPECT_EQ(box.captions.value(QMessageBox::Cancel), "Cancelar");
        // Only the field both changed, with both values.
        EXPECT_TRUE(box.text.contains("cli_nom: gravado \"Nome dele\", o seu \"Meu nome\""))
            << box.text.toStdString();
        // The municipality changed only on the server and the district only in the dialog, so
        // neither is a conflict and neither may be listed.
        EXPECT_FALSE(box.text.contains("cli_mun")) << box.text.toStdString();
        EXPECT_FALSE(box.text.contains("cli_bai")) << box.text.toStdString();
        EXPECT_EQ(customer(), QString(c.stored));
        if (c.answer == QMessageBox::Cancel) {
            // As after a refused save: nothing else shown, the dialog open,
            // the change pending.
            EXPECT_EQ(messages.requests().size(), 1);
            EXPECT_TRUE(stayedOpen);
            EXPECT_EQ(dmlPrincipal->qryCliente.pendingCount(), 1);
            EXPECT_TRUE(dmlPrincipal->qryCliente.isPending(0));
            // The next save asks again while the conflict stands.
            messages.clear();
            // Only the postal code is typed this time, yet "Meu nome" and "Bairro novo" are
            // stored: the change held back by Cancel goes out with the new one. The two boxes are
            // the repeated question and the success message.
            messages.answer({QMessageBox::Yes});
            alter({}, [] {
                type(cliente("dedCEP"), "11000-000");
                button(frmClienteEdicao, "btnSalvar")->click();
            });
            EXPECT_EQ(messages.requests().size(), 2);
            EXPECT_EQ(messages.requests().value(1).text, "Dados salvos com sucesso.");
            EXPECT_EQ(customer(), "Meu nome|Bairro novo|Campinas");
        } else {
            EXPECT_FALSE(stayedOpen);
            EXPECT_EQ(messages.texts().value(1), "Dados salvos com sucesso.");
            EXPECT_EQ(dmlPrincipal->qryCliente.pendingCount(), 0);
            // The first part of the expected text is the name, so for No this checks that the
            // dataset gave up "Meu nome" for the stored "Nome dele".
            EXPECT_EQ(dmlPrincipal->qryCliente.findField("cli_nom")->text(),
                      QString(c.stored).section('|', 0, 0));
        }
    }
}

// Runs three deletions: one declined at the second question, one confirmed at it, and one of an
// unchanged row that needs a single question. The second question depends on the server's row
// differing from the one the program last read.
TEST_F(OtherClerkTest, DeletingARowAnotherClerkChangedAsksShowingWhatItHoldsNow)
{
    psql("update \"Cliente\" set cli_mun = 'Campinas' where cli_cod = 5");
    // "Excluir" confirmed, then asked again: No keeps the row, as stored now.
    messages.answer({QMessageBox::Yes, QMessageBox::No});
    button(frmClientesVisao, "btnExcluir")->click();
    ASSERT_EQ(messages.requests().size(), 2);
    const gui::MessageRequest& box = messages.requests()[1];
    EXPECT_EQ(box.icon, QMessageBox::Question);
    EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(box.text.contains("cli_mun: \"Campinas\"")) << box.text.toStdString();
    // The street is not set when the customer is inserted, so it is null and stands for the empty
    // values in the list.
    EXPECT_TRUE(box.text.contains("cli_lgd: (vazio)")) << box.text.toStdString();
    EXPECT_EQ(customer(), "Cinco|Centro|Campinas");
    auto* grid = child<dbwidgets::DBGrid>(frmClientesVisao, "dgrClientes");
    ASSERT_EQ(grid->model()->rowCount(), 1);
    // Answering No also brings the listed row up to date, so it takes the further change made
    // below to bring the second question up again.
    EXPECT_EQ(dmlPrincipal->qryCliente.findField("cli_mun")->text(), "Campinas");
    EXPECT_EQ(dmlPrincipal->qryCliente.pendingCount(), 0);

    // Changed once more, and this time Yes: deleted.
    psql("update \"Cliente\" set cli_bai = 'Gonzaga' where cli_cod = 5");
    messages.clear();
    messages.answer({QMessageBox::Yes, QMessageBox::Yes});
    button(frmClientesVisao, "btnExcluir")->click();
    EXPECT_EQ(messages.requests().size(), 2);
    EXPECT_EQ(psql("select count(*) from \"Cliente\""), "0");
    EXPECT_EQ(grid->model()->rowCount(), 0);

    // A row nobody else changed is deleted at the first Yes, as always.
    psql("insert into \"Cliente\" (cli_cod, cli_nom) values (8, 'Oito')");
    // Customer 8 was inserted behind the program's back; it has to be read before "Excluir" has a
    // row to act on.
    button(frmClientesVisao, "btnAtualizar")->click();
    messages.clear();
    messages.answer({QMessageBox::Yes});
    button(frmClientesVisao, "btnExcluir")->click();
    EXPECT_EQ(messages.requests().size(), 1);
    EXPECT_EQ(psql("select count(*) from \"Cliente\""), "0");
}

// Here the other clerk acts before "Alterar" is pressed, not while the dialog is up. A changed row
// is shown with its new values and no message; a deleted one is reported, leaves the grid, and
// opens no dialog.
TEST_F(OtherClerkTest, AlterarShowsWhatTheServerHoldsNowOrThatTheRowIsGone)
{
    QString shown;
    psql("update \"Cliente\" set cli_mun = 'Campinas' where cli_cod = 5");
    alter({}, [&] {
        shown = cliente("dedMunicipio")->text();
        button(frmClienteEdicao, "btnFechar")->click();
    });
    EXPECT_EQ(shown, "Campinas");
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();

    psql("delete from \"Cliente\"");
    bool dialogShown = false;
    // Armed although no dialog is expected: if one did open it would be noted and closed, and the
    // test would fail at the end instead of waiting on a modal window.
    whenModal(frmClienteEdicao, [&] {
        dialogShown = true;
        button(frmClienteEdicao, "btnFechar")->click();
    });
    button(frmClientesVisao, "btnAlterar")->click();
    EXPECT_EQ(messages.texts(),
              QStringList({QString::fromUtf8("O registro foi excluído por outro usuário.")}));
    EXPECT_EQ(child<dbwidgets::DBGrid>(frmClientesVisao, "dgrClientes")->model()->rowCount(), 0);
    EXPECT_EQ(dmlPrincipal->qryCliente.pendingCount(), 0);
    EXPECT_FALSE(dialogShown);
}

TEST_F(OtherClerkTest, ARowAnotherClerkDeletedFailsToSaveAsBefore)
{
    alter("delete from \"Cliente\"", [] {
        type(cliente("dedNome"), "Cinco Silva");
        button(frmClienteEdicao, "btnSalvar")->click();
        // The dialog may still be up after the refused save, and it has to be closed for the click
        // in alter to return.
        if (frmClienteEdicao->isVisible())
            button(frmClienteEdicao, "btnFechar")->click();
    });
    ASSERT_EQ(messages.requests().size(), 1);
    EXPECT_EQ(messages.requests()[0].kind, gui::MessageRequest::ErrorReport);
    EXPECT_TRUE(messages.texts()[0].contains("The record to update was not found"));
    // The refused save must not bring the deleted customer back as a new row.
    EXPECT_EQ(psql("select count(*) from \"Cliente\""), "0");
}

} // namespace
