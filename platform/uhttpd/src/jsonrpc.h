// The bus endpoint's request language: JSON-RPC 2.0 with the methods "call"
// ([session, object, method, arguments]) and "list" ([object...]), one
// request or a batch. Parsing only; nothing here touches the bus.
#pragma once

#include <json-c/json.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace jsonrpc {

enum class Error { None, Parse, Request, Method, Params, Internal, Object, Session, Access, Timeout };

// The error object's code and message, as browser-side code expects them.
int error_code(Error e);
const char *error_message(Error e);

struct JsonFree {
    void operator()(json_object *o) const { json_object_put(o); }
};
using Json = std::unique_ptr<json_object, JsonFree>;

struct Request {
    Error error = Error::None;   // set: answer with this error, do nothing
    Json id;                     // echoed in the answer (null when absent)
    bool is_list = false;
    // call
    std::string session, object, method;
    Json args;                   // a JSON object
    // list
    std::vector<std::string> objects;
};

struct Body {
    Error error = Error::None;   // the whole body is bad: one error answer
    bool batch = false;
    std::vector<Request> requests;
};

// Largest body taken; a larger one is refused unread.
inline constexpr size_t max_body = 1024 * 1024;

Body parse(std::string_view text);

// {"jsonrpc": "2.0", "id": ..., "error": {"code", "message"}}
Json error_reply(const Json &id, Error e);
// {"jsonrpc": "2.0", "id": ..., "result": result}
Json result_reply(const Json &id, Json result);

}  // namespace jsonrpc
