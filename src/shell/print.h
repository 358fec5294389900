// Printing a window's page: on the context's sheet, through the system print
// dialog, with the window's print background behind the page.
#pragma once

#include <memory>

#include <gtk/gtk.h>

#include "command.h"
#include "web_window.h"

namespace shell {

// A print the page asks for with window.print().
void connect_printing(WebWindow& window);

// "webview.print" { name }: shows the print dialog for the window's page, with
// `name` (a file name, made safe by print_file_name) proposed for a file. The
// dialog opens whatever the page is still loading; the call is answered once it
// is on screen, and refused when the name gives no usable file name, when a print
// of the window is already under way or when the dialog cannot be shown.
void print_command(WebWindow& window, const Json& args, const std::shared_ptr<Reply>& reply);
// "webview.print_done": answered once no print of the window is under way (its
// dialog closed and its pages made), at once when none is.
void print_done_command(WebWindow& window, const std::shared_ptr<Reply>& reply);

// The print system's page setup for a sheet of the context (a new reference).
GtkPageSetup* page_setup_new(const Context::PageSetup& page);

} // namespace shell
