/*
 * Builds the one-line messages `track` prints when it sets aside a leftover part, or finds that a
 * finished part is not a whole snapshot. aside_text joins the printable path and the aside name
 * with a reason. reason_text picks one sentence per AsideReason, taking the forum, line, page
 * figures or age from the part's judgement and name. not_whole_text serves both that switch and
 * callers that judge a finished part.
 */
#include "cli/track_lines.h"

#include "text/printable.h"

namespace cli {

namespace {

std::string format_word(exports::ExportFormat format) {
    return format == exports::ExportFormat::jsonl ? "jsonl" : "csv";
}

// Integer division truncates. 7199 s reads "1 hour", 7200 s reads "2 hours", and anything under
// 3600 s reads "0 hours".
std::string hours(std::int64_t seconds) {
    const std::int64_t whole = seconds / 3600;
    return std::to_string(whole) + (whole == 1 ? " hour" : " hours");
}

std::string reason_text(const analysis::LeftoverPart& part, analysis::AsideReason reason,
                        exports::ExportFormat wanted) {
    using analysis::AsideReason;
    switch (reason) {
    case AsideReason::not_a_file: return "it is not a regular file (a link, a pipe, a device or a folder)";
    case AsideReason::other_format:
        // other_format covers two cases. Either the name's format differs from the run's (a csv
        // part in a jsonl run), or the name matches the run yet the content was judged another
        // format.
        if (part.name.format != wanted) {
            return "it is a " + format_word(part.name.format) + " snapshot and this run writes " + format_word(wanted);
        }
        return "its name says " + format_word(part.name.format) + " but it holds another format";
    case AsideReason::other_forum:
        // The forum comes from the file's rows, so it goes through text::printable before it is
        // shown.
        return "it holds rows of the forum \"" + text::printable(part.judgement.forum) + "\"";
    case AsideReason::pages_out_of_order: return not_whole_text(part.judgement);
    case AsideReason::unreadable: return "line " + std::to_string(part.judgement.line) + " is not a row of an export";
    case AsideReason::too_old:
        return "it was last written " + hours(part.age_seconds) + " ago, too long to be the ranking of " +
               part.name.date;
    case AsideReason::day_complete: return "the snapshot of its day is complete already";
    }
    // Reached only for a value outside the enumerators; the reason is then empty.
    return "";
}

}  // namespace

std::string aside_text(const std::string& folder, const analysis::LeftoverPart& part, analysis::AsideReason reason,
                       const std::string& aside_name, exports::ExportFormat wanted) {
    return "set aside " + text::printable(folder + "/" + part.file_name) + " as " + aside_name + ": " +
           reason_text(part, reason, wanted);
}

std::string not_whole_text(const analysis::PartJudgement& judgement) {
    // When pages is 0, no page ran in order, so page is the first one seen. Otherwise pages is the
    // page before and page the one that broke the run: pages 3 and page 5 read "page 5 after page
    // 3".
    if (judgement.pages == 0) {
        return "its pages do not begin with page 1 (page " + std::to_string(judgement.page) + " comes first)";
    }
    return "its pages do not follow on (page " + std::to_string(judgement.page) + " after page " +
           std::to_string(judgement.pages) + ")";
}

}  // namespace cli
