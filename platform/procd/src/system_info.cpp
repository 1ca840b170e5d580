/*
 * Collects board and runtime facts into JSON objects that the caller owns. board_info_json
 * combines uname, /proc/cpuinfo and several description files, while system_info_json reads the
 * clocks and the kernel's memory and load counters. The two share no data, but the uptime depends
 * on note_boot_time having stored its clock reading beforehand.
 */
#include "system_info.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>

#include <cstdlib>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace procd {
namespace {

// Zero until note_boot_time runs; the uptime would then be the plain monotonic clock.
timespec boot_time{};

// A missing or empty file gives an empty string, which callers treat as "not set".
std::string first_line(const std::string &path)
{
	std::ifstream in(path);
	std::string line;
	std::getline(in, line);
	return line;
}

// KEY='value' lines of a shell variables file such as the release file.
std::map<std::string, std::string> shell_vars(const std::string &path)
{
	std::map<std::string, std::string> vars;
	std::ifstream in(path);
	std::string line;
	while (std::getline(in, line)) {
		auto eq = line.find('=');
		if (eq == std::string::npos || line[0] == '#')
			continue;
		std::string key = line.substr(0, eq), value = line.substr(eq + 1);
		// Quotes are removed only as a matching pair, so 'abc' becomes abc while 'abc" stays as it
		// is. Escapes are not interpreted, and a repeated key keeps its last value.
		if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
		    value.back() == value.front())
			value = value.substr(1, value.size() - 2);
		vars[key] = value;
	}
	return vars;
}

void add(json_object *o, const char *key, const std::string &value)
{
	json_object_object_add(o, key, json_object_new_string(value.c_str()));
}

std::string cpu_name()
{
	std::ifstream in("/proc/cpuinfo");
	std::string line;
	// The order of the keys is their priority, wherever they stand in the file, so the file is
	// read again for each key.
	for (const char *key : {"system type", "model name", "cpu model"}) {
		// Reading to the end leaves the stream in a failed state; without clear() the seek would
		// fail and the later keys would never be found.
		in.clear();
		in.seekg(0);
		while (std::getline(in, line)) {
			if (line.rfind(key, 0) == 0) {
				auto colon = line.find(':');
				if (colon != std::string::npos)
					return line.substr(line.find_first_not_of(' ', colon + 1));
			}
		}
	}
	return "";
}

}  // namespace

void note_boot_time()
{
	clock_gettime(CLOCK_MONOTONIC, &boot_time);
}

json_object *board_info_json()
{
	json_object *o = json_object_new_object();
	utsname u{};
	uname(&u);
	add(o, "kernel", u.release);
	add(o, "hostname", u.nodename);
	add(o, "system", cpu_name());

	// These are the fallback values; /etc/board.json below replaces each of them separately where
	// it has the matching field.
	std::string model = first_line("/tmp/sysinfo/model");
	std::string board = first_line("/tmp/sysinfo/board_name");
	// The board description, where it exists, names the board as the board scripts saw it.
	if (json_object *bj = json_object_from_file("/etc/board.json")) {
		json_object *m = nullptr, *v = nullptr;
		if (json_object_object_get_ex(bj, "model", &m)) {
			if (json_object_object_get_ex(m, "name", &v))
				model = json_object_get_string(v);
			if (json_object_object_get_ex(m, "id", &v))
				board = json_object_get_string(v);
		}
		json_object_put(bj);
	}
	add(o, "model", model);
	add(o, "board_name", board);

	auto rel = shell_vars("/etc/tolvane_release");
	json_object *r = json_object_new_object();
	const std::pair<const char *, const char *> fields[] = {
		{"distribution", "DISTRIB_ID"}, {"version", "DISTRIB_RELEASE"},
		{"revision", "DISTRIB_REVISION"}, {"target", "DISTRIB_TARGET"},
		{"description", "DISTRIB_DESCRIPTION"},
	};
	// Variables absent from the release file are left out of the reply instead of appearing as
	// empty strings.
	for (const auto &[key, var] : fields)
		if (rel.count(var))
			add(r, key, rel[var]);
	json_object_object_add(o, "release", r);
	return o;
}

json_object *system_info_json()
{
	json_object *o = json_object_new_object();
	struct sysinfo si{};
	sysinfo(&si);
	// The device's time zone is what the boot service wrote from `system`.
	std::string tz = first_line("/tmp/TZ");
	if (!tz.empty())
		setenv("TZ", tz.c_str(), 1);
	else
		unsetenv("TZ");
	// localtime_r need not look at TZ again by itself, so a changed zone takes effect through this
	// call.
	tzset();
	time_t now = time(nullptr);
	tm local{};
	localtime_r(&now, &local);
	// This is local wall-clock time expressed as seconds: one hour east of UTC, 3600 is added to
	// the real epoch time.
	json_object_object_add(o, "localtime", json_object_new_int64(now + local.tm_gmtoff));
	// The device's uptime counts from its own boot, not the machine's.
	timespec mono{};
	clock_gettime(CLOCK_MONOTONIC, &mono);
	// Whole seconds only: a clock at 500 with a boot mark at 20 gives 480.
	json_object_object_add(o, "uptime", json_object_new_int64(mono.tv_sec - boot_time.tv_sec));
	json_object *load = json_object_new_array();
	// The loads are passed on in sysinfo's fixed-point form, where 65536 means a load of 1.00.
	for (unsigned long l : si.loads)
		json_object_array_add(load, json_object_new_int64(static_cast<int64_t>(l)));
	json_object_object_add(o, "load", load);
	json_object *mem = json_object_new_object();
	// sysinfo counts in units of mem_unit. Widening before the multiplication matters where long
	// has 32 bits: 1048576 units of 4096 bytes are 4 GiB.
	auto bytes = [&](unsigned long n) { return json_object_new_int64(static_cast<int64_t>(n) * si.mem_unit); };
	json_object_object_add(mem, "total", bytes(si.totalram));
	json_object_object_add(mem, "free", bytes(si.freeram));
	json_object_object_add(mem, "shared", bytes(si.sharedram));
	json_object_object_add(mem, "buffered", bytes(si.bufferram));
	json_object_object_add(o, "memory", mem);
	json_object *swap = json_object_new_object();
	json_object_object_add(swap, "total", bytes(si.totalswap));
	json_object_object_add(swap, "free", bytes(si.freeswap));
	json_object_object_add(o, "swap", swap);
	return o;
}

}  // namespace procd
