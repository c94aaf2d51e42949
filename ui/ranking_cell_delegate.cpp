#include "ui/ranking_cell_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>
#include <algorithm>

#include "ui/window_layout.h"

int RankingCellDelegate::textWidth(int width) { return std::max(0, width - 2 * WindowLayout::kCellTextMargin); }

void RankingCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QWidget* widget = item.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    // The style draws the background, hover, selection and focus; the text is drawn here, measured
    // once and laid out as one line at a point, rather than by the style's general text layout
    // (wrapping, several lines, a layout for each cell at each paint).
    const QString text = std::move(item.text);
    item.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
    if (text.isEmpty()) return;

    const QRect area = item.rect.marginsRemoved(QMargins(WindowLayout::kCellTextMargin, 0, WindowLayout::kCellTextMargin, 0));
    const QFontMetrics& metrics = item.fontMetrics;
    int advance = metrics.horizontalAdvance(text);
    QString shown;
    if (advance > area.width()) {
        shown = metrics.elidedText(text, Qt::ElideRight, area.width());
        advance = metrics.horizontalAdvance(shown);
    }
    const Qt::Alignment horizontal =
        QStyle::visualAlignment(item.direction, item.displayAlignment) & Qt::AlignHorizontal_Mask;
    const int x = horizontal & Qt::AlignRight     ? area.right() + 1 - advance
                  : horizontal & Qt::AlignHCenter ? area.left() + (area.width() - advance) / 2
                                                  : area.left();
    const int baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();

    QPalette::ColorGroup group = item.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(item.state & QStyle::State_Active)) group = QPalette::Inactive;
    painter->save();
    painter->setPen(item.palette.color(group, item.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                   : QPalette::Text));
    painter->setFont(item.font);
    painter->setClipRect(area, Qt::IntersectClip);
    painter->drawText(QPoint(x, baseline), shown.isNull() ? text : shown);
    painter->restore();
}

bool RankingCellDelegate::textFits(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    return item.fontMetrics.horizontalAdvance(item.text) <= textWidth(item.rect.width());
}

bool RankingCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
    if (event != nullptr && event->type() == QEvent::ToolTip && index.isValid() && textFits(option, index) &&
        index.data(Qt::DisplayRole) == index.data(Qt::ToolTipRole)) {
        QToolTip::hideText();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
