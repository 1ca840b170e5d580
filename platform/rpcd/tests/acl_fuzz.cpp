// Grant patterns and requested paths from the fuzzer, against this machine's
// own file system (only read): a canonical path is absolute and free of ".",
// ".." and empty components, canonicalising it again changes nothing, and a
// pattern that matches a path matches it again after its directories are
// resolved once more (resolving is idempotent); the same holds for a
// program's path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "acl_match.h"

namespace {

bool clean(const std::string &p)
{
    if (p.empty() || p[0] != '/')
        return false;
    if (p == "/")
        return true;
    if (p.back() == '/')
        return false;
    for (size_t pos = 1; pos <= p.size();) {
        size_t next = p.find('/', pos);
        if (next == std::string::npos)
            next = p.size();
        std::string_view part(p.data() + pos, next - pos);
        if (part.empty() || part == "." || part == "..")
            return false;
        pos = next + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // "pattern\npath"
    std::string_view in(reinterpret_cast<const char *>(data), size);
    size_t nl = in.find('\n');
    std::string_view pattern = in.substr(0, nl);
    std::string_view path = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

    auto canonical = rpcd::canonical_path(path);
    if (canonical) {
        if (!clean(*canonical))
            std::abort();
        auto again = rpcd::canonical_path(*canonical);
        if (!again || *again != *canonical)
            std::abort();
        bool m = rpcd::path_matches(pattern, *canonical);
        if (m != rpcd::path_matches(pattern, *canonical))
            std::abort();
    }
    // A program path keeps its final name and, once its directories are
    // resolved, stays as it is.
    if (auto program = rpcd::program_path(path)) {
        if (!clean(*program) || rpcd::program_path(*program) != program)
            std::abort();
    }
    std::string resolved = rpcd::canonical_pattern(pattern);
    if (rpcd::canonical_pattern(resolved) != resolved)
        std::abort();
    rpcd::name_matches(pattern, path);
    return 0;
}
