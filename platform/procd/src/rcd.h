// The init scripts of /etc/rc.d: the start links at boot, the stop links at
// shutdown, one after another in their order.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace procd {

// The links of DIR with the prefix ('S' or 'K'), ordered by their number,
// then by name.
std::vector<std::string> rc_links(const std::string &dir, char prefix);

// Runs each script with the argument, waiting for each before the next;
// `done` runs after the last. A script that runs longer than `limit_s`
// is killed so that one hanging script cannot stall the sequence.
void run_scripts(std::vector<std::string> scripts, std::string arg, int limit_s,
		 std::function<void()> done);

}  // namespace procd
