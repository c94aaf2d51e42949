#include "ui/copied_rows.h"

#include <QStringList>
#include <algorithm>

namespace {
QString one_line(QString cell) {
    for (QChar& c : cell) {
        if (c == u'\t' || c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            c = u' ';
        }
    }
    return cell;
}
}  // namespace

QString copied_rows(const QAbstractItemModel& model, QList<int> rows, int role) {
    std::sort(rows.begin(), rows.end());
    QStringList lines;
    lines.reserve(rows.size());
    for (const int row : rows) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column) {
            cells << one_line(model.index(row, column).data(role).toString());
        }
        lines << cells.join(u'\t');
    }
    return lines.join(u'\n');
}
