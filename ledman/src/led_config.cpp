#include "led_config.h"

#include "led_control.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace ledman {

LIST_HEAD(modem_list);

namespace {

constexpr int max_led_path_len = static_cast<int>(max_led_path);

// Every option is a plain string with its own length limit.
constexpr uci_optmap string_option(unsigned int offset, const char *name, int maxlen)
{
	return {.offset = offset, .name = name, .type = UCIMAP_STRING, .parse = nullptr,
		.data = {.s = {.maxlen = maxlen}}};
}

struct uci_optmap modem_options[] = {
	string_option(offsetof(uci_modem, id), "id", max_id),
	string_option(offsetof(uci_modem, modem_id), "modem_id", max_modem_id),
	string_option(offsetof(uci_modem, network_led), "network_led", max_led_path_len),
	string_option(offsetof(uci_modem, signal_led), "signal_led", max_led_path_len),
};

int modem_init(struct uci_map *, void *section, struct uci_section *s)
{
	auto *m = static_cast<uci_modem *>(section);
	INIT_LIST_HEAD(&m->list);
	m->id = s->e.name; // the package stays loaded for the life of the process
	return 0;
}

// A refused path keeps its place in led_table, so that the LEDs after it
// stay in reach of the table search; the lookups never ask for it.
void refuse_unsafe_path(const uci_modem *m, const char *option, const char *path)
{
	if (!path || led_path_is_safe(path))
		return;
	std::fprintf(stderr,
		     "Ignoring %s of modem section %s: an LED path must be absolute, without "
		     "\"..\", and hold only letters, digits and \"/\", \".\", \"_\", \"-\", "
		     "\":\"\n",
		     option, m->map.section_name);
}

int modem_add(struct uci_map *, void *section)
{
	auto *m = static_cast<uci_modem *>(section);
	refuse_unsafe_path(m, "signal_led", m->signal_led);
	refuse_unsafe_path(m, "network_led", m->network_led);
	list_add_tail(&m->list, &modem_list);
	return 0;
}

struct uci_sectionmap modem_sectionmap = {
	UCIMAP_SECTION(uci_modem, map),
	.type = "modem",
	.alloc = nullptr,
	.init = modem_init,
	.add = modem_add,
	.free = nullptr,
	.options = modem_options,
	.n_options = sizeof(modem_options) / sizeof(modem_options[0]),
	.options_size = 0,
};

struct uci_sectionmap *led_sectionmaps[] = {&modem_sectionmap};

struct uci_map led_map = {
	.sections = led_sectionmaps,
	.n_sections = 1,
	.parsed = false,
	.priv = nullptr,
	.sdata = {},
};

// Kept for the life of the process: the records point into its package.
struct uci_context *uci_ctx;

} // namespace

bool led_path_is_safe(const char *path)
{
	// The commands write `trigger` and `brightness` under the path: an empty
	// or relative one would name files in the root or working directory, one
	// that names only the root ("/", "//", "/.") files in the root, and a
	// ".." would climb out of the LED's directory to any other.
	if (path[0] != '/')
		return false;
	for (const char *p = path; *p; ++p) {
		unsigned char c = static_cast<unsigned char>(*p);
		if (!std::isalnum(c) && !std::strchr("/._-:", c))
			return false;
	}
	bool names_an_entry = false;
	for (const char *part = path;;) {
		const char *end = std::strchr(part, '/');
		std::size_t length = end ? static_cast<std::size_t>(end - part) : std::strlen(part);
		if (length == 2 && part[0] == '.' && part[1] == '.')
			return false;
		if (length > 0 && !(length == 1 && part[0] == '.'))
			names_an_entry = true;
		if (!end)
			return names_an_entry;
		part = end + 1;
	}
}

void build_led_table()
{
	std::size_t i = 0;
	uci_modem *m;
	list_for_each_entry(m, &modem_list, list) {
		if (i == max_modems)
			break; // later sections get no records
		led_table[2 * i].path = m->signal_led;
		led_table[2 * i + 1].path = m->network_led;
		++i;
	}
}

void load_led_config(const char *confdir, const char *package)
{
	INIT_LIST_HEAD(&modem_list);

	uci_ctx = uci_alloc_context();
	if (confdir)
		uci_set_confdir(uci_ctx, confdir);

	struct uci_package *pkg = nullptr;
	if (uci_load(uci_ctx, package, &pkg) != UCI_OK || !pkg) {
		std::fprintf(stderr, "Failed to load configuration %s from %s, no LED will be driven\n",
			     package, confdir ? confdir : "the default directory");
		uci_perror(uci_ctx, "ledman");
	} else {
		ucimap_init(&led_map);
		ucimap_parse(&led_map, pkg);
	}
	build_led_table();
}

} // namespace ledman
