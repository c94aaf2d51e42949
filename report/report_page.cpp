// The page, section by section. Every text that comes from a file (the forum, member names,
// snapshot labels, file names) goes through html_text.h; everything else is the page's own.
#include "report/report_page.h"

#include "exports/display_width.h"
#include "report/charts.h"
#include "report/html_text.h"
#include "report/report_style.h"

namespace report {

namespace {

// A name in a table is cut at this many columns (its whole in the cell's title), so that a list of
// long names stays a list.
constexpr std::size_t kNameColumns = 40;

// The Content-Security-Policy: nothing may be fetched, run or sent; the page's own style sheet and
// data: images are all it shows.
constexpr std::string_view kPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'";

// Sign first, then the grouped magnitude: a change from 3,354 to 3,356 gives "+2", a drop of 5
// gives the minus mark and "5", and 0 is shown without any sign.
std::string signed_count(std::int64_t number) {
    const std::string digits = count_text(static_cast<std::uint64_t>(number < 0 ? -number : number));
    if (number > 0) return "+" + digits;
    if (number < 0) return "\xE2\x88\x92" + digits;
    return digits;
}

// A figure a snapshot lacks is shown as a placeholder mark, not 0, so that "unknown" and "none"
// read differently.
std::string optional_count(const std::optional<std::uint64_t>& number) {
    return number ? count_text(*number) : std::string("\xE2\x80\x93");
}

// Builds the whole page into `out_` while reading the figures through a reference, so the
// ReportData must outlive the Page; write hands `out_` over by move.
class Page {
public:
    explicit Page(const ReportData& data) : data_(data) {}

    // The order of these calls is the order of the sections on the page; each appends its markup
    // to `out_`.
    std::string write() {
        head();
        out_ += "<body><main>";
        header();
        members_section();
        levels_section();
        experience_section();
        changes_section();
        footer();
        out_ += "</main></body></html>\n";
        return std::move(out_);
    }

private:
    // Both this and period_text read the ends of `snapshots`, which needs at least one snapshot;
    // report_html returns before building a Page when there is none.
    const analysis::SnapshotFigures& newest() const { return data_.snapshots.back(); }
    // The second newest snapshot, or nullptr when there is only one; the header's cards, the
    // levels chart and the changes section all branch on it.
    const analysis::SnapshotFigures* previous() const {
        return data_.snapshots.size() >= 2 ? &data_.snapshots[data_.snapshots.size() - 2] : nullptr;
    }
    // Printable but not escaped: its caller escapes it, since the page's <title> holds plain text
    // and can take no <bdi>.
    std::string forum_text() const { return data_.forum ? exports::printable(*data_.forum) : "(no members)"; }
    // A label (a snapshot's date, or a file's name) as element content.
    void label(std::string_view text) { append_name(out_, text); }

    void head() {
        out_ += "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">";
        // The policy sits in a double-quoted attribute, so its quotes are escaped; the browser
        // reads the character references back as the same policy.
        out_ += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
        append_escaped(out_, kPolicy);
        out_ += "\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
        out_ += "<meta name=\"color-scheme\" content=\"light dark\">";
        out_ += "<meta name=\"generator\" content=\"";
        append_escaped(out_, data_.generator);
        out_ += "\"><title>";
        append_escaped(out_, forum_text() + ": members " + period_text());
        out_ += "</title><style>";
        out_ += kReportStyle;
        out_ += "</style></head>";
    }

    // One snapshot gives its label alone; more give the oldest and newest labels around a
    // separator.
    std::string period_text() const {
        const std::string first = exports::printable(data_.snapshots.front().snapshot);
        if (data_.snapshots.size() == 1) return first;
        return first + " \xE2\x80\x93 " + exports::printable(newest().snapshot);
    }

    void header() {
        out_ += "<header><h1>";
        if (data_.forum) {
            append_name(out_, *data_.forum);
        } else {
            out_ += "(no members)";
        }
        out_ += " <span class=\"what\">member report</span></h1><p class=\"muted\">";
        if (data_.snapshots.size() == 1) {
            out_ += "One snapshot, ";
            label(newest().snapshot);
        } else {
            out_ += count_text(data_.snapshots.size()) + " snapshots, ";
            label(data_.snapshots.front().snapshot);
            out_ += " to ";
            label(newest().snapshot);
        }
        out_ += "</p><dl class=\"cards\">";
        card("members", count_text(newest().members));
        // The change is taken in signed 64 bits, so a drop from 3,354 to 3,350 shows as a negative
        // 4 instead of wrapping around.
        if (const analysis::SnapshotFigures* before = previous()) {
            card(
                "since " + exports::printable(before->snapshot),
                signed_count(static_cast<std::int64_t>(newest().members) - static_cast<std::int64_t>(before->members)));
            card("joined", optional_count(newest().joined));
            card("left", optional_count(newest().left));
        }
        card("median experience", optional_count(newest().experience_median));
        out_ += "</dl></header>";
    }

