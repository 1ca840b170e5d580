// The cellular_led package: which LEDs show which modem.
#pragma once

#include <libubox/list.h>
#include <ucimap.h>

namespace ledman {

// One `modem` section, kept for the life of the process. The strings are
// the mapping's (or, for a preset id, the loaded package's) and never freed.
struct uci_modem {
	struct ucimap_section_data map; // must stay first: the mapping's own
	struct list_head list;          // in modem_list, file order
	char *id;                       // the section's name unless set
	char *modem_id;                 // status element `device`; none: never matches
	char *network_led;              // sysfs directory, no trailing "/"
	char *signal_led;               // sysfs directory, no trailing "/"
};

extern struct list_head modem_list;

// Longest accepted option values; longer ones are ignored.
inline constexpr int max_id = 32;
inline constexpr int max_modem_id = 64;

// Reads the package from confdir (the store's default when null) into
// modem_list and fills led_table. A package that cannot be loaded leaves
// the list empty: the manager runs on, driving nothing, after saying so.
void load_led_config(const char *confdir, const char *package);

void build_led_table();

// Absolute, naming something below the root, no ".." component, letters,
// digits and "/._-:" only: the path goes into shell commands that write
// files under it.
bool led_path_is_safe(const char *path);

} // namespace ledman
