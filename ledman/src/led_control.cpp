#include "led_control.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace ledman {

std::array<led_state, led_table_size> led_table{};

namespace {

// trigger goes first: delay_on and delay_off only exist under "timer", and
// "none" stops a running blink before brightness is written.
constexpr char solid_format[] = "echo none > %s/trigger  && echo %d > %s/brightness";
constexpr char blink_format[] =
	"echo timer > %s/trigger  && echo %d > %s/delay_on && echo %d > %s/delay_off";

// The buffer holds the longest command any configuration can produce: the
// blink format with its five conversions ("%s" x3, "%d" x2) replaced by
// three paths at their limit and two numbers at their widest ("-2147483648").
// A command is thus never cut short.
constexpr std::size_t int_width = 11;
static_assert(INT_MIN == -2147483647 - 1, "int_width assumes a 32-bit int");
constexpr std::size_t command_size =
	sizeof(blink_format) - 5 * 2 + 3 * max_led_path + 2 * int_width;

// Runs one command through the shell and waits for it. The shell shares our
// standard output and error, so ours is flushed first to keep the log in
// order. False when no shell could be started: the caller then keeps the
// LED's old state, so the next poll tries again.
bool run_command(const char *command)
{
	std::fflush(stdout);
	std::fflush(stderr);
	std::FILE *shell = popen(command, "w");
	if (!shell) {
		std::fprintf(stderr, "Failed to start the shell for an LED command: %s\n",
			     std::strerror(errno));
		return false;
	}
	pclose(shell);
	return true;
}

template <typename... Args>
bool format_command(char (&buf)[command_size], const char *path, const char *format, Args... args)
{
	int n = std::snprintf(buf, sizeof(buf), format, args...);
	if (n < 0 || static_cast<std::size_t>(n) >= sizeof(buf)) {
		// Only a path longer than the configuration allows gets here.
		std::fprintf(stderr, "LED command for %s too long, not run\n", path);
		return false;
	}
	return true;
}

} // namespace

led_state *find_led_by_path(const char *path)
{
	if (!path)
		return nullptr;
	for (auto &led : led_table) {
		if (!led.path)
			return nullptr;
		if (std::strcmp(led.path, path) == 0)
			return &led;
	}
	return nullptr;
}

bool solid_changed(led_state *led, int value)
{
	if ((led->state == LED_ON && value != 0) || (led->state == LED_OFF && value == 0))
		return false;
	std::printf("LED %s status %d changed\n", led->path, value);
	return true;
}

bool blink_changed(led_state *led, int delay_on, int delay_off)
{
	if (led->state == LED_BLINK && led->delay_on == delay_on && led->delay_off == delay_off)
		return false;
	std::printf("LED timer %s status %d: %d changed\n", led->path, delay_on, delay_off);
	return true;
}

void led_set_solid(led_state *led, int value)
{
	if (!solid_changed(led, value))
		return;
	char command[command_size];
	if (!format_command(command, led->path, solid_format, led->path, value, led->path))
		return;
	// No line end: whatever comes next continues this line in the log.
	std::printf("LED Command %s", command);
	if (run_command(command))
		led->state = value;
}

void led_set_blink(led_state *led, int delay_on, int delay_off)
{
	if (!blink_changed(led, delay_on, delay_off))
		return;
	std::printf("Changing led %s\n", led->path);
	char command[command_size];
	if (!format_command(command, led->path, blink_format, led->path, delay_on, led->path,
			    delay_off, led->path))
		return;
	if (!run_command(command))
		return;
	led->state = LED_BLINK;
	led->delay_on = delay_on;
	led->delay_off = delay_off;
}

} // namespace ledman
