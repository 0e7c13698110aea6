/*
 * Builds the program's windows and data module in a fixed order and takes them down in reverse.
 * create() records each object in one shared list, which destroyObjects() walks backwards. The
 * entries are QPointers, which turn null when an object is deleted elsewhere, as a closed list
 * window is, so nothing is deleted twice.
 */
#include "varnelo/startup.h"

#include "gui/application.h"
#include "gui/guard.h"
#include "varnelo/dmdprincipal.h"
#include "varnelo/formclienteedicao.h"
#include "varnelo/formclientesvisao.h"
#include "varnelo/formestadoedicao.h"
#include "varnelo/formestadosvisao.h"
#include "varnelo/formsobre.h"
#include "varnelo/principal.h"

#include <QPointer>
#include <vector>

namespace {
// What start-up made, in the order it made it.
std::vector<QPointer<QObject>>& created()
{
    static std::vector<QPointer<QObject>> objects;
    return objects;
}

template <typename T>
void create(T*& reference, const QString& name, const std::function<void(const QString&)>& creating)
{
    // The default argument is an empty std::function, and calling that would throw.
    if (creating)
        creating(name);
    created().emplace_back(gui::Application::createForm(reference));
}
} // namespace

bool createObjects(const std::function<void(const QString&)>& creating)
{
    // Whatever the answer to the report, the program cannot go on.
    const auto terminate = gui::terminateFunction();
    // The wrapper ignores the code it is given and calls the saved function, captured by value, so
    // it does not call itself. The saved function is put back once the objects are made.
    gui::setTerminate([terminate](int) { terminate(217); });
    const bool ok = gui::guard([&] {
        create(frmPrincipal, "frmPrincipal", creating);
        create(frmClientesVisao, "frmClientesVisao", creating);
        create(frmClienteEdicao, "frmClienteEdicao", creating);
        create(frmEstadosVisao, "frmEstadosVisao", creating);
        create(frmEstadoEdicao, "frmEstadoEdicao", creating);
        create(frmSobre, "frmSobre", creating);
        create(dmlPrincipal, "dmlPrincipal", creating);
    });
    gui::setTerminate(terminate);
    if (!ok)
        terminate(217);
    return ok;
}

void destroyObjects()
{
    auto& objects = created();
    for (auto it = objects.rbegin(); it != objects.rend(); ++it)
        delete it->data(); // those already freed are null
    objects.clear();
}
