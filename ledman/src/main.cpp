// ledman: shows each cellular modem's registration and data connection on
// its signal and network LEDs, from the cellular status daemon's bus object.

#include "command_line.h"
#include "led_config.h"
#include "status_poll.h"

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
	using namespace ledman;

	// The log is a pipe to procd: keep each line in time and in order with
	// what the LED commands' shells write to the same streams.
	std::setvbuf(stdout, nullptr, _IOLBF, 0);

	std::optional<std::string> confdir = parse_command_line(argc, argv);
	load_led_config(confdir ? confdir->c_str() : nullptr, "cellular_led");

	uloop_init();
	std::signal(SIGPIPE, SIG_IGN);

	bus = ubus_connect(nullptr);
	if (!bus) {
		std::fprintf(stderr, "Failed to connect to ubus\n");
		return 255;
	}
	ubus_add_uloop(bus);

	poll_timer.cb = poll_timer_cb;
	uloop_timeout_set(&poll_timer, first_poll_ms);
	uloop_run_timeout(-1);

	ubus_free(bus);
	uloop_done();
	return 0;
}
