// Decoding of the HTML character references the forum service writes into member names: it
// escapes names as HTML, and a GBK page writes every character outside GBK (an emoji, a rare
// ideograph) as a numeric reference. Works on UTF-8, after the GBK conversion.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Replaces &amp; &lt; &gt; &quot; &#39; &#039; and numeric references (&#N; and &#xH;, any valid
// code point) by the characters they stand for. A malformed or unknown reference is left as it is.
std::string decode_character_references(std::string_view utf8);

// The other way: appends `text` with & < > " and ' written as &amp; &lt; &gt; &quot; &#39;, so
// that it stays text in HTML, in an element or an attribute.
void append_html_escaped(std::string& out, std::string_view text);

}  // namespace text
