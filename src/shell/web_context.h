// The engine's web context of the application: where it keeps its data, how
// much it caches, the pages' languages and the engine module.
#pragma once

#include <webkit2/webkit2.h>

#include "shell.h"

namespace shell {

// A new web context for `context`, which must outlive it; nothing on failure.
WebKitWebContext* web_context_new(const Context& context);

} // namespace shell
