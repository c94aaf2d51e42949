// Escaping and showing names from exports on the report's page.
#include "report/html_text.h"

#include "exports/display_width.h"
#include "text/character_references.h"

namespace report {

// Every escaping on the report's page goes through this one function, so changing how text is
// escaped here changes it for all names, labels, titles and attributes at once.
void append_escaped(std::string& out, std::string_view text) { text::append_html_escaped(out, text); }

// The reserve assumes the input's length as a lower bound; an empty view gives an empty string.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

// The width is measured on the printable form, so a name is cut by what it shows, and columns 0
// skips the test. A cut name keeps its whole printable form, escaped, in the title attribute.
void append_name(std::string& out, std::string_view name, std::size_t columns) {
    const std::string shown = exports::printable(name);
    if (columns == 0 || exports::display_width(shown) <= columns) {
        out += "<bdi>";
        append_escaped(out, shown);
        out += "</bdi>";
        return;
    }
    out += "<bdi title=\"";
    append_escaped(out, shown);
    out += "\">";
    append_escaped(out, exports::fit_width(shown, columns));
    out += "</bdi>";
}

std::string count_text(std::uint64_t number) { return exports::grouped(number); }

// Only exactly 1 takes the singular; 0 gives "0 members".
std::string members_text(std::uint64_t number) { return count_text(number) + (number == 1 ? " member" : " members"); }

}  // namespace report
