// The endpoint's request parsing on any body: every request comes out either
// with an error to answer or as a complete call or list, and every answer
// built from it is valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "jsonrpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view body(reinterpret_cast<const char *>(data), size);
    jsonrpc::Body b = jsonrpc::parse(body);
    if (b.error != jsonrpc::Error::None) {
        if (!b.requests.empty())
            std::abort();
        return 0;
    }
    if (b.requests.empty())
        std::abort();
    for (auto &r : b.requests) {
        if (r.error == jsonrpc::Error::None && !r.is_list &&
            (!r.args || !json_object_is_type(r.args.get(), json_type_object)))
            std::abort();
        jsonrpc::Json answer = r.error != jsonrpc::Error::None
                                   ? jsonrpc::error_reply(r.id, r.error)
                                   : jsonrpc::result_reply(r.id, jsonrpc::Json(json_object_new_array()));
        const char *text = json_object_to_json_string(answer.get());
        json_object *back = json_tokener_parse(text);
        if (!back)
            std::abort();
        json_object_put(back);
    }
    return 0;
}
