// The file name proposed when a page is printed to a file.
#include <glib.h>

#include "shell.h"

namespace shell {

namespace {
constexpr size_t kMaxNameBytes = 200; // room for an extension within a 255-byte file name
}

std::string print_file_name(std::string_view title) {
    if (!g_utf8_validate(title.data(), static_cast<gssize>(title.size()), nullptr)) return {};
    std::string out;
    bool blank = false; // a run of blanks is pending
    const char* p = title.data();
    const char* end = p + title.size();
    while (p < end) {
        const char* next = g_utf8_next_char(p);
        gunichar c = g_utf8_get_char(p);
        if (g_unichar_isspace(c) || g_unichar_iscntrl(c) || c == 0xFEFF) {
            blank = !out.empty();
        } else {
            if (blank) out += ' ';
            blank = false;
            if (c == '/' || c == '\\') out += '-';
            else out.append(p, static_cast<size_t>(next - p));
        }
        p = next;
    }
    // Not hidden, and never "." or "..".
    out.erase(0, out.find_first_not_of(". "));
    if (out.size() > kMaxNameBytes) {
        size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out;
}

} // namespace shell
