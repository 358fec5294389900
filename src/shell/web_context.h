// The engine's web context of the application: where it keeps its data, how
// much it caches, the pages' languages and the engine module.
#pragma once

#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell.h"

namespace shell {

// Settles how `context`'s views draw (a wish of WhereHardware becomes Always or
// Never, by the rule in drawing.h) and tells the engine, before GTK and the engine
// start, what it must know of that from the outset: with drawing in software, that
// it need not probe the display's graphics for accelerated drawing. Call it while
// the process has no other thread.
void prepare_engine(Context& context);

// The environment variables that prepare_engine set for the engine alone, to be
// left out of the environment of programs started for the user.
const std::vector<std::string>& engine_only_variables();

// A new web context for `context`, which must outlive it; nothing on failure.
WebKitWebContext* web_context_new(const Context& context);

} // namespace shell
