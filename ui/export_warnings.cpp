/*
 * Words the export job's output problems, page warnings, workbook warnings and stops as Chinese
 * sentences. Each public function switches on the kind and fills that kind's figures into a
 * template, using helpers for column names, format names, `strerror` text and lists of ranks. The
 * kinds about continuing an earlier export go through `resumeRefusal`, so that wording lives in
 * one place. `outputProblemText`, `pageWarningText` and `stopText` return an empty string for a
 * kind outside their cases, and `outputProblemText` and `stopText` also do so for `none`.
 */
#include "ui/export_warnings.h"

#include <QStringList>

#include <cstring>

#include <string>

namespace {

// These are the names of the five ranking columns, used when a page lacks a column or a column is
// shifted; a value outside these cases gives an empty name.
QString columnName(ranking::RankingColumn column) {
    switch (column) {
    case ranking::RankingColumn::rank: return QStringLiteral("排名");
    case ranking::RankingColumn::member_name: return QStringLiteral("名字");
    case ranking::RankingColumn::level: return QStringLiteral("等级");
    case ranking::RankingColumn::experience: return QStringLiteral("经验");
    case ranking::RankingColumn::rank_change: return QStringLiteral("排名变化");
    }
    return {};
}

// "3、5、8", or "3、5、8 等 12 人" when the writer named only the first few of them.
QString namedFew(const std::vector<std::string>& ranks, std::size_t count) {
    QStringList named;
    for (const std::string& rank : ranks) named << QString::fromStdString(rank);
    QString text = named.join(QStringLiteral("、"));
    // `count` is the total, and `ranks` may name fewer. For example, ranks {"3","5","8"} with
    // count 12 give "3、5、8 等 12 人", while count 3 gives only "3、5、8".
    if (count > static_cast<std::size_t>(ranks.size())) text += QStringLiteral(" 等 %1 人").arg(count);
    return text;
}

QString formatName(exports::ExportFormat format) {
    switch (format) {
    case exports::ExportFormat::csv: return QStringLiteral("CSV");
    case exports::ExportFormat::jsonl: return QStringLiteral("JSON Lines");
    case exports::ExportFormat::xlsx: return QStringLiteral("工作簿");
    }
    return {};
}

// The text from `strerror` is decoded as local 8-bit, the encoding the C library uses for the
// current locale.
QString cause(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Why an earlier export cannot be continued.
QString resumeRefusal(const export_job::OutputProblem& problem) {
    using Kind = export_job::OutputProblem::Kind;
    // `outputProblemText` sends only the resume kinds here; `not_continuable` and any kind without
    // its own case fall to the default, which shows the problem's detail.
    switch (problem.kind) {
    case Kind::other_format:
        // `arg` with two strings fills %1 and %2 in one call, so a format name holding "%" is not
        // read as a placeholder.
        return QStringLiteral("它是 %1 格式的导出，不是 %2").arg(formatName(problem.found), formatName(problem.wanted));
    case Kind::other_forum:
        return QStringLiteral("它是“%1”吧的导出，不是“%2”吧的")
            .arg(QString::fromStdString(problem.forum_found), QString::fromStdString(problem.forum_wanted));
    case Kind::last_page_highest:
        return QStringLiteral("它的最后一页是第 %1 页，已是最大的页码，后面不能再有页").arg(problem.page);
    case Kind::gap_before_from:
        return QStringLiteral("它的下一页是第 %1 页，而导出要从第 %2 页开始").arg(problem.page).arg(problem.from);
    default: return QStringLiteral("它不是可以继续的导出（%1）").arg(QString::fromStdString(problem.detail));
    }
}

}  // namespace

QString outputProblemText(const export_job::OutputProblem& problem) {
    using Kind = export_job::OutputProblem::Kind;
    // The path is decoded as local 8-bit, while the problem's detail is decoded as UTF-8.
    const QString path = QString::fromLocal8Bit(problem.path);
    const QString detail = QString::fromStdString(problem.detail);
    switch (problem.kind) {
    case Kind::none: return {};
    case Kind::cannot_open: return QStringLiteral("无法打开 %1（%2）").arg(path, cause(problem.error));
    case Kind::cannot_lock: return QStringLiteral("无法锁定 %1（%2）").arg(path, cause(problem.error));
    case Kind::not_regular_file:
        return QStringLiteral("%1 不是普通文件（链接、管道、设备或文件夹），没有写入").arg(path);
    case Kind::in_use: return QStringLiteral("另一个导出正在写这个文件");
    case Kind::cannot_read: return QStringLiteral("无法读取这个文件（%1）").arg(cause(problem.error));
    case Kind::cannot_cut: return QStringLiteral("无法截断这个文件（%1）").arg(cause(problem.error));
    case Kind::write_failed: return QStringLiteral("无法写入这个文件（%1）").arg(cause(problem.error));
    case Kind::not_empty: return QStringLiteral("文件已存在且不是空的");
    case Kind::workbook_not_empty: return QStringLiteral("文件已存在且不是空的，工作簿不能接着写");
    case Kind::other_format:
    case Kind::other_forum:
    case Kind::not_continuable:
    case Kind::last_page_highest:
    // These five kinds are refusals to continue an earlier export in the chosen file.
    case Kind::gap_before_from: return resumeRefusal(problem);
    case Kind::workbook_unstarted: return QStringLiteral("无法开始写工作簿（%1）").arg(detail);
    case Kind::workbook_full:
        // `sheet_members` is the sheet's capacity in members, not the number written so far.
        return QStringLiteral("工作簿已满：一个工作表最多 %1 人，下一页放不下；这么长的排名请导出为 CSV")
            .arg(problem.sheet_members);
    case Kind::workbook_failed: return QStringLiteral("工作簿无法写入（%1）").arg(detail);
    }
    return {};
}

QString pageWarningText(std::int32_t page, const walk::PageWarning& warning) {
    using Kind = walk::PageWarning::Kind;
    switch (warning.kind) {
    case Kind::rank_changes_unaligned:
        // The sentence cites the counts of rank changes and ranks found on the page; when they
        // differ, that page's rank-change column is left empty rather than matched up wrongly.
        return QStringLiteral("第 %1 页的排名变化与成员对不上（%2 个排名变化，%3 个排名），这一页的排名变化留空")
            .arg(page)
            .arg(warning.matches.rank_change)
            .arg(warning.matches.rank);
    case Kind::column_empty:
        return QStringLiteral("第 %1 页没有%2，这一列留空").arg(page).arg(columnName(warning.column));
    case Kind::ranking_moved:
        return QStringLiteral(
                   "第 %1 页列出的是第 %2 至 %3 名，而不是第 %4 至 %5 名：排名在两页之间变动了，"
                   "已写入的成员不再重复写入")
            .arg(page)
            .arg(warning.lowest)
            .arg(warning.highest)
            .arg(warning.first_rank)
            .arg(warning.first_rank + ranking::PAGE_SIZE - 1);
    }
    return {};
}

QString workbookWarningText(const exports::WorkbookWarning& warning) {
    // Only `sheet_full` has its own sentence; every other workbook warning kind is worded as cells
    // cut short.
    if (warning.kind == exports::WorkbookWarning::Kind::sheet_full) {
        return QStringLiteral("工作簿的工作表已满（%1 人）：之后的页没有写入工作簿").arg(warning.sheet_members);
    }
    return QStringLiteral(
               "%1 人有单元格超过工作簿单元格的容量（32,767 个字符），已在该处截断并以“…”结尾"
               "（排名 %2）；要保留完整的文字，请导出为 CSV")
        .arg(warning.cut_rows)
        .arg(namedFew(warning.cut_ranks, warning.cut_rows));
}

QString stopText(const walk::WalkStop& stop) {
    using Kind = walk::WalkStop::Kind;
    switch (stop.kind) {
    case Kind::download_failed:
        return QStringLiteral("下载了 %1 次都没有成功（%2）")
            .arg(stop.attempts)
            .arg(QString::fromStdString(stop.cause));
    case Kind::no_ranking:
        // With no redirect target the sentence ends at 没有排名; with one, it names where the page was
        // sent.
        if (stop.redirected_to.empty()) return QStringLiteral("这一页没有排名");
        return QStringLiteral("这一页没有排名（被转到 %1，可能要求验证）")
            .arg(QString::fromStdString(stop.redirected_to));
    case Kind::no_members:
        return QStringLiteral("这一页没有成员，而会员数 %1 说后面还有（试了 %2 次）")
            .arg(stop.member_count)
            .arg(stop.attempts);
    case Kind::columns_shifted:
        return QStringLiteral("这一页的%1与排名对不上，页面的格式可能变了，这一页没有写入")
            .arg(columnName(stop.columns.shifted.value_or(ranking::RankingColumn::member_name)));
    // A taker's stop carries its own sentence in `detail`, which is shown unchanged.
    case Kind::taker: return QString::fromStdString(stop.detail);
    case Kind::none: break;
    }
    return {};
}