    // Both parts are escaped, as a term can hold a snapshot's label.
    void card(std::string_view term, std::string_view figure) {
        out_ += "<div><dt>";
        append_escaped(out_, term);
        out_ += "</dt><dd>";
        append_escaped(out_, figure);
        out_ += "</dd></div>";
    }

    // The SVG goes in unescaped: the chart functions escape their own text. An empty chart leaves
    // an empty box.
    void figure(const std::string& svg) {
        out_ += "<div class=\"chart-box\">";
        out_ += svg;
        out_ += "</div>";
    }

    // `series` is written into the class attribute unescaped, and every caller passes one of the
    // page's own class names there; only `text` is escaped.
    void legend(std::initializer_list<std::pair<std::string_view, std::string>> keys) {
        out_ += "<ul class=\"legend\">";
        for (const auto& [series, text] : keys) {
            out_ += "<li><span class=\"key " + std::string(series) + "\"></span>";
            append_escaped(out_, text);
            out_ += "</li>";
        }
        out_ += "</ul>";
    }

    void members_section() {
        out_ += "<section id=\"members\"><h2>Members over time</h2>";
        // Both charts need two snapshots and would come back empty, so a note stands in their
        // place.
        if (data_.snapshots.size() < 2) {
            out_ += "<p class=\"note\">One snapshot: ";
            label(newest().snapshot);
            out_ += " lists " + members_text(newest().members) +
                    ". Report two snapshots or more (a tracked forum's folder) for the members over time.</p>";
        } else {
            out_ += "<figure>";
            figure(members_chart(data_.snapshots));
            legend({{"s-members", "members in each snapshot"}});
            out_ += "</figure><figure>";
            figure(movement_chart(data_.snapshots));
            legend({{"s-joined", "joined since the snapshot before"}, {"s-left", "left since the snapshot before"}});
            out_ += "</figure>";
            snapshots_table();
        }
        out_ += "</section>";
    }

    // Each snapshot's figures beside the charts: what the points and bars show, as numbers.
    void snapshots_table() {
        out_ +=
            "<div class=\"table-box tall\"><table><thead><tr><th>snapshot</th><th class=\"num\">members</th>"
            "<th class=\"num\">joined</th><th class=\"num\">left</th><th class=\"num\">median exp</th>"
            "</tr></thead><tbody>";
        // Newest first, the reverse of the footer's list, so the latest figures head the table.
        for (auto it = data_.snapshots.rbegin(); it != data_.snapshots.rend(); ++it) {
            out_ += "<tr><td class=\"name\">";
            append_name(out_, it->snapshot, 24);
            out_ += "</td><td class=\"num\">" + count_text(it->members) + "</td><td class=\"num\">" +
                    optional_count(it->joined) + "</td><td class=\"num\">" + optional_count(it->left) +
                    "</td><td class=\"num\">" + optional_count(it->experience_median) + "</td></tr>";
        }
        out_ += "</tbody></table></div>";
    }

    // levels_chart draws the previous snapshot's bars only when `before` is set, and the legend
    // names exactly the series drawn.
    void levels_section() {
        out_ += "<section id=\"levels\"><h2>Members per level</h2><figure>";
        const analysis::SnapshotFigures* before = previous();
        figure(levels_chart(before, newest()));
        if (before) {
            legend({{"s-previous", exports::printable(before->snapshot)},
                    {"s-newest", exports::printable(newest().snapshot)}});
        } else {
            legend({{"s-newest", exports::printable(newest().snapshot)}});
        }
        out_ += "</figure></section>";
    }

