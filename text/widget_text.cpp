#include "text/widget_text.h"

#include "text/character_references.h"
#include "text/gbk.h"

QString widget_text(const Text& gbk) { return QString::fromStdString(platform::gbk_to_utf8(gbk)); }

Text text_from_widget(const QString& shown) { return platform::utf8_to_gbk(shown.toStdString()); }

QString member_name_for_display(const Text& gbk) {
    return QString::fromStdString(decode_character_references(platform::gbk_to_utf8(gbk)));
}
