// The rows of the ranking list, held as the page's GBK texts and converted for display only when
// the view asks for a cell. A page under the download cap can carry hundreds of thousands of
// rows; keeping each cell as a slice of one byte store rather than as a widget item keeps such a
// page to a few dozen bytes a row, and the view lays out and converts only the rows it shows.
#pragma once

#include <QAbstractTableModel>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ranking/ranking_page.h"
#include "text/text.h"

class RankingModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit RankingModel(QObject* parent = nullptr);

    // The list's five columns as laid out: title, width in pixels and alignment.
    struct Column {
        const char* title;
        int width;
        Qt::Alignment alignment;
    };
    static const std::array<Column, ranking::kRankingColumns>& columns();

    // Removes every row and gives their memory back.
    void clear();
    // Replaces every row by `rows`, in one reset of the model. Beyond 2^31 - 1 rows or 4 GiB of
    // cell text (far beyond what a page under the download cap holds) the rest is left out.
    void set_rows(const std::vector<ranking::RankingRow>& rows);
    // The cell's GBK text as it was set.
    std::string_view cell(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // The cell's text as the page has it (a member name with the page's character references
    // decoded, its control characters kept): what the rows copy as. ToolTipRole gives it too, as
    // plain text even where it looks like markup.
    static constexpr int kTextRole = Qt::UserRole;

    // DisplayRole: the cell as shown, a member name's control characters made visible (each as
    // U+FFFD, text/printable.h's rule, so that a name beginning with a tab or a line break never
    // shows as an empty cell); ToolTipRole and kTextRole: the text as it is (the tooltip always
    // shown as plain text, see plain_tooltip); TextAlignmentRole:
    // the column's alignment.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // A cell is a slice of store_; an empty cell takes no bytes. Offsets fit in 32 bits because
    // the texts are slices of one page, which the download cap keeps far below 4 GiB.
    struct Slice {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    using Row = std::array<Slice, ranking::kRankingColumns>;

    Slice store(const text::Text& text);
    QString cellText(int row, int column) const;

    std::string store_;
    std::vector<Row> rows_;
};
