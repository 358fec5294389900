/*
 * Shipped build: the settings are always the built-in defaults, and nothing is loaded.
 */
#include "fetch_settings.h"

namespace pv {

CallSettings call_settings() { return default_call_settings(); }

void load_call_settings() {}

} // namespace pv
