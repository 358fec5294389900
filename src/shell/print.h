// Printing a window's page: on the context's sheet, through the system print
// dialog, with the window's print background behind the page.
#pragma once

#include <gtk/gtk.h>

#include "web_window.h"

namespace shell {

void connect_printing(WebWindow& window);
// The print system's page setup for a sheet of the context (a new reference).
GtkPageSetup* page_setup_new(const Context::PageSetup& page);

} // namespace shell
