// The commands of the shell's own modules ("app.name", "window.title",
// "opener.open_url", ...), answered by the shell itself.
#pragma once

#include <optional>
#include <string>

#include "command.h"
#include "web_window.h"

namespace shell {

// The answer as JSON text, or nothing with `error` set.
std::optional<std::string> core_command(WebWindow& window, const std::string& cmd, const Json& args,
                                        std::string& error);

} // namespace shell
