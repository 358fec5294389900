// Serving the program's own origin (PAGE_SCHEME://PAGE_HOST) from its assets.
#pragma once

#include <webkit2/webkit2.h>

#include "shell.h"

namespace shell {

// Answers the page scheme in `context` from `assets`, which must outlive it.
void register_page_scheme(WebKitWebContext* context, const Assets& assets);

} // namespace shell
