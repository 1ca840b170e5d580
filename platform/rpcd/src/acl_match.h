// How a grant's pattern meets what a caller asks for: names by shell
// patterns, paths by pathname patterns against the canonical path, so that
// neither ".." nor a link leads past a grant.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rpcd {

// The absolute path with every link, "." and ".." resolved. A path that does
// not exist yet (a file about to be written) resolves through its directory,
// which must exist, and only when nothing is there (a dangling link is not a
// new file). Nothing for a relative path, an empty one, one holding a
// NUL byte, or one whose directory cannot be resolved.
std::optional<std::string> canonical_path(std::string_view path);

// A program's path as an exec grant names it: the leading directories
// resolved, the final name as given. Many programs are links to one binary
// (BusyBox) that picks its part by the name it runs under, so resolving the
// name as well would leave every such program the binary's own name. Running
// this path runs what was matched. Nothing for what canonical_path refuses,
// or for a name that is "." or "..".
std::optional<std::string> program_path(std::string_view path);

// The pattern with its leading literal directories resolved like a path, so
// that a grant naming /var/... still matches once /var is a link to /tmp.
// Components from the first one holding a pattern character on, and the
// final name, stay as written.
std::string canonical_pattern(std::string_view pattern);

// A shell pattern against a name (objects, methods, packages, groups).
bool name_matches(std::string_view pattern, std::string_view name);

// A pathname pattern ("*" does not cross "/") against a canonical path, as
// written or with its directories resolved.
bool path_matches(std::string_view pattern, std::string_view canonical);

}  // namespace rpcd
