// The charts as SVG text. One geometry for all of them: a 640-unit-wide drawing (the page scales it
// to its column, never below a width at which its text stays readable), the plot inside margins
// that hold the axis labels, text 14 units high.
#include "report/charts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "exports/display_width.h"
#include "report/html_text.h"

namespace report {

ExperienceBin experience_bin(std::uint64_t experience) {
    if (experience == 0) return {0, 1, 0};
    std::uint64_t decade = 1;
    while (experience / decade >= 10) decade *= 10;
    // The highest decade that 64 bits reach holds only 1e19 to the largest number: one bin, unbounded.
    if (decade == 10'000'000'000'000'000'000ULL) return {decade, 0, 0};
    const std::uint64_t leading = experience / decade;
    if (leading < 2) return {decade, 2 * decade, 0};
    if (leading < 5) return {2 * decade, 5 * decade, 0};
    return {5 * decade, 10 * decade, 0};
}

namespace {

// A bin's index in the histogram's counts: 0 for experience 0, then three per decade.
std::size_t bin_index(std::uint64_t experience) {
    if (experience == 0) return 0;
    std::size_t decades = 0;
    while (experience >= 10) {
        experience /= 10;
        ++decades;
    }
    return 1 + 3 * decades + (experience < 2 ? 0 : experience < 5 ? 1 : 2);
}

std::uint64_t bin_low(std::size_t index) {
    if (index == 0) return 0;
    std::uint64_t decade = 1;
    for (std::size_t d = 0; d < (index - 1) / 3; ++d) decade *= 10;
    static constexpr std::uint64_t kLeading[] = {1, 2, 5};
    return kLeading[(index - 1) % 3] * decade;
}

}  // namespace

void ExperienceHistogram::add(std::uint64_t experience) { ++counts_[bin_index(experience)]; }

std::vector<ExperienceBin> ExperienceHistogram::bins() const {
    std::vector<ExperienceBin> bins;
    std::size_t first = counts_.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        if (counts_[i] == 0) continue;
        first = std::min(first, i);
        last = i;
    }
    if (first == counts_.size()) return bins;
    for (std::size_t i = first; i <= last; ++i) {
        ExperienceBin bin = experience_bin(bin_low(i));
        bin.members = counts_[i];
        bins.push_back(bin);
    }
    return bins;
}

namespace {

constexpr double kWidth = 640;
constexpr double kLeft = 76;
constexpr double kRight = 44;  // room for the newest snapshot's label, centred on the last point
constexpr double kTop = 16;
constexpr double kBottom = 58;
constexpr double kHeight = 300;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
// A point's dot: its radius, and the width it takes with its ring (see the style).
constexpr double kPointRadius = 4.5;
constexpr double kPointSpan = 2 * (kPointRadius + 1.5);
constexpr double kPlotBottom = kHeight - kBottom;
constexpr double kPlotHeight = kPlotBottom - kTop;

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string_view shown = text;
    if (shown.ends_with(".0")) shown.remove_suffix(2);
    return std::string(shown);
}

// An axis of whole numbers from `low` to `high`, with about five ticks at steps of 1, 2 or 5 times
// a power of ten.
struct Scale {
    double low;
    double high;
    double step;

    double y(double value) const { return kPlotBottom - (value - low) / (high - low) * kPlotHeight; }
};

Scale nice_scale(double low, double high) {
    if (high <= low) high = low + 1;
    const double rough = (high - low) / 5;
    double step = std::pow(10.0, std::floor(std::log10(rough)));
    if (rough / step > 5) {
        step *= 10;
    } else if (rough / step > 2) {
        step *= 5;
    } else if (rough / step > 1) {
        step *= 2;
    }
    step = std::max(step, 1.0);
    return {std::floor(low / step) * step, std::ceil(high / step) * step, step};
}

std::string tick_text(double value) {
    const std::string digits = count_text(static_cast<std::uint64_t>(std::llround(std::fabs(value))));
    return value < 0 ? "\xE2\x88\x92" + digits : digits;  // a real minus sign
}

