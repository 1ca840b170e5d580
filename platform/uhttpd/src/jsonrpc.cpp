/*
 * Turns the text of a request body into checked Request values and builds the reply objects for
 * them. parse() judges the body as a whole and hands each request to parse_one(), which stops at
 * the first broken rule and records it in that request's error, so one bad batch entry leaves the
 * others usable. Both kinds of reply start from envelope(), and error codes and texts come from
 * one table indexed by Error. Values kept from the JSON tree are copied or hold their own
 * reference, because the tree is freed when parse() returns.
 */
#include "jsonrpc.h"

#include <cstring>

namespace jsonrpc {

namespace {

struct ErrorText {
    int code;
    const char *message;
};

// Indexed by the numeric value of Error, so the rows must stay in the enum's order: Error::Method
// is 3 and picks -32601.
constexpr ErrorText errors[] = {
    {0, ""},
    {-32700, "Parse error"},
    {-32600, "Invalid request"},
    {-32601, "Method not found"},
    {-32602, "Invalid parameters"},
    {-32603, "Internal error"},
    {-32000, "Object not found"},
    {-32001, "Session not found"},
    {-32002, "Access denied"},
    {-32003, "ubus request timed out"},
};

// The result is borrowed from o. An absent key and a JSON null both give nullptr, so "params":
// null counts as no parameters.
json_object *member(json_object *o, const char *key)
{
    json_object *v = nullptr;
    return json_object_object_get_ex(o, key, &v) ? v : nullptr;
}

bool is_string(json_object *o) { return o && json_object_is_type(o, json_type_string); }

// Callers check is_string() first. Passing the length keeps embedded NUL bytes in the copy.
std::string str(json_object *o) { return std::string(json_object_get_string(o), json_object_get_string_len(o)); }

Request parse_one(json_object *o)
{
    Request r;
    if (!o || !json_object_is_type(o, json_type_object)) {
        r.error = Error::Request;
        return r;
    }
    // Read before the checks below so that their error replies still carry the id.
    if (json_object *id = member(o, "id"))
        r.id = Json(json_object_get(id));
    json_object *version = member(o, "jsonrpc");
    json_object *method = member(o, "method");
    if (!is_string(version) || str(version) != "2.0" || !is_string(method)) {
        r.error = Error::Request;
        return r;
    }
    json_object *params = member(o, "params");
    if (params && !json_object_is_type(params, json_type_array)) {
        r.error = Error::Params;
        return r;
    }
    size_t n = params ? json_object_array_length(params) : 0;
    std::string m = str(method);
    if (m == "list") {
        r.is_list = true;
        for (size_t i = 0; i < n; i++) {
            json_object *name = json_object_array_get_idx(params, i);
            if (!is_string(name)) {
                r.error = Error::Params;
                return r;
            }
            r.objects.push_back(str(name));
        }
        return r;
    }
    if (m != "call") {
        r.error = Error::Method;
        return r;
    }
    if (n < 3 || n > 4) {
        r.error = Error::Params;
        return r;
    }
    json_object *sid = json_object_array_get_idx(params, 0);
    json_object *obj = json_object_array_get_idx(params, 1);
    json_object *fn = json_object_array_get_idx(params, 2);
    // A JSON null as fourth element is nullptr here too, so it is treated like an omitted one and
    // becomes an empty object below.
    json_object *args = n == 4 ? json_object_array_get_idx(params, 3) : nullptr;
    if (!is_string(sid) || !is_string(obj) || !is_string(fn) ||
        (args && !json_object_is_type(args, json_type_object))) {
        r.error = Error::Params;
        return r;
    }
    r.session = str(sid);
    r.object = str(obj);
    r.method = str(fn);
    r.args = Json(args ? json_object_get(args) : json_object_new_object());
    return r;
}

}  // namespace

int error_code(Error e) { return errors[static_cast<int>(e)].code; }
const char *error_message(Error e) { return errors[static_cast<int>(e)].message; }

Body parse(std::string_view text)
{
    Body b;
    if (text.size() > max_body) {
        b.error = Error::Request;
        return b;
    }
    json_tokener *tok = json_tokener_new_ex(64);
    Json root(json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size())));
    // Text that breaks off inside a value leaves the tokener wanting more, which is not success
    // either.
    bool ok = json_tokener_get_error(tok) == json_tokener_success;
    // Only white space may follow the value.
    size_t end = static_cast<size_t>(tok->char_offset);
    json_tokener_free(tok);
    if (ok)
        for (size_t i = end; i < text.size(); i++)
            ok &= std::strchr(" \t\r\n", text[i]) != nullptr;
    // The body "null" parses without error but gives a null root, so it is also answered as Parse.
    if (!ok || !root) {
        b.error = Error::Parse;
        return b;
    }
    if (json_object_is_type(root.get(), json_type_array)) {
        size_t n = json_object_array_length(root.get());
        if (n == 0) {
            b.error = Error::Request;
            return b;
        }
        // Set even for a single element: [x] is a batch of one.
        b.batch = true;
        for (size_t i = 0; i < n; i++)
            b.requests.push_back(parse_one(json_object_array_get_idx(root.get(), i)));
        return b;
    }
    b.requests.push_back(parse_one(root.get()));
    return b;
}

static Json envelope(const Json &id)
{
    Json o(json_object_new_object());
    json_object_object_add(o.get(), "jsonrpc", json_object_new_string("2.0"));
    // Adding to an object takes over a reference, so the id gets an extra one and the caller keeps
    // its own. An empty id becomes JSON null.
    json_object_object_add(o.get(), "id", id ? json_object_get(id.get()) : nullptr);
    return o;
}

Json error_reply(const Json &id, Error e)
{
    Json o = envelope(id);
    json_object *err = json_object_new_object();
    json_object_object_add(err, "code", json_object_new_int(error_code(e)));
    json_object_object_add(err, "message", json_object_new_string(error_message(e)));
    json_object_object_add(o.get(), "error", err);
    return o;
}

Json result_reply(const Json &id, Json result)
{
    Json o = envelope(id);
    json_object_object_add(o.get(), "result", result.release());
    return o;
}

}  // namespace jsonrpc
