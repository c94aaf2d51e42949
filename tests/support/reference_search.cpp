#include "tests/support/reference_search.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace testing_support {

std::ostream& operator<<(std::ostream& out, const ReferenceMatch& match) {
    out << "[" << match.begin << ", " << match.end << ")";
    for (const std::string& group : match.groups) out << " \"" << group << "\"";
    return out;
}

struct ReferenceSearch::Engine {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* stack = nullptr;
    pcre2_match_data* data = nullptr;
};

ReferenceSearch::ReferenceSearch(std::string_view pattern, Options options) : engine_(new Engine) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    engine_->code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error, &offset, nullptr);
    if (engine_->code == nullptr) {
        delete engine_;
        throw std::invalid_argument("PCRE2 does not compile " + std::string(pattern));
    }
    engine_->context = pcre2_match_context_create(nullptr);
    if (options.match_limit != 0) pcre2_set_match_limit(engine_->context, options.match_limit);
    if (options.jit) {
        pcre2_jit_compile(engine_->code, PCRE2_JIT_COMPLETE);
        engine_->stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
        pcre2_jit_stack_assign(engine_->context, nullptr, engine_->stack);
    }
    engine_->data = pcre2_match_data_create_from_pattern(engine_->code, nullptr);
}

ReferenceSearch::~ReferenceSearch() {
    pcre2_match_data_free(engine_->data);
    pcre2_jit_stack_free(engine_->stack);
    pcre2_match_context_free(engine_->context);
    pcre2_code_free(engine_->code);
    delete engine_;
}

int ReferenceSearch::capture_count() const {
    std::uint32_t count = 0;
    pcre2_pattern_info(engine_->code, PCRE2_INFO_CAPTURECOUNT, &count);
    return static_cast<int>(count);
}

std::optional<std::vector<ReferenceMatch>> ReferenceSearch::matches(std::string_view text) const {
    std::vector<ReferenceMatch> found;
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(text.data());
    std::size_t offset = 0;
    while (offset <= text.size()) {
        const int rc = pcre2_match(engine_->code, bytes, text.size(), offset, 0, engine_->data, engine_->context);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        if (rc < 0) return std::nullopt;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(engine_->data);
        ReferenceMatch match{ovector[0], ovector[1], {}};
        for (std::uint32_t n = 1; n < pcre2_get_ovector_count(engine_->data); ++n) {
            const bool set = ovector[2 * n] != PCRE2_UNSET && ovector[2 * n + 1] >= ovector[2 * n];
            match.groups.emplace_back(set ? text.substr(ovector[2 * n], ovector[2 * n + 1] - ovector[2 * n]) : "");
        }
        found.push_back(std::move(match));
        offset = ovector[1] > ovector[0] ? ovector[1] : ovector[1] + 1;
    }
    return found;
}

}  // namespace testing_support
