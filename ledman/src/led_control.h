// The LEDs this manager drives: what it last set on each, and the shell
// commands that set them through the kernel's LED class in sysfs.
#pragma once

#include <array>
#include <cstddef>

namespace ledman {

enum led_mode : int { LED_OFF = 0, LED_ON = 1, LED_BLINK = 2 };

// One driven LED. The manager never reads an LED back: `state` is what it
// last set, and all records start off.
struct led_state {
	const char *path;  // sysfs directory; none ends the table's used part
	int state;         // led_mode
	int delay_on;      // ms, meaningful while state is LED_BLINK
	int delay_off;     // ms, meaningful while state is LED_BLINK
};

// Four modems, a signal LED (2i) and a network LED (2i+1) each.
inline constexpr std::size_t max_modems = 4;
inline constexpr std::size_t led_table_size = 2 * max_modems;
extern std::array<led_state, led_table_size> led_table;

// Longest configured LED path; a longer value is not taken.
inline constexpr std::size_t max_led_path = 64;

led_state *find_led_by_path(const char *path);

bool solid_changed(led_state *led, int value);
bool blink_changed(led_state *led, int delay_on, int delay_off);
void led_set_solid(led_state *led, int value);
void led_set_blink(led_state *led, int delay_on, int delay_off);

} // namespace ledman
