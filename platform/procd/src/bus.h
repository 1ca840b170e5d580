// procd on the bus: the connection (kept up while the bus daemon restarts),
// the objects `service` and `system`, and the events that reach triggers.
#pragma once

#include <functional>

namespace procd {

// Connects (retrying until the bus daemon listens), then runs `ready` once.
void bus_start(std::function<void()> ready);

// What the `system` object's `reboot` asks of init.
void set_reboot_handler(std::function<void()> handler);

}  // namespace procd
