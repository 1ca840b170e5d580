// Fuzz target for the package parser, the writer and pending-change lines:
// any text is either refused with a parse error or read into a package that
// the writer puts out in a form that reads back to the same text, also after
// the text's change lines were applied to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model.h"

namespace {

void round_trip(const uci::Package &p) {
    std::string once = uci::write(p);
    uci::Package back = uci::parse_package(once, p.name);  // throws on a fault: the fuzzer reports it
    if (uci::write(back) != once)
        std::abort();
    // The export form (names given to unnamed sections) reads back as well.
    uci::parse(uci::write(p, {.package_line = true, .name_unnamed = true}), std::string(), true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    uci::Package p;
    try {
        p = uci::parse_package(text, "p");
    } catch (const uci::Error &e) {
        if (e.code() != UCI_ERR_PARSE || e.detail().empty())
            std::abort();
        p = uci::Package{};
        p.name = "p";
    }
    round_trip(p);

    for (const auto &c : uci::parse_changes(text, "p")) {
        try {
            uci::apply(p, c);
        } catch (const uci::Error &) {
            // a change that does not fit is refused, the package unchanged
        }
    }
    round_trip(p);
    return 0;
}
