// How a cell of the ranking list is drawn: the row's background, selection and focus as the style
// draws them, the text in the list's font between margins of WindowLayout::kCellTextMargin, elided
// with "…" only when it is wider than that; and a tooltip with the cell's whole text where the cell
// does not show all of it.
#pragma once

#include <QStyledItemDelegate>

class RankingCellDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The cell's text as it is (ToolTipRole), when the cell elides it or shows it otherwise (a name's
    // control characters as U+FFFD); no tooltip for a cell that shows its text whole as it is.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Whether the cell at `index`, drawn with `option`, shows its text without eliding it.
    bool textFits(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // The room for a cell's text in a cell of `width` pixels.
    static int textWidth(int width);
};
