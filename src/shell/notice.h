// The parts of the window's notices: a text and a reload button in the
// notices' colour, and the card that holds them over the page.
#pragma once

#include <string>

#include <gtk/gtk.h>

#include "shell.h"

namespace shell {

// A centred text in the notice colour the WindowSpec names.
GtkWidget* notice_text_new(const WindowSpec& spec, const std::string& text);
// A button with the WindowSpec's reload label (its access key included), drawn in the
// notice colour.
GtkWidget* notice_button_new(const WindowSpec& spec);
// A card in the window's background colour with a faint border in the notice
// colour, for a notice drawn over the page.
void style_notice_card(GtkWidget* box, const WindowSpec& spec);

} // namespace shell
