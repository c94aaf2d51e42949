/*
 * Draws each ranking cell by letting the style paint the item's background, hover, selection and
 * focus, and then drawing the text itself from a cache of shaped, possibly elided QStaticText. The
 * cache is keyed by row and column. An entry is reused only while both its text and its room are
 * unchanged. The cache is emptied on any change signal from the model, or once it holds
 * kMostShapedCells entries. paint and textFits both go through shaped(), so the tooltip decision
 * in helpEvent sees the eliding that the cell is drawn with.
 */
#include "ui/ranking_cell_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>
#include <QtMath>
#include <algorithm>

#include "ui/ranking_model.h"
#include "ui/window_layout.h"

namespace {
// More cells than a screen shows many times over: a list scrolled through a page of very many rows
// starts again rather than keeping them all.
constexpr qsizetype kMostShapedCells = 4096;
}  // namespace

RankingCellDelegate::RankingCellDelegate(const QAbstractItemModel* model, QObject* parent)
    : QStyledItemDelegate(parent) {
    // Entries are keyed by position only, so after rows change or move, a kept entry may belong to
    // another text; shaped() would notice the differing text anyway, but clearing drops every such
    // entry at once.
    const auto forget = [this] { shaped_.clear(); };
    connect(model, &QAbstractItemModel::modelReset, this, forget);
    connect(model, &QAbstractItemModel::dataChanged, this, forget);
    connect(model, &QAbstractItemModel::layoutChanged, this, forget);
    connect(model, &QAbstractItemModel::rowsInserted, this, forget);
    connect(model, &QAbstractItemModel::rowsRemoved, this, forget);
    connect(model, &QAbstractItemModel::rowsMoved, this, forget);
}

const RankingCellDelegate::Shaped& RankingCellDelegate::shaped(const QModelIndex& index, const QString& text, int room,
                                                               const QFont& font, const QFontMetrics& metrics) const {
    // Row in the upper 32 bits, column in the lower 32: row 3, column 1 gives 0x0000000300000001,
    // so no two cells of a valid index share a key.
    const quint64 key = (static_cast<quint64>(index.row()) << 32) | static_cast<quint32>(index.column());
    auto found = shaped_.find(key);
    // A resized column changes `room`, and an edited cell changes `text`; either one makes the
    // text be shaped again.
    if (found != shaped_.end() && found->room == room && found->text == text) return *found;
    // At the cap the whole cache is dropped, not one entry: the 4097th distinct cell starts from
    // an empty hash.
    if (shaped_.size() >= kMostShapedCells) shaped_.clear();
    // The full text is shaped first only to measure it; qCeil counts a width of 100.2 px as 101,
    // so that text is elided in a room of 100.
    Shaped cell{text, room, QStaticText(text), 0, false};
    cell.shown.setTextFormat(Qt::PlainText);
    cell.shown.prepare(QTransform(), font);
    cell.advance = qCeil(cell.shown.size().width());
    if (cell.advance > room) {
        cell.elided = true;
        // The elided text is shaped again so that `advance` is its own width, which the alignment
        // in paint needs.
        cell.shown.setText(metrics.elidedText(text, Qt::ElideRight, room));
        cell.shown.prepare(QTransform(), font);
        cell.advance = qCeil(cell.shown.size().width());
    }
    // insert replaces any stale entry for this key; the returned reference stays valid only until
    // shaped_ changes again, so callers use it before their next call.
    return *shaped_.insert(key, std::move(cell));
}

// Clamped so that a column narrower than both margins gives a room of 0 rather than a negative
// one.
int RankingCellDelegate::textWidth(int width) { return std::max(0, width - 2 * WindowLayout::kCellTextMargin); }

void RankingCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QWidget* widget = item.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    // The style draws the background, hover, selection and focus; the text is drawn here, shaped
    // once as one line and kept until the model changes, rather than by the style's general text
    // layout (wrapping, several lines, shaped anew for each cell at each paint).
    const QString text = std::move(item.text);
    // The move leaves item.text in an unspecified state; clearing it makes sure the style draws no
    // text of its own.
    item.text.clear();
    // A plain cell (not selected, hovered or current, no brush of its own) is the view's own
    // background, which the view has painted already.
    const bool plain = !(item.state & (QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus)) &&
                       item.backgroundBrush.style() == Qt::NoBrush &&
                       !(item.features & QStyleOptionViewItem::Alternate);
    if (!plain) style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
    // An empty cell gets its decoration only; nothing is shaped or cached for it.
    if (text.isEmpty()) return;

    const QRect area =
        item.rect.marginsRemoved(QMargins(WindowLayout::kCellTextMargin, 0, WindowLayout::kCellTextMargin, 0));
    const Shaped& cell = shaped(index, text, area.width(), item.font, item.fontMetrics);
    const Qt::Alignment horizontal =
        QStyle::visualAlignment(item.direction, item.displayAlignment) & Qt::AlignHorizontal_Mask;
    // visualAlignment swaps left and right for right-to-left text. With an area whose left is 10,
    // a width of 100 and an advance of 40: right gives 109 + 1 - 40 = 70, centre gives 10 + 30 =
    // 40, and left gives 10.
    const int x = horizontal & Qt::AlignRight     ? area.right() + 1 - cell.advance
                  : horizontal & Qt::AlignHCenter ? area.left() + (area.width() - cell.advance) / 2
                                                  : area.left();
    // Centred on the font's line height rather than on the static text's size, so every cell in a
    // row shares one baseline.
    const int top = area.top() + (area.height() - item.fontMetrics.height()) / 2;

    // A disabled cell uses Disabled; an enabled cell in a window that is not active uses Inactive.
    QPalette::ColorGroup group = item.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(item.state & QStyle::State_Active)) group = QPalette::Inactive;
    painter->save();
    painter->setPen(
        item.palette.color(group, item.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(item.font);
    // Clipping to the area keeps the text, including any rounding past the room, inside the
    // margins; save and restore keep the pen, font and clip from leaking into the next cell.
    painter->setClipRect(area, Qt::IntersectClip);
    painter->drawStaticText(QPoint(x, top), cell.shown);
    painter->restore();
}

bool RankingCellDelegate::textFits(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // An empty cell counts as fitting. The room is computed as textWidth does, so it matches the
    // room paint uses whenever the cell is wider than its two margins.
    return item.text.isEmpty() ||
           !shaped(index, item.text, textWidth(item.rect.width()), item.font, item.fontMetrics).elided;
}

bool RankingCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
    // The tooltip is suppressed only when the text is shown whole and the shown text equals the
    // raw text; a name whose control characters display as U+FFFD differs from kTextRole and so
    // keeps its tooltip.
    if (event != nullptr && event->type() == QEvent::ToolTip && index.isValid() && textFits(option, index) &&
        index.data(Qt::DisplayRole) == index.data(RankingModel::kTextRole)) {
        // Hides a tooltip that is still showing for another cell, and returning true consumes the
        // event.
        QToolTip::hideText();
        return true;
    }
    // Every other case, such as an elided cell, gets the base class's tooltip from ToolTipRole.
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
