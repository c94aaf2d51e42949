// GBK (code page 936) <-> UTF-8 through glibc's iconv. The tool keeps every text as GBK bytes;
// these two functions are used only where text enters or leaves a widget or the terminal.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Decodes GBK bytes. Each byte that does not start a valid GBK character becomes U+FFFD and
// decoding goes on with the next byte, so one bad byte never swallows the text after it.
std::string gbk_to_utf8(std::string_view gbk);

// Encodes UTF-8 as GBK. A character GBK cannot represent is written as a decimal numeric
// character reference ("&#128512;"), as browsers do when they submit a form in a GBK page; a byte
// that is not valid UTF-8 becomes "?". The rest of the text is always kept.
std::string utf8_to_gbk(std::string_view utf8);

}  // namespace text
