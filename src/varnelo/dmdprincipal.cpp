#include "varnelo/dmdprincipal.h"

#include "dataset/querydataset.h"
#include "dataset/sqlparameters.h"

using dataset::Field;
using dataset::joinStatement;
using odbc::ValueType;

void setUpEstadoDataset(dataset::QueryDataset& qryEstado)
{
    qryEstado.setSelectSql(joinStatement({R"(select * from "Estado")"}));
    qryEstado.setInsertSql(joinStatement({
        R"(insert into "Estado")",
        R"(     values (:est_cod, :est_nom, :est_sgl))",
    }));
    qryEstado.setUpdateSql(joinStatement({
        R"(update "Estado")",
        R"(   set est_nom = :est_nom,)",
        R"(       est_sgl = :est_sgl)",
        R"( where est_cod = :est_cod)",
    }));
    qryEstado.setDeleteSql(joinStatement({
        R"(delete from "Estado")",
        R"(      where est_cod = :est_cod)",
    }));

    struct Declared
    {
        const char* name;
        ValueType type;
        const char* label;
        int width;
        int size;
    };
    const Declared fields[] = {
        {"est_cod", ValueType::Integer, "Código", 10, 0},
        {"est_nom", ValueType::Text, "Nome", 60, 60},
        {"est_sgl", ValueType::Text, "Sigla", 5, 4},
    };
    for (const Declared& d : fields) {
        auto f = std::make_unique<Field>(QString::fromUtf8(d.name), d.type, d.size);
        f->setDisplayLabel(QString::fromUtf8(d.label));
        f->setDisplayWidth(d.width);
        f->setRequired(true);
        // The update and delete statements find a state by its code.
        f->setKey(f->name() == u"est_cod");
        qryEstado.addField(std::move(f));
    }
}

void setUpClienteDataset(dataset::QueryDataset& qryCliente)
{
    qryCliente.setSelectSql(joinStatement({R"(select * from "Cliente")"}));
    qryCliente.setDeleteSql(joinStatement({
        R"(delete from "Cliente")",
        R"(      where cli_cod = :cli_cod)",
    }));
    qryCliente.setKeyFromPrimaryKey(true);
}
