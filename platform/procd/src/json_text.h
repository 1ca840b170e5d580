// Registrations and events arrive as JSON tables.
#pragma once

#include <json-c/json.h>

#include <string>

namespace procd {

// The text of member KEY of the table, "" when it is missing.
inline std::string get_string(json_object *obj, const char *key)
{
	json_object *v = nullptr;
	if (!obj || !json_object_object_get_ex(obj, key, &v) || !v)
		return "";
	return json_object_get_string(v);
}

}  // namespace procd
