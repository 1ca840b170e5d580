// ledman's command line: -h/--help and -p/--path.
#pragma once

#include <optional>
#include <string>

namespace ledman {

// The configuration directory given with -p/--path, if any. Help and the
// command-line errors end the program here (status 0 and 1).
std::optional<std::string> parse_command_line(int argc, char **argv);

} // namespace ledman
