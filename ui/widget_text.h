// The boundary between the core's GBK texts and Qt's strings. Every text that enters or leaves a
// widget passes through here, and nowhere else is GBK converted.
#pragma once

#include <QString>

#include "text/text.h"

QString widget_text(const text::Text& gbk);
text::Text text_from_widget(const QString& shown);

// A tooltip that shows TEXT as it is. Qt takes a tooltip that looks like markup (a member name
// such as "<b>x</b>", a path with "<") for rich text and draws it; this one is always plain.
QString plain_tooltip(const QString& text);

// A member name as the page has it: converted, with the page's character references decoded (what
// its tooltip shows and its row copies as).
QString member_name_for_display(const text::Text& gbk);

// The same name as the ranking list shows it: its control characters, line and paragraph
// separators and bidirectional controls each made visible as U+FFFD (text/printable.h).
QString printable_member_name(const text::Text& gbk);
