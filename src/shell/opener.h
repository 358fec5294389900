// The link opener: addresses handed to the system's default handler, and the
// script that sends it the links a page opens in a new window.
#pragma once

namespace shell {

// Web, mail and telephone links that ask for a new window go to the system's
// handler through the "opener.open_url" command.
extern const char* const kLinkClickScript;

} // namespace shell
