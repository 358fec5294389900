#include "fetch_settings.h"

#include "fetch_blocking.h"

namespace pv {

CallSettings call_settings() { return CallSettings{kStallTimeout, kConnectTimeout, {}, {}}; }

void load_call_settings() {}

} // namespace pv
