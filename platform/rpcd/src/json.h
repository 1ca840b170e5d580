// JSON values (json-c) as rpcd handles them: every method turns its blob
// message into one JSON object, works on that, and answers with another.
#pragma once

#include <json-c/json.h>
#include <libubox/blobmsg.h>
#include <libubox/blobmsg_json.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rpcd {

struct JsonFree {
    void operator()(json_object *o) const { json_object_put(o); }
};
// An owned reference; get() lends it, release() hands it over.
using Json = std::unique_ptr<json_object, JsonFree>;

inline Json object() { return Json(json_object_new_object()); }
inline Json array() { return Json(json_object_new_array()); }
inline Json parse(std::string_view text)
{
    json_tokener *tok = json_tokener_new();
    json_object *o = json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size()));
    bool complete = json_tokener_get_error(tok) == json_tokener_success &&
                    tok->char_offset == static_cast<int>(text.size());
    json_tokener_free(tok);
    if (!complete) {
        json_object_put(o);
        return nullptr;
    }
    return Json(o);
}

// A blob value as JSON, byte for byte (a string's bytes need not be UTF-8,
// so no JSON text lies between), into *out (json-c's null is nullptr);
// false for one that JSON cannot hold: a table member without a name, an
// infinite or undefined number, nesting deeper than a JSON reader takes.
inline bool from_blob_value(const blob_attr *attr, json_object **out, int depth);
inline bool from_blob_list(const blob_attr *data, size_t len, bool array, json_object **out, int depth)
{
    if (depth >= JSON_TOKENER_DEFAULT_DEPTH)
        return false;
    Json list = array ? Json(json_object_new_array()) : object();
    const blob_attr *pos;
    size_t rem = len;
    __blob_for_each_attr(pos, data, rem) {
        json_object *value = nullptr;
        if ((!array && !blob_is_extended(pos)) || !from_blob_value(pos, &value, depth + 1))
            return false;
        if (array)
            json_object_array_add(list.get(), value);
        else
            json_object_object_add(list.get(), blobmsg_name(pos), value);
    }
    *out = list.release();
    return true;
}
inline bool from_blob_value(const blob_attr *attr, json_object **out, int depth)
{
    auto *a = const_cast<blob_attr *>(attr);
    switch (blob_id(attr)) {
    case BLOBMSG_TYPE_BOOL: *out = json_object_new_boolean(blobmsg_get_u8(a) != 0); return true;
    case BLOBMSG_TYPE_INT16: *out = json_object_new_int(static_cast<int16_t>(blobmsg_get_u16(a))); return true;
    case BLOBMSG_TYPE_INT32: *out = json_object_new_int(static_cast<int32_t>(blobmsg_get_u32(a))); return true;
    case BLOBMSG_TYPE_INT64: *out = json_object_new_int64(static_cast<int64_t>(blobmsg_get_u64(a))); return true;
    case BLOBMSG_TYPE_DOUBLE: {
        const double d = blobmsg_get_double(a);
        if (!std::isfinite(d))
            return false;
        // Kept as the shortest text that reads back as d, a whole number
        // with ".0", as it reads when the bus writes it as JSON.
        char buf[32];
        char *end = std::to_chars(buf, buf + sizeof(buf) - 3, d).ptr;
        if (std::string_view(buf, end - buf).find_first_of(".e") == std::string_view::npos)
            end = std::copy_n(".0", 2, end);
        *end = 0;
        *out = json_object_new_double_s(d, buf);
        return true;
    }
    case BLOBMSG_TYPE_STRING: {
        const char *text = static_cast<const char *>(blobmsg_data(attr));
        *out = json_object_new_string_len(text, static_cast<int>(strnlen(text, blobmsg_data_len(attr))));
        return true;
    }
    case BLOBMSG_TYPE_ARRAY:
    case BLOBMSG_TYPE_TABLE:
        return from_blob_list(static_cast<const blob_attr *>(blobmsg_data(attr)), blobmsg_data_len(attr),
                              blob_id(attr) == BLOBMSG_TYPE_ARRAY, out, depth);
    default: *out = nullptr; return true;
    }
}

