#include "ui/widget_text.h"

#include "text/character_references.h"
#include "text/gbk.h"

QString widget_text(const text::Text& gbk) { return QString::fromStdString(text::gbk_to_utf8(gbk)); }

text::Text text_from_widget(const QString& shown) { return text::utf8_to_gbk(shown.toStdString()); }

QString member_name_for_display(const text::Text& gbk) {
    return QString::fromStdString(text::decode_character_references(text::gbk_to_utf8(gbk)));
}
