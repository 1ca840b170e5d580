// Asks rpcd whether a session may do something (`session` `access`).
#pragma once

#include <libubus.h>

#include <string>

namespace web {

bool session_allows(ubus_context *ctx, const std::string &session, const std::string &scope,
                    const std::string &object, const std::string &function);

}  // namespace web
