// The export job's warnings in the window's words: each kind, with its figures, as a Chinese
// sentence for the progress window and the end message.
#pragma once

#include <QString>

#include <cstdint>

#include "exports/workbook.h"
#include "walk/page_warning.h"

// "第 3 页没有等级，这一列留空", and the like.
QString pageWarningText(std::int32_t page, const walk::PageWarning& warning);

// "2 人的单元格超过……", "工作簿的工作表已满……".
QString workbookWarningText(const exports::WorkbookWarning& warning);
