#include "status_json.h"

#include <cstdio>
#include <json-c/json.h>
#include <memory>
#include <string_view>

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

// Length of the well-formed UTF-8 sequence at the start of text, 0 when
// none starts there: a stray continuation byte, an overlong form, a UTF-16
// surrogate, a code point above U+10FFFF, or a sequence cut short.
std::size_t utf8_sequence_length(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    // The range of the second byte narrows for the leads whose full range
    // would take in overlong forms (E0, F0), surrogates (ED) or too high
    // code points (F4).
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4;
    else
        return 0;
    if (lead == 0xe0)
        low = 0xa0;
    else if (lead == 0xed)
        high = 0x9f;
    else if (lead == 0xf0)
        low = 0x90;
    else if (lead == 0xf4)
        high = 0x8f;
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
    return length;
}

// json-c copies bytes from 0x80 up as they are, so a modem's stray byte
// would make the whole text invalid UTF-8, which strict readers refuse.
// Such bytes only ever stand inside strings, so each one that is not part
// of a well-formed sequence is written as the escape of the character with
// its value (the byte read as Latin-1); well-formed sequences stay as sent.
std::string escape_stray_bytes(std::string_view json)
{
    std::string out;
    out.reserve(json.size());
    while (!json.empty()) {
        std::size_t length = utf8_sequence_length(json);
        if (length == 0) {
            char escape[sizeof "\\u00ff"];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(json[0]));
            out += escape;
            length = 1;
        } else {
            out.append(json.substr(0, length));
        }
        json.remove_prefix(length);
    }
    return out;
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
    return escape_stray_bytes(json_object_to_json_string_ext(array.get(), JSON_C_TO_STRING_SPACED));
}
