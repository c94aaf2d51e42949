#include "analysis/snapshot_part.h"

#include <algorithm>
#include <stdexcept>

#include "exports/reader.h"
#include "exports/resume.h"
#include "text/decimal.h"

namespace analysis {

namespace {

// Follows the pages of the rows as they come: each row's page is the page before it or the next.
class PageOrder {
public:
    explicit PageOrder(std::string_view forum) : forum_(forum) {}

    void take(const exports::ExportRow& row) {
        ++judgement_.rows;
        if (judgement_.state != PartState::usable) return;
        if (row.forum != forum_) {
            judgement_.state = PartState::other_forum;
            judgement_.forum = row.forum;
            return;
        }
        const std::optional<std::uint64_t> page = text::decimal_value(row.page, INT32_MAX);
        const std::int64_t number = page ? static_cast<std::int64_t>(*page) : -1;
        if (number == judgement_.pages) return;
        if (number != judgement_.pages + 1) {
            judgement_.state = PartState::pages_out_of_order;
            judgement_.page = number;
            return;
        }
        judgement_.pages = static_cast<std::int32_t>(number);
    }

    PartJudgement judgement() const { return judgement_; }

private:
    std::string_view forum_;
    PartJudgement judgement_;
};

}  // namespace

PartJudgement judge_part(std::string_view content, exports::ExportFormat format, std::string_view forum) {
    PartJudgement judgement;
    const std::optional<exports::ExportFormat> written = exports::written_format(content);
    if (written && *written != format) {
        judgement.state = PartState::other_format;
        return judgement;
    }
    PageOrder order(forum);
    try {
        // A CSV snapshot is written with the spreadsheet guard: its cells are read back without it.
        exports::resume_point(content, format, format == exports::ExportFormat::csv,
                              [&order](const exports::ExportRow& row) { order.take(row); });
    } catch (const exports::ExportReadError& error) {
        judgement.state = PartState::unreadable;
        judgement.line = error.line();
        return judgement;
    } catch (const std::runtime_error&) {
        judgement.state = PartState::unreadable;
        return judgement;
    }
    judgement = order.judgement();
    if (judgement.state == PartState::usable && judgement.pages == 0) judgement.state = PartState::no_whole_page;
    return judgement;
}

namespace {

std::optional<AsideReason> unusable(const LeftoverPart& part, exports::ExportFormat format) {
    if (!part.regular) return AsideReason::not_a_file;
    if (part.name.format != format) return AsideReason::other_format;
    switch (part.judgement.state) {
    case PartState::other_format: return AsideReason::other_format;
    case PartState::other_forum: return AsideReason::other_forum;
    case PartState::pages_out_of_order: return AsideReason::pages_out_of_order;
    case PartState::unreadable: return AsideReason::unreadable;
    case PartState::usable:
    case PartState::no_whole_page: break;
    }
    return std::nullopt;
}

}  // namespace

LeftoverPlan plan_leftovers(const std::vector<LeftoverPart>& parts, std::string_view today,
                            exports::ExportFormat format, const std::vector<std::string>& complete_dates) {
    LeftoverPlan plan;
    plan.date = today;
    const auto complete = [&](std::string_view date) {
        return std::find(complete_dates.begin(), complete_dates.end(), date) != complete_dates.end();
    };
    std::optional<std::size_t> empty;  // the first usable part with no whole page
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const LeftoverPart& part = parts[i];
        std::optional<AsideReason> reason = unusable(part, format);
        const bool holds_pages = part.judgement.state == PartState::usable;
        // A part with no whole page holds nothing of its own day: it is today's.
        const std::string_view date = holds_pages ? std::string_view(part.name.date) : today;
        if (!reason && holds_pages && date != today && part.age_seconds > kPartStaysFresh) {
            reason = AsideReason::too_old;
        }
        if (!reason && complete(date)) reason = AsideReason::day_complete;
        if (reason) {
            plan.set_aside.push_back({i, *reason});
        } else if (!holds_pages) {
            if (!empty) empty = i;
        } else if (!plan.continued) {
            plan.continued = i;
            plan.date = date;
        }
    }
    // An empty part is taken only when no part holds pages of today: it would start today's anew.
    if (!plan.continued && empty) plan.continued = empty;
    return plan;
}

std::string aside_file_name(std::string_view part_file_name, int attempt) {
    std::string_view stem = part_file_name;
    if (stem.size() > 5 && stem.substr(stem.size() - 5) == ".part") stem.remove_suffix(5);
    // Hidden, as a part is: a complete snapshot set aside must not look like one to `ls *.csv`.
    std::string name;
    if (!stem.starts_with('.')) name += '.';
    name += stem;
    name += ".aside";
    if (attempt >= 2) {
        name += '-';
        name += std::to_string(attempt);
    }
    return name;
}

}  // namespace analysis
