#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tallyfold::test {

// A python3 that can import openpyxl, or empty.
inline QString pythonWithOpenpyxl()
{
    for (const QString& candidate : {QStringLiteral("python3"), QStringLiteral("/usr/bin/python3")}) {
        QProcess probe;
        probe.start(candidate, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
        if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0)
            return candidate;
    }
    return {};
}

// A workbook's active sheet as openpyxl reads it:
//   {"cells": [[coordinate, value, type], ...] (non-empty cells, row by row; type "n" number,
//    "s" text), "widths": {column letter: width}, "freeze": "B2" or null,
//    "filter": "A1:C4" or null}
// or {"error": what went wrong}.
inline QJsonObject readWorkbook(const QString& python, const QString& path)
{
    static const char* const script = R"(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
cells = [[c.coordinate, c.value, c.data_type] for row in ws.iter_rows() for c in row if c.value is not None]
widths = {k: d.width for k, d in ws.column_dimensions.items()}
print(json.dumps({"cells": cells, "widths": widths, "freeze": ws.freeze_panes,
                  "filter": ws.auto_filter.ref}))
)";
    QProcess run;
    run.start(python, {QStringLiteral("-c"), QString::fromLatin1(script), path});
    if (!run.waitForFinished(60000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
        return {{QStringLiteral("error"), QString::fromLocal8Bit(run.readAllStandardError())}};
    return QJsonDocument::fromJson(run.readAllStandardOutput()).object();
}

// The cells of readWorkbook as "A1=value:type", value as JSON shows it (a number without ".0").
inline QStringList workbookCells(const QJsonObject& sheet)
{
    QStringList cells;
    for (const QJsonValue& cell : sheet[QStringLiteral("cells")].toArray()) {
        const QJsonArray c = cell.toArray();
        const QString value = c[1].isDouble() ? QString::number(c[1].toDouble(), 'g', 17) : c[1].toString();
        cells << c[0].toString() + QLatin1Char('=') + value + QLatin1Char(':') + c[2].toString();
    }
    return cells;
}

} // namespace tallyfold::test
