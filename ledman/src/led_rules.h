// What the LEDs of one modem show for its registration and data connection.
#pragma once

#include "led_control.h"

namespace ledman {

struct net_type_row {
	const char *name;
	int generation; // 0 no service, else 2, 3 or 4
};

// Searched in order by substring, so the first row found in the modem's text
// wins (rows 2 and 5 also catch their longer neighbours).
inline constexpr net_type_row net_type_table[] = {
	{"NONE", 0},
	{"CDMA1X", 2},
	{"CDMA1X AND HDR", 2},
	{"CDMA1X AND EHRPD", 2},
	{"HDR", 2},
	{"HDR-EHRPD", 2},
	{"GSM", 2},
	{"GPRS", 2},
	{"EDGE", 2},
	{"WCDMA", 3},
	{"HSDPA", 3},
	{"HSUPA", 3},
	{"HSPA+", 3},
	{"TDSCDMA", 3},
	{"TDD LTE", 4},
	{"FDD LTE", 4},
};

// A text that names no known technology counts as 2G.
inline constexpr int unknown_generation = 2;

int net_type_generation(const char *net_type);

led_state *find_signal_led(const char *device);
led_state *find_network_led(const char *device);

// The status strings may be absent (none); device is always given.
void update_signal_led(const char *device, int registration_code, const char *data_connectivity,
		       const char *net_type);
void update_network_led(const char *device, int registration_code, const char *data_connectivity,
			const char *net_type);
void update_modem_leds(const char *device, int registration_code, const char *data_connectivity,
		       const char *net_type);

} // namespace ledman
