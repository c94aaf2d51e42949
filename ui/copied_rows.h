// The ranking list's rows as text for the clipboard: what a spreadsheet takes when it is pasted.
#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QString>

// The rows of `model` numbered `rows` (in any order, each once), in the model's row order: one
// line a row, '\n' between lines, each line the row's cells as `role` gives them (the ranking list
// passes its cells' texts as the page has them, not the names' shown forms), separated by tabs. A
// tab or line break inside a cell becomes a space, so that every row stays one line of the same
// cells when it is pasted.
QString copied_rows(const QAbstractItemModel& model, QList<int> rows, int role);