// A power of ten as an axis label: "100", "10k", "1M", "1e12".
std::string short_count(std::uint64_t power) {
    if (power < 1000) return std::to_string(power);
    if (power < 1'000'000) return std::to_string(power / 1000) + "k";
    if (power < 1'000'000'000) return std::to_string(power / 1'000'000) + "M";
    int exponent = 0;
    while (power >= 10) {
        power /= 10;
        ++exponent;
    }
    return "1e" + std::to_string(exponent);
}

class Svg {
public:
    // `description` names the chart for a screen reader (the svg's first <title>).
    explicit Svg(std::string_view description) {
        out_ +=
            "<svg class=\"chart\" viewBox=\"0 0 " + number(kWidth) + " " + number(kHeight) + "\" role=\"img\"><title>";
        append_escaped(out_, description);
        out_ += "</title>";
    }

    // Grid lines and labels of the vertical axis, and its title turned upright; `absolute` shows
    // negative ticks without their sign (the movement chart's lower half counts members who left).
    void vertical_axis(const Scale& scale, std::string_view title, bool absolute = false) {
        for (double value = scale.low; value <= scale.high + scale.step / 2; value += scale.step) {
            const std::string y = number(scale.y(value));
            out_ += "<line class=\"grid\" x1=\"" + number(kLeft) + "\" x2=\"" + number(kWidth - kRight) + "\" y1=\"" +
                    y + "\" y2=\"" + y + "\"/>";
            out_ += "<text class=\"tick\" x=\"" + number(kLeft - 6) + "\" y=\"" + y +
                    "\" text-anchor=\"end\" dominant-baseline=\"middle\">" +
                    tick_text(absolute ? std::fabs(value) : value) + "</text>";
        }
        out_ += "<text class=\"axis-title\" transform=\"translate(16 " + number(kTop + kPlotHeight / 2) +
                ") rotate(-90)\" text-anchor=\"middle\">";
        append_escaped(out_, title);
        out_ += "</text>";
    }

    void horizontal_axis(std::string_view title) {
        out_ += "<line class=\"axis\" x1=\"" + number(kLeft) + "\" x2=\"" + number(kWidth - kRight) + "\" y1=\"" +
                number(kPlotBottom) + "\" y2=\"" + number(kPlotBottom) + "\"/>";
        out_ += "<text class=\"axis-title\" x=\"" + number(kLeft + kPlotWidth / 2) + "\" y=\"" + number(kHeight - 8) +
                "\" text-anchor=\"middle\">";
        append_escaped(out_, title);
        out_ += "</text>";
    }

    // A label under the horizontal axis, centred on `x`; `text` is shown as a name is (it may come
    // from a file's name) and cut to `columns` columns.
    void tick_below(double x, std::string_view text, std::size_t columns = 12) {
        const std::string shown = exports::printable(text);
        out_ += "<text class=\"tick\" x=\"" + number(x) + "\" y=\"" + number(kPlotBottom + 22) +
                "\" text-anchor=\"middle\">";
        append_escaped(out_, exports::fit_width(shown, columns));
        out_ += "</text>";
    }

    // A bar from `y_from` to `y_to`, with its figure as its title.
    void bar(std::string_view series, double x, double width, double y_from, double y_to, std::string_view title) {
        const double top = std::min(y_from, y_to);
        // A bar of a few members still shows as a sliver.
        const double height = std::max(std::fabs(y_to - y_from), y_to == y_from ? 0.0 : 1.0);
        out_ += "<rect class=\"" + std::string(series) + "\" x=\"" + number(x) + "\" y=\"" + number(top) +
                "\" width=\"" + number(width) + "\" height=\"" + number(height) + "\"><title>";
        append_escaped(out_, exports::printable(title));
        out_ += "</title></rect>";
    }

    void point(std::string_view series, double x, double y, std::string_view title) {
        out_ += "<circle class=\"" + std::string(series) + "\" cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"" +
                number(kPointRadius) + "\"><title>";
        append_escaped(out_, exports::printable(title));
        out_ += "</title></circle>";
    }

    void line(std::string_view series, const std::vector<std::pair<double, double>>& points) {
        out_ += "<polyline class=\"" + std::string(series) + "\" points=\"";
        for (const auto& [x, y] : points) out_ += number(x) + "," + number(y) + " ";
        out_ += "\"/>";
    }

    std::string finish() { return std::move(out_) + "</svg>"; }

private:
    std::string out_;
};

// Which of `count` labels along the horizontal axis are shown: at most `room` of them, always the
// last (the newest).
bool labelled(std::size_t index, std::size_t count, std::size_t room) {
    const std::size_t stride = (count + room - 1) / room;
    return (count - 1 - index) % std::max<std::size_t>(stride, 1) == 0;
}

}  // namespace