    void experience_section() {
        out_ += "<section id=\"experience\"><h2>Experience</h2>";
        // Empty when no member of the newest snapshot had a numeric experience; experience_chart
        // would then draw nothing as well.
        if (data_.experience.empty()) {
            out_ += "<p class=\"note\">No member of ";
            label(newest().snapshot);
            out_ += " has an experience that is a number.</p></section>";
            return;
        }
        // This counts only the members with a numeric experience, which can be fewer than
        // newest().members.
        out_ += "<p>" + members_text(data_.experience_members) + " of ";
        label(newest().snapshot);
        out_ += " by experience points; the median is " + optional_count(newest().experience_median) +
                ". Each bar covers 1, 2 or 5 to just under the next of these times a power of ten.</p><figure>";
        figure(experience_chart(data_.experience, exports::printable(newest().snapshot)));
        out_ += "</figure></section>";
    }

    void changes_section() {
        if (!data_.interval) return;
        const NewestInterval& interval = *data_.interval;
        // Dereferenced without a check: this section counts on an interval coming with at least
        // two snapshots.
        const analysis::SnapshotFigures& before = *previous();
        out_ += "<section id=\"changes\"><h2>From ";
        label(before.snapshot);
        out_ += " to ";
        label(newest().snapshot);
        out_ += "</h2><p>joined: " + count_text(interval.joined) + ", left: " + count_text(interval.left) +
                ", stayed: " + count_text(interval.stayed) + "</p><p class=\"note\">";
        label(before.snapshot);
        out_ += ": ";
        append_escaped(out_, interval.old_coverage);
        out_ += "; ";
        label(newest().snapshot);
        out_ += ": ";
        append_escaped(out_, interval.new_coverage);
        out_ += "</p><div class=\"lists\">";
        for (const analysis::DiffTable& table : interval.tables) {
            // A table is listed when it has members or is marked always_shown; an empty
            // always-shown table then reads "nobody".
            if (table.always_shown || table.members > 0) list(table);
        }
        out_ += "</div></section>";
    }

    void list(const analysis::DiffTable& table) {
        out_ += "<div class=\"list\"><h3>";
        append_escaped(out_, table.title);
        out_ += " <span class=\"count\">" + members_text(table.members) + "</span></h3>";
        if (table.members == 0) {
            out_ += "<p class=\"note\">nobody</p></div>";
            return;
        }
        // Fewer rows than members means the table was cut to `top`, e.g. 20 rows of 57 members;
        // the note then uses the table's own `order` to say which rows these are.
        if (table.rows.size() < table.members) {
            out_ += "<p class=\"note\">the first " + count_text(table.rows.size()) + " " + table.order + "</p>";
        }
        out_ += "<div class=\"table-box\"><table><thead><tr>";
        for (const std::string& header : table.headers) {
            out_ += "<th class=\"num\">";
            append_escaped(out_, header);
            out_ += "</th>";
        }
        out_ += "<th>name</th></tr></thead><tbody>";
        for (const analysis::DiffTable::Row& row : table.rows) {
            out_ += "<tr>";
            for (const std::optional<std::int64_t>& value : row.values) {
                out_ += "<td class=\"num\">";
                if (value) {
                    // Negative values get their sign from signed_count; positive ones are shown
                    // plain, with no plus sign, unlike the header's change card.
                    out_ += *value < 0 ? signed_count(*value) : count_text(static_cast<std::uint64_t>(*value));
                } else {
                    out_ += "\xE2\x80\x93";
                }
                out_ += "</td>";
            }
            out_ += "<td class=\"name\">";
            append_name(out_, row.name, kNameColumns);
            out_ += "</td></tr>";
        }
        out_ += "</tbody></table></div></div>";
    }

    // Each file name comes from outside the page, so it goes through append_name like a member
    // name and is escaped and isolated.
    void footer() {
        out_ += "<footer><p>Snapshots read, oldest first:</p><ol class=\"files\">";
        for (const analysis::SnapshotFigures& figures : data_.snapshots) {
            out_ += "<li>";
            label(figures.snapshot);
            out_ += ": ";
            append_name(out_, figures.file);
            out_ += " (" + members_text(figures.members) + ")</li>";
        }
        out_ += "</ol><p>Made with ";
        append_escaped(out_, data_.generator);
        out_ += ".</p></footer>";
    }

    const ReportData& data_;
    std::string out_;
};

}  // namespace

std::string report_html(const ReportData& data) {
    // No snapshots gives the empty string and no page at all, which keeps the front() and back()
    // reads in Page from running on an empty list.
    if (data.snapshots.empty()) return {};
    return Page(data).write();
}

}  // namespace report
