// JSON values (json-c) as rpcd handles them: every method turns its blob
// message into one JSON object, works on that, and answers with another.
#pragma once

#include <json-c/json.h>
#include <libubox/blobmsg.h>
#include <libubox/blobmsg_json.h>

#include <cstdint>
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

// A blob message's members as one JSON object (an empty one for none);
// nullptr for a message that does not make one.
inline Json from_blob(blob_attr *msg)
{
    if (!msg)
        return object();
    char *text = blobmsg_format_json(msg, true);
    Json o = text ? parse(text) : nullptr;
    free(text);
    if (!o || !json_object_is_type(o.get(), json_type_object))
        return nullptr;
    return o;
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
