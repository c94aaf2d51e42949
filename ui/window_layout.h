// Where the window's controls stand. The layout is in pixels: an outer frame of 468 x 325 at 50, 50,
// the list on the left and the controls on its right, each at its place in the client area. A window
// made larger gives the list the extra width and height; the controls on the right keep their
// distance to the right edge. It is never made smaller than laid out.
#pragma once

#include <QFont>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <array>

#include "ranking/ranking_page.h"

struct WindowLayout {
    static constexpr QPoint kFramePosition{50, 50};
    static constexpr QSize kFrameSize{468, 325};
    // The list: 3 px left of the client area, 299 px wide, as tall as the client area.
    static constexpr int kListLeft = -3;
    static constexpr int kListWidth = 299;
    // The name column widens with the window up to this width, room for 16 Chinese characters in
    // the list's font; wider still, the experience column takes the rest.
    static constexpr int kWidestNameColumn = 200;
    // Between a cell's edge and its text, on either side. The style's own 3 px would leave a 6-digit
    // rank 34 of its column's 40 px; 2 px is the least that keeps the rank column's first digit in
    // the window (the list starts 3 px left of it, inside a 1 px frame).
    static constexpr int kCellTextMargin = 2;
    // The widest rank and experience that must show whole: 6 and 7 digits.
    static constexpr int kRankDigits = 6;
    static constexpr int kExperienceDigits = 7;

    // The client area of the window as laid out, once the window manager's decorations are known.
    static QSize laidDownClientSize(const QMargins& decorations);

    // The list's place in a client area of `client` size, of a window laid out at `laid_down`.
    static QRect listGeometry(QSize laid_down, QSize client);

    // A control on the list's right, laid out at `place`, in a client area of `client` size.
    static QRect rightHandGeometry(const QRect& place, QSize laid_down, QSize client);

    // The five columns' widths: as laid out (RankingModel::columns()) in a list of its laid-down width; `extra_width`
    // pixels wider, the name column takes them up to kWidestNameColumn and the experience column the rest. The
    // rank-change column takes what the viewport leaves of its 60 px beside the other four (less while the vertical
    // scrollbar is there), so that its right-aligned text never runs under the scrollbar or out of sight.
    static std::array<int, ranking::kRankingColumns> columnWidths(int extra_width, int viewport_width);

    // The list's font: the size the layout's pixel widths were made for, 12 px (9 pt at 96 dpi), in
    // a Chinese font whose digits are half an ideograph wide, as the desktops' small list font of the
    // time was (SimSun there; WenQuanYi Zen Hei Mono here, whose ideographs are WenQuanYi Zen Hei's).
    // Then a 6-digit rank fits its 40 px and a 7-digit experience its 50 px. Where that font is
    // missing, `base`'s family at the largest size up to 12 px at which those numbers still fit.
    static QFont listFont(const QFont& base);
};
