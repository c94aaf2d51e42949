/*
 * Keeps every cell's GBK bytes in one string, store_, with each row a fixed array of offset and
 * length slices into it. set_rows fills both in a single model reset, and data() converts a cell
 * only when the view asks for it. The member-name column is decoded from character references and,
 * for DisplayRole, made printable; the other columns are converted as they are.
 */
#include "ui/ranking_model.h"

#include <algorithm>
#include <limits>

#include "ui/widget_text.h"

namespace {
// Matches the second entry of columns().
constexpr int kMemberNameColumn = 1;
}  // namespace

RankingModel::RankingModel(QObject* parent) : QAbstractTableModel(parent) {}

const std::array<RankingModel::Column, ranking::kRankingColumns>& RankingModel::columns() {
    // Built once, on the first call, and shared by every model.
    static const std::array<Column, ranking::kRankingColumns> layout = {{
        {"排名", 40, Qt::AlignLeft},
        {"吧友的ID名字", 100, Qt::AlignLeft},
        {"级别", 40, Qt::AlignRight},
        {"经验数", 50, Qt::AlignLeft},
        {"排名上升", 60, Qt::AlignRight},
    }};
    return layout;
}

void RankingModel::clear() {
    beginResetModel();
    // Swapping with empty objects gives back the capacity too, which clear() alone on the string
    // and vector would keep.
    std::string().swap(store_);
    std::vector<Row>().swap(rows_);
    endResetModel();
}

RankingModel::Slice RankingModel::store(const text::Text& text) {
    const std::string_view bytes = text::text_of(text);
    // An empty text becomes {0, 0}, which cell() reads back as an empty view without touching
    // store_.
    if (bytes.empty()) return {};
    // Beyond 4 GiB of cell text a slice could not say where its text is; no page comes near it.
    if (store_.size() + bytes.size() > std::numeric_limits<std::uint32_t>::max()) return {};
    const Slice slice{static_cast<std::uint32_t>(store_.size()), static_cast<std::uint32_t>(bytes.size())};
    store_.append(bytes);
    return slice;
}

void RankingModel::set_rows(const std::vector<ranking::RankingRow>& rows) {
    // Capped because rowCount returns an int.
    const std::size_t count = std::min<std::size_t>(rows.size(), std::numeric_limits<int>::max());
    std::size_t bytes = 0;
    // A first pass sums the bytes so that store_ is reserved once and appends do not reallocate
    // during the fill; the reservation is capped at the same 32-bit limit that store() keeps.
    for (std::size_t k = 0; k < count; ++k) {
        for (int column = 0; column < ranking::kRankingColumns; ++column)
            bytes += text::text_of(ranking::row_cell(rows[k], column)).size();
    }
    // The reset begins before the old storage is released, so no view reads rows_ while it
    // changes.
    beginResetModel();
    std::string().swap(store_);
    std::vector<Row>().swap(rows_);
    store_.reserve(std::min<std::size_t>(bytes, std::numeric_limits<std::uint32_t>::max()));
    rows_.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        Row& row = rows_.emplace_back();
        for (int column = 0; column < ranking::kRankingColumns; ++column) {
            row[static_cast<std::size_t>(column)] = store(ranking::row_cell(rows[k], column));
        }
    }
    endResetModel();
}

std::string_view RankingModel::cell(int row, int column) const {
    // Precondition: the row and column are in range; nothing is checked here. data() checks the
    // index before calling.
    const Slice slice = rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    return std::string_view(store_).substr(slice.offset, slice.length);
}

QString RankingModel::cellText(int row, int column) const {
    const text::Text text(cell(row, column));
    return column == kMemberNameColumn ? member_name_for_display(text) : widget_text(text);
}

int RankingModel::rowCount(const QModelIndex& parent) const {
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RankingModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ranking::kRankingColumns;
}

QVariant RankingModel::data(const QModelIndex& index, int role) const {
    // The row is checked against rowCount, so an index left over from before a reset yields an
    // empty QVariant.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ranking::kRankingColumns) return {};
    switch (role) {
    case Qt::DisplayRole:
        // The name column's DisplayRole differs from kTextRole only where printable() replaced
        // something, which is what the delegate compares.
        return index.column() == kMemberNameColumn
                   ? printable_member_name(text::Text(cell(index.row(), index.column())))
                   : cellText(index.row(), index.column());
    case Qt::ToolTipRole: return plain_tooltip(cellText(index.row(), index.column()));
    case kTextRole: return cellText(index.row(), index.column());
    case Qt::TextAlignmentRole:
        // Each column's horizontal alignment is combined with vertical centring.
        return QVariant::fromValue(columns()[static_cast<std::size_t>(index.column())].alignment | Qt::AlignVCenter);
    default: return {};
    }
}

QVariant RankingModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and out-of-range sections give nothing.
    if (orientation != Qt::Horizontal || section < 0 || section >= ranking::kRankingColumns) return {};
    const Column& column = columns()[static_cast<std::size_t>(section)];
    switch (role) {
    // The titles are UTF-8 literals.
    case Qt::DisplayRole: return QString::fromUtf8(column.title);
    case Qt::TextAlignmentRole: return QVariant::fromValue(column.alignment | Qt::AlignVCenter);
    default: return {};
    }
}
