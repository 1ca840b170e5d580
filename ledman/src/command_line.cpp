#include "command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace ledman {
namespace {

struct OptionHelp {
	const char *forms; // as shown in the help text
	const char *text;
};

constexpr OptionHelp option_help[] = {
	{"-h, --help", "show this help message and exit"},
	{"-p, --path=<str>", "Path to configuration file"},
};

// The option column is four blanks plus the longest form, rounded up to a
// multiple of 4; two more blanks stand before the help text.
constexpr std::size_t help_indent = 4;
constexpr std::size_t help_width()
{
	std::size_t longest = 0;
	for (const auto &o : option_help)
		longest = std::max(longest, std::char_traits<char>::length(o.forms));
	std::size_t column = help_indent + longest;
	return (column + 3) / 4 * 4 + 2;
}

void print_help()
{
	std::printf("Usage: %s\n", "led [options]");
	std::printf("%s\n", "\nLED Daemon\n");
	std::printf("\n");
	for (const auto &o : option_help) {
		int pad = static_cast<int>(help_width() - help_indent);
		std::printf("%*s%-*s%s\n", static_cast<int>(help_indent), "", pad, o.forms, o.text);
	}
	std::printf("%s\n", "\n");
}

[[noreturn]] void help_and_exit(int status)
{
	print_help();
	std::exit(status);
}

[[noreturn]] void unknown_option(const char *arg)
{
	std::fprintf(stderr, "error: unknown option `%s`\n", arg);
	help_and_exit(1);
}

} // namespace

std::optional<std::string> parse_command_line(int argc, char **argv)
{
	std::optional<std::string> path;

	for (int i = 1; i < argc; ++i) {
		const char *arg = argv[i];
		std::string_view a(arg);
		if (a == "--")
			break;
		if (a.size() < 2 || a[0] != '-')
			continue; // words and a lone "-" are not options

		if (a[1] == '-') {
			std::string_view name = a.substr(2);
			std::string_view::size_type eq = name.find('=');
			std::string_view base = name.substr(0, eq);
			if (base == "help" && eq == std::string_view::npos)
				help_and_exit(0);
			if (base != "path")
				unknown_option(arg);
			if (eq != std::string_view::npos) {
				path = std::string(name.substr(eq + 1));
			} else if (i + 1 < argc) {
				path = argv[++i];
			} else {
				std::fprintf(stderr, "error: option `--%s` %s\n", "path", "requires a value");
				std::exit(1);
			}
			continue;
		}

		// A bundle of short options: -hp is -h first; -p takes the rest
		// of its argument, or the next argument, as its value.
		for (std::size_t j = 1; j < a.size(); ++j) {
			if (a[j] == 'h')
				help_and_exit(0);
			if (a[j] != 'p')
				unknown_option(arg);
			if (j + 1 < a.size()) {
				path = std::string(a.substr(j + 1));
			} else if (i + 1 < argc) {
				path = argv[++i];
			} else {
				std::fprintf(stderr, "error: option `-%c` %s\n", 'p', "requires a value");
				std::exit(1);
			}
			break;
		}
	}

	if (path)
		std::printf("path: %s\n", path->c_str());
	return path;
}

} // namespace ledman
