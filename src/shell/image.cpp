/*
 * Decodes an encoded image from memory with gdk-pixbuf and copies it into a Bitmap whose rows are
 * packed tightly as four bytes per pixel in blue, green, red, alpha order.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell.h"

namespace shell {

std::optional<Bitmap> decode_image_bgra(std::string_view bytes) {
    GInputStream* in = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
    GdkPixbuf* pb = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
    g_object_unref(in);
    if (!pb) return std::nullopt;
    // An image without alpha gets an opaque alpha channel added, so every source pixel below is
    // four bytes wide.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pb) ? GDK_PIXBUF(g_object_ref(pb)) : gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
    g_object_unref(pb);
    Bitmap b;
    b.width = gdk_pixbuf_get_width(rgba);
    b.height = gdk_pixbuf_get_height(rgba);
    // Source rows may be padded past width times four, so they are walked by stride while output
    // rows stay packed.
    int stride = gdk_pixbuf_get_rowstride(rgba);
    const guint8* px = gdk_pixbuf_read_pixels(rgba);
    b.bgra.resize(static_cast<size_t>(b.width) * b.height * 4);
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const guint8* s = px + y * stride + x * 4;
            uint8_t* d = &b.bgra[(static_cast<size_t>(y) * b.width + x) * 4];
            // Red and blue swap places; green and alpha keep theirs.
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = s[3];
        }
    g_object_unref(rgba);
    return b;
}

} // namespace shell
