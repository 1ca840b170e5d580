// The status text that the bus object `cellular` answers with.
#pragma once

#include <span>
#include <string>

#include "modem_status.h"

// A JSON array with one object per present modem from the first slot on,
// ending before the first slot whose modem is absent, in json-c's spaced form.
std::string build_status_json(std::span<const modem_status> table);
