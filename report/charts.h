// The report's charts as inline SVG: the member count over time, who joined and left in each
// interval, members per level in the newest snapshot against the one before, and the spread of
// experience on a logarithmic scale. Each chart has labelled axes with units, and every point and
// bar carries a <title> with its exact figure ("level 10: 826 members"), so that hovering shows it
// and a screen reader can read it. Colours are CSS classes the page defines (Okabe–Ito, apart for
// colour-blind readers, light and dark).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/history.h"

namespace report {

// The members whose experience lies in [low, high) (high 0: no upper bound).
struct ExperienceBin {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::uint64_t members = 0;

    bool operator==(const ExperienceBin&) const = default;
};

// The bin an experience falls in: 0 alone, then 1–1, 2–4, 5–9, 10–19, 20–49, 50–99, ... (each
// decade cut at 1, 2 and 5), so that the bins are about as wide on a logarithmic axis.
ExperienceBin experience_bin(std::uint64_t experience);

// Counts experiences into bins, from the lowest bin that holds a member to the highest (the empty
// ones between included); nothing when there is no experience.
class ExperienceHistogram {
public:
    void add(std::uint64_t experience);
    std::vector<ExperienceBin> bins() const;

private:
    // Index 0: experience 0; then three per decade.
    std::vector<std::uint64_t> counts_ = std::vector<std::uint64_t>(1 + 3 * 20, 0);
};

// Each returns one <svg> element (the empty string when there is nothing to draw).
std::string members_chart(const std::vector<analysis::SnapshotFigures>& snapshots);
std::string movement_chart(const std::vector<analysis::SnapshotFigures>& snapshots);
// `previous` may be nullptr (one snapshot only).
std::string levels_chart(const analysis::SnapshotFigures* previous, const analysis::SnapshotFigures& newest);
std::string experience_chart(const std::vector<ExperienceBin>& bins, const std::string& snapshot);

}  // namespace report
