// The report page's one style sheet: the font stack, the colours (Okabe–Ito, which stay apart for
// colour-blind readers) in light and dark, the layout for a phone's width and for A4 paper.
#pragma once

#include <string_view>

namespace report {

extern const std::string_view kReportStyle;

}  // namespace report
