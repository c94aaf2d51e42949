// Why a walk stopped, as values: the kind, the page and the figures of the kind. Each front end
// words it (the command line in English, naming its command; the window in Chinese).
#pragma once

#include <cstdint>
#include <string>

#include "ranking/page_checks.h"
#include "ranking/ranking_page.h"

namespace walk {

struct WalkStop {
    enum class Kind {
        none,             // not stopped
        download_failed,  // every one of `attempts` downloads of `page` failed, the last for `cause`
        no_ranking,       // `page` holds no ranking; it came from `redirected_to` when another host sent it
        no_members,       // `page` lists nobody after `attempts` tries, though `member_count` goes on past it
        columns_shifted,  // a column of `page` does not line up with its ranks (`columns`, `matches`)
        taker,            // the caller stopped at `page`: its output took no more, `detail` says why
    };
    Kind kind = Kind::none;
    std::int32_t page = 0;
    std::int64_t attempts = 0;
    std::string cause;          // download_failed: as the download names it ("HTTP 503", "timed out")
    std::string redirected_to;  // no_ranking: the host, when another one answered
    std::int64_t member_count = 0;
    ranking::ColumnCheck columns;  // columns_shifted
    ranking::ColumnMatches matches;
    std::string detail;  // taker: the caller's own reason
};

}  // namespace walk
