#include "status_json.h"

#include <json-c/json.h>
#include <memory>

namespace {

struct json_release {
    void operator()(json_object *o) const { json_object_put(o); }
};
using json_ptr = std::unique_ptr<json_object, json_release>;

void add_text(json_object *o, const char *key, const std::string &text)
{
    json_object_object_add(o, key, json_object_new_string_len(text.data(), static_cast<int>(text.size())));
}

void add_int(json_object *o, const char *key, int32_t value)
{
    json_object_object_add(o, key, json_object_new_int(value));
}

json_object *modem_json(const modem_status &m)
{
    json_object *o = json_object_new_object();
    add_text(o, "imei", m.imei);
    add_int(o, "rssi", m.rssi);
    add_text(o, "net_type", m.net_type);
    add_text(o, "registration", m.registration);
    add_int(o, "registration_code", m.registration_code);
    add_text(o, "data_connectivity", m.data_connectivity);
    add_text(o, "roaming", m.roaming);
    add_text(o, "plmn_description", m.plmn_description);
    add_text(o, "plmn_code", m.plmn_code);
    add_text(o, "device", m.device);
    add_text(o, "port", m.port);
    add_text(o, "band", m.band);
    add_text(o, "sim_status", m.sim_status);
    return o;
}

} // namespace

std::string build_status_json(std::span<const modem_status> table)
{
    json_ptr array(json_object_new_array());
    for (const modem_status &m : table) {
        if (!m.present)
            break;
        json_object_array_add(array.get(), modem_json(m));
    }
    // Spaced is json-c's default; named here so that the text never depends on it.
    return json_object_to_json_string_ext(array.get(), JSON_C_TO_STRING_SPACED);
}