std::string members_chart(const std::vector<analysis::SnapshotFigures>& snapshots) {
    if (snapshots.size() < 2) return {};
    std::uint64_t low = snapshots.front().members;
    std::uint64_t high = low;
    for (const auto& figures : snapshots) {
        low = std::min(low, figures.members);
        high = std::max(high, figures.members);
    }
    const Scale scale = nice_scale(static_cast<double>(low), static_cast<double>(high));
    Svg svg("Members in each snapshot");
    svg.vertical_axis(scale, "members");
    svg.horizontal_axis("snapshot");
    const double gap = kPlotWidth / static_cast<double>(snapshots.size() - 1);
    std::vector<std::pair<double, double>> points;
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        points.emplace_back(kLeft + gap * static_cast<double>(i), scale.y(static_cast<double>(snapshots[i].members)));
    }
    svg.line("s-members", points);
    // A point is a dot ringed in the background's colour. Dots closer than a dot's width (a year of
    // daily snapshots: under 2 px apart) would each ring over the dot and the line before it, and
    // leave nothing but the newest dot: then only the newest is drawn, the others kept unpainted
    // for their figures (hovering, a screen reader).
    const bool dense = gap < kPointSpan;
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        if (labelled(i, snapshots.size(), 5)) svg.tick_below(points[i].first, snapshots[i].snapshot);
        const bool newest = i + 1 == snapshots.size();
        svg.point(dense && !newest ? "s-members unpainted" : "s-members", points[i].first, points[i].second,
                  snapshots[i].snapshot + ": " + members_text(snapshots[i].members));
    }
    return svg.finish();
}

std::string movement_chart(const std::vector<analysis::SnapshotFigures>& snapshots) {
    if (snapshots.size() < 2) return {};
    std::uint64_t joined = 0;
    std::uint64_t left = 0;
    for (const auto& figures : snapshots) {
        joined = std::max(joined, figures.joined.value_or(0));
        left = std::max(left, figures.left.value_or(0));
    }
    const Scale scale = nice_scale(-static_cast<double>(left), static_cast<double>(std::max<std::uint64_t>(joined, 1)));
    Svg svg("Members who joined (up) and left (down) since the snapshot before");
    svg.vertical_axis(scale, "members joined / left", true);
    svg.horizontal_axis("snapshot (against the one before)");
    const std::size_t intervals = snapshots.size() - 1;
    const double band = kPlotWidth / static_cast<double>(intervals);
    const double width = std::max(band * 0.7, 1.0);
    for (std::size_t i = 1; i < snapshots.size(); ++i) {
        const auto& figures = snapshots[i];
        const double x = kLeft + band * static_cast<double>(i - 1) + (band - width) / 2;
        if (figures.joined) {
            svg.bar("s-joined", x, width, scale.y(0), scale.y(static_cast<double>(*figures.joined)),
                    figures.snapshot + ": " + count_text(*figures.joined) + " joined");
        }
        if (figures.left) {
            svg.bar("s-left", x, width, scale.y(0), scale.y(-static_cast<double>(*figures.left)),
                    figures.snapshot + ": " + count_text(*figures.left) + " left");
        }
        if (labelled(i - 1, intervals, 5)) svg.tick_below(x + width / 2, figures.snapshot);
    }
    return svg.finish();
}

