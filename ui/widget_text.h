// The boundary between the core's GBK texts and Qt's strings. Every text that enters or leaves a
// widget passes through here, and nowhere else is GBK converted.
#pragma once

#include <QString>

#include "text/text.h"

QString widget_text(const text::Text& gbk);
text::Text text_from_widget(const QString& shown);

// A member name as the list shows it: converted, with the page's character references decoded.
QString member_name_for_display(const text::Text& gbk);
