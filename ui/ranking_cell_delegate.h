// How a cell of the ranking list is drawn: the row's background, selection and focus as the style
// draws them, the text in the list's font between margins of WindowLayout::kCellTextMargin, elided
// with "…" only when it is wider than that; and a tooltip with the cell's whole text where the cell
// does not show all of it.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QStaticText>
#include <QString>
#include <QStyledItemDelegate>

class RankingCellDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Draws the cells of `model`; what it keeps of their texts is forgotten whenever the model's
    // rows or cells change.
    RankingCellDelegate(const QAbstractItemModel* model, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The cell's text as it is (ToolTipRole), when the cell elides it or shows it otherwise (a name's
    // control characters as U+FFFD); no tooltip for a cell that shows its text whole as it is.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Whether the cell at `index`, drawn with `option`, shows its text without eliding it.
    bool textFits(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // The room for a cell's text in a cell of `width` pixels.
    static int textWidth(int width);

private:
    // A cell's text as last drawn: shaped once, in the list's font (set before the first paint and
    // never changed), elided for `room`.
    struct Shaped {
        QString text;
        int room = 0;
        QStaticText shown;
        int advance = 0;
        bool elided = false;
    };
    const Shaped& shaped(const QModelIndex& index, const QString& text, int room, const QFont& font,
                         const QFontMetrics& metrics) const;

    // By row and column, the cells painted since the model last changed. Shaping a text is most of
    // the cost of a paint (a colour emoji's glyph is decoded from its PNG each time), and the list
    // repaints the same cells on every hover, selection and scroll.
    mutable QHash<quint64, Shaped> shaped_;
};
