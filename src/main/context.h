// The application context: identity, grants, link scope, window icon and the
// page bundle, all fixed when the program is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bundle.h"
#include "shell/shell.h"

namespace pv {

inline constexpr const char* PRODUCT_NAME = "Pintrel Venly";
inline constexpr const char* VERSION = "1.0.0";
inline constexpr const char* IDENTIFIER = "de.ostrivane.pintrelvenly";
inline constexpr const char* MAIN_WINDOW = "main";
// What a second start on the same data folder says when it cannot bring the
// open window to the front.
inline constexpr const char* ALREADY_OPEN = "Pintrel Venly ist bereits geöffnet.";
inline constexpr const char* ALREADY_OPEN_DETAIL = "Bitte wechseln Sie zum Fenster des Programms.";

// The shell's default command set (its nine core modules) and the opener's.
const std::vector<std::string>& granted_commands();
const std::vector<std::string>& link_scope();

// Makes window-icon pixels from a 32-bit colour bitmap whose pixels read blue,
// green, red, alpha, and its mask bitmap of the same layout. When every alpha
// byte is 0 the alpha comes from the mask (0 in the mask's first byte: opaque).
// The result reads red, green, blue, alpha. Nothing when the sizes do not fit.
std::optional<shell::Icon> icon_from_bitmaps(int width, int height, std::vector<uint8_t> colour,
                                             const std::vector<uint8_t>* mask);

shell::Context build_app_context(PageBundle bundle);

} // namespace pv
