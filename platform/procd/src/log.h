// procd's own messages and the lines it forwards from its instances.
#pragma once

#include <string>

namespace procd {

enum class Level { info = 6, notice = 5, warning = 4, err = 3 };

// A line of procd itself: on the console, and in the system log once
// syslogd listens.
void log(Level level, const std::string &text);

// One line of a program's output, tagged with the program's name. It waits
// for room while the log daemon's queue is full; it goes to the console
// while the system log is not running (or has stopped taking lines).
void forward(const std::string &ident, bool is_stderr, const std::string &line);

// The console alone (boot progress that the vdev watches for).
void console(const std::string &text);

}  // namespace procd