std::string levels_chart(const analysis::SnapshotFigures* previous, const analysis::SnapshotFigures& newest) {
    // Levels 1 to 18, then the members of any other level when a snapshot has some.
    const bool other = newest.levels[0] > 0 || (previous && previous->levels[0] > 0);
    std::vector<std::size_t> levels;
    for (std::size_t level = analysis::kLowestLevel; level <= analysis::kHighestLevel; ++level) levels.push_back(level);
    if (other) levels.push_back(0);
    std::uint64_t high = 1;
    for (const std::size_t level : levels) {
        high = std::max(high, newest.levels[level]);
        if (previous) high = std::max(high, previous->levels[level]);
    }
    const Scale scale = nice_scale(0, static_cast<double>(high));
    Svg svg(previous ? "Members per level in " + newest.snapshot + " against " + previous->snapshot
                     : "Members per level in " + newest.snapshot);
    svg.vertical_axis(scale, "members");
    svg.horizontal_axis("level");
    const double band = kPlotWidth / static_cast<double>(levels.size());
    const double width = band * (previous ? 0.38 : 0.7);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const std::size_t level = levels[i];
        const std::string name = level == 0 ? std::string("other levels") : "level " + std::to_string(level);
        const double start = kLeft + band * static_cast<double>(i) + band * 0.12;
        if (previous) {
            svg.bar("s-previous", start, width, scale.y(0), scale.y(static_cast<double>(previous->levels[level])),
                    name + " on " + previous->snapshot + ": " + members_text(previous->levels[level]));
        }
        svg.bar("s-newest", previous ? start + width : start, width, scale.y(0),
                scale.y(static_cast<double>(newest.levels[level])), name + ": " + members_text(newest.levels[level]));
        svg.tick_below(kLeft + band * (static_cast<double>(i) + 0.5), level == 0 ? "other" : std::to_string(level));
    }
    return svg.finish();
}

std::string experience_chart(const std::vector<ExperienceBin>& bins, const std::string& snapshot) {
    if (bins.empty()) return {};
    // Each bin as wide as its share of a decade on the logarithmic axis; the bin of experience 0,
    // which a logarithmic axis cannot place, as wide as a third of a decade before the rest.
    std::vector<double> widths;
    double total = 0;
    for (const ExperienceBin& bin : bins) {
        const double high = bin.high == 0 ? static_cast<double>(bin.low) * 2 : static_cast<double>(bin.high);
        widths.push_back(bin.low == 0 ? 0.33 : std::log10(high / static_cast<double>(bin.low)));
        total += widths.back();
    }
    std::uint64_t high = 1;
    for (const ExperienceBin& bin : bins) high = std::max(high, bin.members);
    const Scale scale = nice_scale(0, static_cast<double>(high));
    Svg svg("Members by experience points in " + snapshot + ", on a logarithmic scale");
    svg.vertical_axis(scale, "members");
    svg.horizontal_axis("experience points (logarithmic scale)");
    double x = kLeft;
    double last_label = -1000;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const ExperienceBin& bin = bins[i];
        const double width = widths[i] / total * kPlotWidth;
        std::string range;
        if (bin.low == 0) {
            range = "0";
        } else if (bin.high == 0) {
            range = count_text(bin.low) + " or more";
        } else if (bin.high - bin.low == 1) {
            range = count_text(bin.low);
        } else {
            range = count_text(bin.low) + "\xE2\x80\x93" + count_text(bin.high - 1);
        }
        svg.bar("s-experience", x + 0.5, std::max(width - 1, 0.5), scale.y(0),
                scale.y(static_cast<double>(bin.members)), range + " experience: " + members_text(bin.members));
        // A tick at each power of ten, and at 0.
        const bool power_of_ten = bin.low > 0 && [&] {
            std::uint64_t value = bin.low;
            while (value % 10 == 0) value /= 10;
            return value == 1;
        }();
        if (bin.low == 0) svg.tick_below(x + width / 2, "0");
        // Labels far enough apart not to run into each other.
        if (power_of_ten && x - last_label >= 44) {
            svg.tick_below(x, short_count(bin.low));
            last_label = x;
        }
        x += width;
    }
    return svg.finish();
}

}  // namespace report
