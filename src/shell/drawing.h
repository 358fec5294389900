// How the web views draw: composited with the graphics hardware, or in software without
// compositing. The rule, from the host's wish, the engine and GL variables a user may
// have set, and the name of the renderer that draws GL on this machine.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell.h"

namespace shell {

// The environment variables that bear on the choice; nothing where one is not set.
struct DrawingEnvironment {
    std::optional<std::string> disable_compositing; // WEBKIT_DISABLE_COMPOSITING_MODE
    std::optional<std::string> force_compositing;    // WEBKIT_FORCE_COMPOSITING_MODE
    std::optional<std::string> gl_always_software;   // LIBGL_ALWAYS_SOFTWARE (Mesa)
};

// Whether a GL renderer's name (GL_RENDERER) is that of a software rasterizer; an empty
// name counts as one.
bool is_software_renderer(std::string_view renderer);

// The drawing for `wish`: Always, Never and EngineDefault stay as they are. WhereHardware
// becomes Never (software) when the user turned compositing off, or made Mesa draw GL in
// software, or when GL here is drawn in software or not at all, and Always (composited)
// when the user forced compositing or GL is drawn by hardware. `gl_renderer` is asked only
// when the variables leave the choice open; it gives nothing when no GL was found.
Context::Acceleration choose_drawing(Context::Acceleration wish, const DrawingEnvironment& env,
                                     const std::function<std::optional<std::string>()>& gl_renderer);

} // namespace shell
