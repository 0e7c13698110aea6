/*
 * Gives dataset tests a freshly reset schema for each test, a way to add rows through a dataset,
 * and two views to compare: what the dataset has cached and what psql finds stored.
 */
#pragma once

// The two registers' datasets on a fresh schema.

#include "odbc/error.h"
#include "support/registerdatasets.h"
#include "support/testdatabase.h"
#include "support/tracerecorder.h"

#include <gtest/gtest.h>

class DatasetTest : public ::testing::Test, public testsupport::RegisterDatasets
{
protected:
    void SetUp() override { testsupport::resetSchema(); }

    // Appends and posts a row given field by field.
    static void appendRow(dataset::QueryDataset& ds, const QList<odbc::Value>& values)
    {
        ds.append();
        // Values go by field position; a null is skipped, leaving the field as append() made it.
        for (int i = 0; i < values.size(); ++i)
            if (!odbc::isNull(values[i]))
                ds.field(i)->setValue(values[i]);
        ds.post();
    }

    // Every cached row as "v|v|v", null as "null".
    static QStringList rows(dataset::QueryDataset& ds)
    {
        // Fetched to the end first, or rowCount() could miss rows.
        ds.fetchAll();
        QStringList result;
        for (int r = 0; r < ds.rowCount(); ++r) {
            QStringList values;
            for (int f = 0; f < ds.fieldCount(); ++f) {
                const odbc::Value v = ds.value(r, f);
                // A field that isn't integer must hold text, or std::get throws.
                values << (odbc::isNull(v)            ? QStringLiteral("null")
                           : ds.field(f)->isInteger() ? QString::number(std::get<qint32>(v))
                                                      : std::get<QString>(v));
            }
            result << values.join(u'|');
        }
        return result;
    }

    static QString storedStates()
    {
        // concat_ws skips nulls, so a missing name leaves no empty place.
        return testsupport::psql(
            "select string_agg(concat_ws('|', est_cod, est_nom, est_sgl), ',' order by est_cod) "
            "from \"Estado\"");
    }
};
