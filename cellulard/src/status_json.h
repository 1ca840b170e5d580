// The status text that the bus object `cellular` answers with.
#pragma once

#include <span>
#include <string>

#include "modem_status.h"

// A JSON array with one object per present modem from the first slot on,
// ending before the first slot whose modem is absent, in json-c's spaced form.
// The text is valid UTF-8 whatever bytes the records hold: a byte that is
// not part of a well-formed sequence is written as \u00XX with its value.
std::string build_status_json(std::span<const modem_status> table);
