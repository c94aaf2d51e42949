/*
 * Works out the window's pixel layout: the client size left inside the fixed frame, where the list
 * and the right-hand controls go, the five column widths and the list's font. Any width beyond the
 * laid-down client goes to the list, and the right-hand controls shift right by the same amount.
 * Column widths start from RankingModel::columns(). The font size is picked by measuring the
 * font's digits against the laid-down rank and experience columns.
 */
#include "ui/window_layout.h"

#include <QFontMetrics>
#include <QString>
#include <QStringList>
#include <algorithm>

#include "ui/ranking_model.h"

namespace {
constexpr int kRankColumn = 0;
constexpr int kNameColumn = 1;
constexpr int kExperienceColumn = 3;
constexpr int kRankChangeColumn = 4;
constexpr int kLaidDownPixelSize = 12;
// Below this a list becomes hard to read; a font whose digits do not fit even so is left at it.
constexpr int kSmallestPixelSize = 8;

// `column` must lie in 0..kRankingColumns-1, since it indexes RankingModel::columns() directly.
int laidDownWidth(int column) { return RankingModel::columns()[static_cast<std::size_t>(column)].width; }

// Whether `digits` of the font's widest digit fit a column of `width` less the cell's margins.
bool digitsFit(const QFontMetrics& metrics, int digits, int width) {
    int widest = 0;
    for (char16_t digit = u'0'; digit <= u'9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
    // Uses the widest digit, so any number of that many digits fits. For example, 6 digits of 6 px
    // need 36 px and fit a 40 px column (40 - 2*2 = 36), but 7 px digits need 42 px and do not.
    return digits * widest <= width - 2 * WindowLayout::kCellTextMargin;
}
}  // namespace

QSize WindowLayout::laidDownClientSize(const QMargins& decorations) {
    return {kFrameSize.width() - decorations.left() - decorations.right(),
            kFrameSize.height() - decorations.top() - decorations.bottom()};
}

QRect WindowLayout::listGeometry(QSize laid_down, QSize client) {
    // A client narrower than laid out adds nothing, so the list is never narrower than kListWidth.
    // Its height follows the client area fully.
    const int extra = std::max(0, client.width() - laid_down.width());
    return {kListLeft, 0, kListWidth + extra, client.height()};
}

QRect WindowLayout::rightHandGeometry(const QRect& place, QSize laid_down, QSize client) {
    // Shifts by the same extra width that listGeometry gives the list, so the controls keep their
    // distance to the right edge.
    return place.translated(std::max(0, client.width() - laid_down.width()), 0);
}

std::array<int, ranking::kRankingColumns> WindowLayout::columnWidths(int extra_width, int viewport_width) {
    std::array<int, ranking::kRankingColumns> widths{};
    for (int column = 0; column < ranking::kRankingColumns; ++column) {
        widths[static_cast<std::size_t>(column)] = laidDownWidth(column);
    }
    const int extra = std::max(0, extra_width);
    // The name column takes the extra width up to kWidestNameColumn. For example, with the name
    // column 150 px wide and extra 80, it takes 50 and the experience column takes the remaining
    // 30.
    const int to_name = std::min(extra, kWidestNameColumn - widths[kNameColumn]);
    widths[kNameColumn] += to_name;
    widths[kExperienceColumn] += extra - to_name;
    int first_four = 0;
    for (int column = 0; column < kRankChangeColumn; ++column) first_four += widths[static_cast<std::size_t>(column)];
    // The rank-change column gets what is left of the viewport, between 0 and its laid-down width.
    // For example, a 280 px viewport with 230 px used by the other four columns gives it 50.
    widths[kRankChangeColumn] = std::clamp(viewport_width - first_four, 0, laidDownWidth(kRankChangeColumn));
    return widths;
}

QFont WindowLayout::listFont(const QFont& base) {
    QFont font = base;
    font.setFamilies({QStringLiteral("WenQuanYi Zen Hei Mono"), base.family()});
    // Tries 12 px down to 8 px and stops at the first size where both numbers fit. If none fits,
    // the loop ends with the font at 8 px, the last size it set.
    for (int pixels = kLaidDownPixelSize; pixels >= kSmallestPixelSize; --pixels) {
        font.setPixelSize(pixels);
        const QFontMetrics metrics(font);
        if (digitsFit(metrics, kRankDigits, laidDownWidth(kRankColumn)) &&
            digitsFit(metrics, kExperienceDigits, laidDownWidth(kExperienceColumn))) {
            break;
        }
    }
    return font;
}
