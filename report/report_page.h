// The report as one HTML page: the forum, the period and the files; the members over time with
// who joined and left in each interval; members per level in the newest snapshot against the one
// before; the spread of experience; and the newest interval's tables. One self-contained file (UTF-8,
// no script, no request for anything: its Content-Security-Policy allows its own inline style and
// data: images only), so that it can be mailed, attached or opened offline; light and dark, readable
// on a phone and on A4 paper.
#pragma once

#include <string>

#include "report/report_data.h"

namespace report {

std::string report_html(const ReportData& data);

}  // namespace report
