// The facts behind the bus object `system`.
#pragma once

#include <json-c/json.h>

namespace procd {

// Marks the moment the device booted, for `uptime`.
void note_boot_time();

// kernel, hostname, system, model, board_name, release {...}
json_object *board_info_json();

// localtime, uptime, load, memory, swap
json_object *system_info_json();

}  // namespace procd
