#include "led_rules.h"

#include "led_config.h"

#include <cstdio>
#include <cstring>

namespace ledman {
namespace {

// Registration codes of the status record (+CREG states).
enum registration : int {
	REG_NOT_REGISTERED = 0,
	REG_HOME = 1,
	REG_SEARCHING = 2,
	REG_DENIED = 3,
	REG_UNKNOWN = 4,
	REG_ROAMING = 5,
};

struct blink_timing {
	int on, off; // ms
};
constexpr blink_timing searching_blink{500, 500};
constexpr blink_timing gen2_blink{2000, 1000};
constexpr blink_timing gen3_blink{5000, 1000};
constexpr blink_timing roaming_blink{2000, 1000};

void blink(led_state *led, blink_timing t)
{
	led_set_blink(led, t.on, t.off);
}

const uci_modem *find_modem(const char *device)
{
	uci_modem *m;
	list_for_each_entry(m, &modem_list, list)
		if (m->modem_id && std::strcmp(m->modem_id, device) == 0)
			return m;
	return nullptr;
}

// A path refused at start is never driven: it would go into a shell command.
led_state *find_led(const char *path)
{
	return path && led_path_is_safe(path) ? find_led_by_path(path) : nullptr;
}

} // namespace

int net_type_generation(const char *net_type)
{
	if (!net_type)
		return unknown_generation;
	for (const auto &row : net_type_table)
		if (std::strstr(net_type, row.name))
			return row.generation;
	return unknown_generation;
}

led_state *find_signal_led(const char *device)
{
	const uci_modem *m = find_modem(device);
	return m ? find_led(m->signal_led) : nullptr;
}

led_state *find_network_led(const char *device)
{
	const uci_modem *m = find_modem(device);
	return m ? find_led(m->network_led) : nullptr;
}

void update_signal_led(const char *device, int registration_code, const char *,
		       const char *net_type)
{
	led_state *led = find_signal_led(device);
	if (!led)
		return;

	switch (registration_code) {
	case REG_NOT_REGISTERED:
	case REG_DENIED:
	case REG_UNKNOWN:
		led_set_solid(led, 0);
		std::printf("Signal is diconnected, turning off led %s\n", led->path);
		break;
	case REG_SEARCHING:
		blink(led, searching_blink);
		std::printf("Signal is searching, blinking led %s\n", led->path);
		break;
	case REG_HOME:
	case REG_ROAMING:
		switch (net_type_generation(net_type)) {
		case 2:
			blink(led, gen2_blink);
			break;
		case 3:
			blink(led, gen3_blink);
			break;
		default: // no service reported, or LTE: solid
			std::printf("Signal LED turning on%s\n", led->path);
			led_set_solid(led, 1);
			break;
		}
		break;
	default: // error codes: leave the LED as it is
		break;
	}
}

void update_network_led(const char *device, int registration_code, const char *data_connectivity,
			const char *)
{
	led_state *led = find_network_led(device);
	if (!led)
		return;

	// "disconnected" contains "connected": test it first.
	if (!data_connectivity || std::strstr(data_connectivity, "disconnected"))
		led_set_solid(led, 0);
	else if (std::strstr(data_connectivity, "connected")) {
		if (registration_code == REG_ROAMING)
			blink(led, roaming_blink);
		else
			led_set_solid(led, 1);
	}
	// Anything else (not read yet): keep what the LED shows.
}

void update_modem_leds(const char *device, int registration_code, const char *data_connectivity,
		       const char *net_type)
{
	update_signal_led(device, registration_code, data_connectivity, net_type);
	update_network_led(device, registration_code, data_connectivity, net_type);
}

} // namespace ledman
