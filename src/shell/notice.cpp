/*
 * Builds the widgets of the window's notices from the WindowSpec's notice colour, background
 * colour and reload label. The colours are applied as CSS through a provider on each widget's own
 * style context, and rgba turns a colour plus an opacity into CSS text.
 */
#include "notice.h"

#include <cstdio>

namespace shell {

namespace {

// CSS of one widget only (a provider on a widget's own style context reaches
// no other widget), so the print dialog and the rest of GTK keep their theme.
void style(GtkWidget* widget, const std::string& css) {
    GtkCssProvider* prov = gtk_css_provider_new();
    gtk_css_provider_load_from_data(prov, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(prov),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context keeps its own reference to the provider, so this one can go.
    g_object_unref(prov);
}

// For example, c = {200,100,50} with alpha 0.1 gives "rgba(200,100,50,0.10)".
std::string rgba(const uint8_t (&c)[3], double alpha) {
    char text[64];
    std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%.2f)", c[0], c[1], c[2], alpha);
    return text;
}

} // namespace

GtkWidget* notice_text_new(const WindowSpec& spec, const std::string& text) {
    GtkWidget* label = gtk_label_new(nullptr);
    const uint8_t* c = spec.notice_color;
    // The colour is written as hex, so {255,0,16} gives "#FF0010". The text is escaped, so markup
    // characters in it show as they are.
    gchar* markup = g_markup_printf_escaped("<span foreground=\"#%02X%02X%02X\" size=\"large\">%s</span>", c[0],
                                            c[1], c[2], text.c_str());
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    return label;
}

GtkWidget* notice_button_new(const WindowSpec& spec) {
    // An underscore in the label marks the access key.
    GtkWidget* button = gtk_button_new_with_mnemonic(spec.reload_label.c_str());
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    const auto& c = spec.notice_color;
    // The fill grows stronger with interaction: 0.10 at rest, 0.22 on hover, 0.32 when pressed.
    // The border goes from 0.45 to 0.9 on focus, and background-image none drops the theme's own
    // gradient.
    style(button, "button { color: " + rgba(c, 1) + "; background-image: none; background-color: " + rgba(c, 0.10) +
                      "; border: 1px solid " + rgba(c, 0.45) +
                      "; border-radius: 6px; box-shadow: none; text-shadow: none; padding: 6px 18px; }"
                      " button:hover { background-color: " +
                      rgba(c, 0.22) + "; } button:active { background-color: " + rgba(c, 0.32) +
                      "; } button:focus { border-color: " + rgba(c, 0.9) + "; }");
    return button;
}

void style_notice_card(GtkWidget* box, const WindowSpec& spec) {
    char background[48];
    std::snprintf(background, sizeof background, "rgb(%d,%d,%d)", spec.background[0], spec.background[1],
                  spec.background[2]);
    // The "box" selector matches the card itself; its children keep their own styles.
    style(box, std::string("box { background-color: ") + background + "; border: 1px solid " +
                   rgba(spec.notice_color, 0.35) + "; border-radius: 10px; padding: 18px 24px; }");
}

} // namespace shell
