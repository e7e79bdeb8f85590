#pragma once

#include "components/ListModel.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tallyfold::test {

struct Row
{
    QStringList cells; // the text, then the sub-items
    bool ticked;
};

// A results table as the list would hand it over.
inline RowTable table(const std::vector<Row>& rows, const QStringList& headers = {"Results", "Count"})
{
    RowTable t;
    t.headers = headers;
    t.columns.resize(size_t(headers.size()));
    for (const Row& row : rows) {
        for (qsizetype k = 0; k < headers.size(); ++k)
            t.columns[size_t(k)].push_back(k < row.cells.size() ? row.cells[k] : QString());
        t.ticks.push_back(row.ticked ? 1 : 0);
    }
    return t;
}

// The list of the examples: apple / 3 ticked, banana split / 12 unticked.
inline RowTable appleAndBanana()
{
    return table({{{"apple", "3"}, true}, {{"banana split", "12"}, false}});
}

} // namespace tallyfold::test
