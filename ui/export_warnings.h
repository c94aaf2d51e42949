// The export job's warnings and stops in the window's words: each kind, with its figures, as a
// Chinese sentence for the progress window and the end message.
#pragma once

#include <QString>

#include <cstdint>

#include "export_job/output_problem.h"
#include "exports/workbook.h"
#include "walk/page_warning.h"
#include "walk/walk_stop.h"

// "第 3 页没有等级，这一列留空", and the like.
QString pageWarningText(std::int32_t page, const walk::PageWarning& warning);

// "2 人的单元格超过……", "工作簿的工作表已满……".
QString workbookWarningText(const exports::WorkbookWarning& warning);

// Why the export stopped, after "导出在第 N 页停止：" (a page's stop) or "导出停止：" (the output's).
QString stopText(const walk::WalkStop& stop);

// Why the output cannot be used or took no more, after "无法导出到 FILE：" or "导出停止：".
QString outputProblemText(const export_job::OutputProblem& problem);
