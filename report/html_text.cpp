// Escaping and showing names from exports on the report's page.
#include "report/html_text.h"

#include "exports/display_width.h"

namespace report {

void append_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
}

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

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

std::string members_text(std::uint64_t number) { return count_text(number) + (number == 1 ? " member" : " members"); }

}  // namespace report
