// iconv descriptors are opened once per thread and reset before each use.
#include "text/gbk.h"

#include <iconv.h>
#include <cerrno>
#include <stdexcept>

#include "text/utf8.h"

namespace text {

namespace {

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
        }
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts as much of `in` as it can into `out`; returns false at an invalid or
    // unrepresentable sequence (with `in` pointing at it) or at a truncated one at the end.
    bool convert(std::string_view& in, std::string& out) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buffer[4096];
        while (!in.empty()) {
            char* src = const_cast<char*>(in.data());
            std::size_t src_left = in.size();
            char* dst = buffer;
            std::size_t dst_left = sizeof buffer;
            const std::size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
            const int error = errno;
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
            in.remove_prefix(in.size() - src_left);
            if (rc != static_cast<std::size_t>(-1)) continue;
            if (error == E2BIG) continue;
            return false;  // EILSEQ or EINVAL
        }
        return true;
    }

private:
    iconv_t cd_;
};

// "&#N;", the decimal numeric character reference of a character GBK cannot hold.
std::string reference(char32_t code_point) {
    return "&#" + std::to_string(static_cast<unsigned long>(code_point)) + ';';
}

}  // namespace

std::string gbk_to_utf8(std::string_view gbk) {
    thread_local Converter converter("UTF-8", "GBK");
    std::string out;
    out.reserve(gbk.size() + gbk.size() / 2);
    while (!converter.convert(gbk, out)) {
        out += "\xEF\xBF\xBD";  // U+FFFD
        gbk.remove_prefix(1);
    }
    return out;
}

std::string utf8_to_gbk(std::string_view utf8) {
    thread_local Converter converter("GBK", "UTF-8");
    std::string out;
    out.reserve(utf8.size());
    const auto encode = [&out](std::string_view run) {
        while (!converter.convert(run, out)) {
            char32_t code_point = 0;
            const std::size_t length = utf8_sequence(run, code_point);
            if (length == 0) {
                out += '?';
                run.remove_prefix(1);
            } else {
                out += reference(code_point);
                run.remove_prefix(length);
            }
        }
    };
    // glibc's iconv drops the Unicode tag characters (U+E0000..U+E007F, as in flag sequences)
    // without reporting them, so they are cut out here and written as references like any other
    // character GBK lacks. Their UTF-8 form is F3 A0 80..81 80..BF.
    std::size_t tag = 0;
    while ((tag = utf8.find("\xF3\xA0", tag)) != std::string_view::npos) {
        char32_t code_point = 0;
        if (utf8_sequence(utf8.substr(tag), code_point) == 4 && code_point <= 0xE007F) {
            encode(utf8.substr(0, tag));
            out += reference(code_point);
            utf8.remove_prefix(tag + 4);
            tag = 0;
        } else {
            tag += 2;
        }
    }
    encode(utf8);
    return out;
}

}  // namespace text
