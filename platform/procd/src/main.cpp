// procd: init of the device. Boots through the start links of /etc/rc.d,
// supervises the services' instances, serves `service` and `system` on the
// bus, and shuts down through the stop links when told to halt, power off
// or reboot (the signals BusyBox's halt, poweroff and reboot send to PID 1).

#include "bus.h"
#include "instance.h"
#include "log.h"
#include "process.h"
#include "rcd.h"
#include "service.h"
#include "system_info.h"

#include <libubox/uloop.h>

#include <signal.h>
#include <sys/reboot.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

using namespace procd;

namespace {

constexpr const char *rc_dir = "/etc/rc.d";
constexpr int boot_script_limit_s = 120;
constexpr int stop_script_limit_s = 30;
constexpr int final_grace_ms = 1000;

enum class Phase { boot, running, shutdown };
Phase phase = Phase::boot;
// What the shutdown ends in: the kernel's command for it.
int final_command = RB_AUTOBOOT;
bool boot_done = false;
std::unique_ptr<Instance> ubusd;
Timer final_timer;

void early_dirs()
{
	umask(022);
	// /var is the memory file system's /tmp on this device.
	for (const char *d : {"/tmp/run", "/tmp/lock", "/tmp/log", "/tmp/state", "/tmp/sysinfo",
			      "/tmp/etc", "/tmp/.uci"})
		mkdir(d, 0755);
	chmod("/tmp/.uci", 0700);
}

// Board name and model as the kernel gives them in its device tree.
void board_sysinfo()
{
	const std::pair<const char *, const char *> facts[] = {
		{"/sys/firmware/devicetree/base/compatible", "/tmp/sysinfo/board_name"},
		{"/sys/firmware/devicetree/base/model", "/tmp/sysinfo/model"},
	};
	for (const auto &[from, to] : facts) {
		std::ifstream in(from, std::ios::binary);
		std::string value;
		if (!in || !std::getline(in, value, '\0') || value.empty())
			continue;
		std::ofstream(to) << value << "\n";
	}
}

// Inode of the kernel's first PID namespace (PROC_PID_INIT_INO): init of a
// kernel of its own, not of a PID namespace such as the virtual device's.
constexpr ino_t initial_pid_namespace = 0xeffffffc;

bool kernel_init()
{
	struct stat st{};
	return stat("/proc/self/ns/pid", &st) == 0 && st.st_ino == initial_pid_namespace;
}

// The kernel's own init hands the machine to the kernel to reboot, halt or
// power off; init of a PID namespace ends, which ends the namespace.
void finish()
{
	log(Level::info, "- the end -");
	sync();
	if (kernel_init())
		reboot(final_command);
	exit(0);
}

void shutdown(const char *what, int command)
{
	if (phase == Phase::shutdown)
		return;
	phase = Phase::shutdown;
	final_command = command;
	console(std::string("procd: - ") + what + " -");
	log(Level::notice, std::string("shutting down for ") + what);
	run_scripts(rc_links(rc_dir, 'K'), "shutdown", stop_script_limit_s, [] {
		registry().stop_all([] {
			if (ubusd)
				ubusd->stop();
			kill(-1, SIGTERM);
			final_timer.set_handler([] {
				kill(-1, SIGKILL);
				finish();
			});
			final_timer.start(final_grace_ms);
		});
	});
}

void boot()
{
	run_scripts(rc_links(rc_dir, 'S'), "boot", boot_script_limit_s, [] {
		boot_done = true;
		if (phase == Phase::boot)
			phase = Phase::running;
		console("procd: - init complete -");
		log(Level::info, "boot complete");
	});
}

struct SignalSource {
	uloop_fd u{};
};
SignalSource signals;

void on_signal(uloop_fd *u, unsigned int)
{
	signalfd_siginfo si{};
	while (read(u->fd, &si, sizeof(si)) == sizeof(si)) {
		switch (si.ssi_signo) {
		case SIGCHLD:
			reap();
			break;
		case SIGTERM:
		case SIGINT:
			shutdown("reboot", RB_AUTOBOOT);
			break;
		case SIGUSR1:
			shutdown("halt", RB_HALT_SYSTEM);
			break;
		case SIGUSR2:
			shutdown("poweroff", RB_POWER_OFF);
			break;
		default:
			break;
		}
	}
}

void start_ubusd()
{
	if (access("/sbin/ubusd", X_OK) != 0) {
		log(Level::warning, "no /sbin/ubusd: booting without the bus");
		boot();
		return;
	}
	InstanceConfig c;
	c.command = {"/sbin/ubusd"};
	c.respawn = {true, 60, 1, 0};
	c.forward_stderr = true;
	ubusd = std::make_unique<Instance>("procd", "ubus", std::move(c));
	ubusd->start();
	bus_start(boot);
}

}  // namespace

int main()
{
	if (getpid() != 1) {
		fprintf(stderr, "procd: runs as init (PID 1) only\n");
		return 1;
	}
	sigset_t set;
	sigemptyset(&set);
	for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP})
		sigaddset(&set, sig);
	sigprocmask(SIG_BLOCK, &set, nullptr);
	set_blocked_signals(set);
	signal(SIGPIPE, SIG_IGN);
	setsid();

	note_boot_time();
	early_dirs();
	board_sysinfo();
	setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);

	uloop_handle_sigchld = false;
	uloop_init();
	signals.u.fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
	signals.u.cb = on_signal;
	uloop_fd_add(&signals.u, ULOOP_READ);
	set_reboot_handler([] { shutdown("reboot", RB_AUTOBOOT); });

	console("procd: - init -");
	start_ubusd();
	for (;;) {
		uloop_run();
		// The loop also ends on its own signal handling; init never stops on that.
		uloop_cancelled = false;
	}
}
