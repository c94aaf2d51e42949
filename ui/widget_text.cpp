/*
 * Converts between GBK text::Text and QString by way of UTF-8 std::string. The member-name forms
 * also decode character references, and the printable form then replaces control characters.
 */
#include "ui/widget_text.h"

#include <QTextDocument>

#include "text/character_references.h"
#include "text/gbk.h"
#include "text/printable.h"

QString widget_text(const text::Text& gbk) { return QString::fromStdString(text::gbk_to_utf8(gbk)); }

QString plain_tooltip(const QString& text) {
    // Only text that Qt would take for rich text is escaped; any other text is returned unchanged.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

text::Text text_from_widget(const QString& shown) { return text::utf8_to_gbk(shown.toStdString()); }

QString member_name_for_display(const text::Text& gbk) {
    return QString::fromStdString(text::decode_character_references(text::gbk_to_utf8(gbk)));
}

QString printable_member_name(const text::Text& gbk) {
    return QString::fromStdString(text::printable(text::decode_character_references(text::gbk_to_utf8(gbk))));
}