// A blob message's members as one JSON object (an empty one for none);
// nullptr for a message that does not make one.
inline Json from_blob(blob_attr *msg)
{
    if (!msg)
        return object();
    json_object *o = nullptr;
    if (!from_blob_list(static_cast<const blob_attr *>(blob_data(msg)), blob_len(msg), false, &o, 0))
        return nullptr;
    return Json(o);
}

inline void put(json_object *o, const char *key, json_object *value) { json_object_object_add(o, key, value); }
inline void put(json_object *o, const char *key, Json value) { json_object_object_add(o, key, value.release()); }
inline void put(json_object *o, const char *key, std::string_view s)
{
    json_object_object_add(o, key, json_object_new_string_len(s.data(), static_cast<int>(s.size())));
}
inline void put(json_object *o, const char *key, const char *s) { put(o, key, std::string_view(s)); }
inline void put(json_object *o, const char *key, const std::string &s) { put(o, key, std::string_view(s)); }
inline void put_int(json_object *o, const char *key, int64_t v) { json_object_object_add(o, key, json_object_new_int64(v)); }
inline void put_bool(json_object *o, const char *key, bool v) { json_object_object_add(o, key, json_object_new_boolean(v)); }
inline void append(json_object *a, Json v) { json_object_array_add(a, v.release()); }
inline void append(json_object *a, std::string_view s)
{
    json_object_array_add(a, json_object_new_string_len(s.data(), static_cast<int>(s.size())));
}

inline json_object *member(json_object *o, const char *key)
{
    json_object *v = nullptr;
    return o && json_object_object_get_ex(o, key, &v) ? v : nullptr;
}
// A string member; nothing when absent or of another type.
inline std::optional<std::string> get_string(json_object *o, const char *key)
{
    json_object *v = member(o, key);
    if (!v || !json_object_is_type(v, json_type_string))
        return std::nullopt;
    return std::string(json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v)));
}
inline std::optional<int64_t> get_int(json_object *o, const char *key)
{
    json_object *v = member(o, key);
    if (!v || !json_object_is_type(v, json_type_int))
        return std::nullopt;
    return json_object_get_int64(v);
}
inline std::optional<bool> get_bool(json_object *o, const char *key)
{
    json_object *v = member(o, key);
    if (!v)
        return std::nullopt;
    if (json_object_is_type(v, json_type_boolean))
        return json_object_get_boolean(v) != 0;
    if (json_object_is_type(v, json_type_int))
        return json_object_get_int64(v) != 0;
    return std::nullopt;
}
inline json_object *get_type(json_object *o, const char *key, json_type type)
{
    json_object *v = member(o, key);
    return v && json_object_is_type(v, type) ? v : nullptr;
}

// The text of a value given for a configuration value, a name or a
// program argument: a string as it is, a number or boolean as JSON writes
// it; nothing for null, a table or an array.
inline std::optional<std::string> scalar_text(json_object *v)
{
    switch (json_object_get_type(v)) {
    case json_type_string:
        return std::string(json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v)));
    case json_type_int:
    case json_type_double:
    case json_type_boolean: return std::string(json_object_get_string(v));
    default: return std::nullopt;
    }
}
// The texts of an array's items; nothing when one of them has none.
inline std::optional<std::vector<std::string>> scalar_texts(json_object *array)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < json_object_array_length(array); i++) {
        auto t = scalar_text(json_object_array_get_idx(array, i));
        if (!t)
            return std::nullopt;
        out.push_back(std::move(*t));
    }
    return out;
}

inline std::string text(json_object *o)
{
    return json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

// Fills a blob buffer with the members of a JSON object (the reply).
inline void to_blob(blob_buf *b, json_object *o)
{
    blob_buf_init(b, 0);
    if (o)
        blobmsg_add_object(b, o);
}

}  // namespace rpcd
