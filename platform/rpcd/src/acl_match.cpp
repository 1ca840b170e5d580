#include "acl_match.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fnmatch.h>
#include <sys/stat.h>

namespace rpcd {

namespace {

std::optional<std::string> resolve(const std::string &path)
{
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf))
        return std::nullopt;
    return std::string(buf);
}

bool has_pattern_chars(std::string_view s) { return s.find_first_of("*?[\\") != std::string_view::npos; }

}  // namespace

namespace {

bool valid_path(std::string_view path)
{
    return !path.empty() && path[0] == '/' && path.find('\0') == std::string_view::npos && path.size() < PATH_MAX;
}

// PATH's directory resolved, joined with its last name as given; nothing
// when that name is empty, "." or "..", or the directory cannot be resolved.
std::optional<std::string> resolve_directory(std::string p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    std::string base = p.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return std::nullopt;
    auto dir = resolve(slash == 0 ? std::string("/") : p.substr(0, slash));
    if (!dir)
        return std::nullopt;
    return (*dir == "/" ? "" : *dir) + "/" + base;
}

}  // namespace

std::optional<std::string> canonical_path(std::string_view path)
{
    if (!valid_path(path))
        return std::nullopt;
    std::string p(path);
    if (auto whole = resolve(p))
        return whole;
    // Not there (yet): its directory must be, and the last name must be a name.
    auto joined = resolve_directory(p);
    if (!joined)
        return std::nullopt;
    // Only a name that is really absent: something there that did not resolve
    // (a link with a slash after it, a dangling link) would be named itself
    // and then followed when opened.
    struct stat st;
    if (lstat(joined->c_str(), &st) == 0 || errno != ENOENT)
        return std::nullopt;
    return joined;
}

std::optional<std::string> program_path(std::string_view path)
{
    if (!valid_path(path))
        return std::nullopt;
    return resolve_directory(std::string(path));
}

std::string canonical_pattern(std::string_view pattern)
{
    if (pattern.empty() || pattern[0] != '/')
        return std::string(pattern);
    // The literal prefix: the components before the first with a pattern character.
    size_t end = 0;
    for (size_t pos = 1; pos <= pattern.size(); ) {
        size_t next = pattern.find('/', pos);
        if (next == std::string_view::npos)
            next = pattern.size();
        if (has_pattern_chars(pattern.substr(pos, next - pos)))
            break;
        end = next;
        pos = next + 1;
    }
    // The final name stays as written even when literal: a grant for a file
    // must not follow a link that someone put in its place.
    if (end == pattern.size())
        end = pattern.rfind('/');
    if (end == 0)
        return std::string(pattern);
    // Resolve the longest part of that prefix that exists.
    std::string literal(pattern.substr(0, end));
    std::string rest(pattern.substr(end));
    while (!literal.empty()) {
        if (auto real = resolve(literal))
            return (*real == "/" ? "" : *real) + rest;
        size_t slash = literal.rfind('/');
        rest = literal.substr(slash) + rest;
        literal.resize(slash);
    }
    return std::string(pattern);
}

bool name_matches(std::string_view pattern, std::string_view name)
{
    std::string p(pattern), n(name);
    return fnmatch(p.c_str(), n.c_str(), 0) == 0;
}

bool path_matches(std::string_view pattern, std::string_view canonical)
{
    std::string p(pattern), c(canonical);
    if (fnmatch(p.c_str(), c.c_str(), FNM_PATHNAME) == 0)
        return true;
    std::string resolved = canonical_pattern(pattern);
    return resolved != p && fnmatch(resolved.c_str(), c.c_str(), FNM_PATHNAME) == 0;
}

}  // namespace rpcd
