// Printing a window's page: on the context's sheet, through the system print
// dialog, with the window's print background behind the page.
#pragma once

#include "web_window.h"

namespace shell {

void connect_printing(WebWindow& window);

} // namespace shell
