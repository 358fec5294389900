// One program per data folder: the claim made at start-up before anything opens
// the folder, and the hand-over of a second start to the program that runs.
#pragma once

#include <string>

#include "app_state.h"

namespace shell {

// The application id under which the program that uses `folder` (a canonical
// path) is found on the session bus: `identifier` and a hash of the folder, so
// that programs on different folders never meet, even on one bus.
std::string instance_app_id(const std::string& identifier, const std::string& folder);

// Claims the context's data folder for this process: a lock on the folder, then
// the folder's id on the session bus where there is one. Returns when this
// process is the first on the folder; a second start does not return: it asks the
// first to bring its window to the front and ends, or, where it cannot reach it
// (no session bus, or another one), shows the context's message and ends.
void claim_data_folder(App::State& s);

} // namespace shell
