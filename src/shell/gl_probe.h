// The name of the renderer that draws GL on this machine, as the drawing rule needs it.
#pragma once

#include <optional>
#include <string>

namespace shell {

// GL_RENDERER of a GL ES context made without a window (EGL, surfaceless where the
// driver offers it), found in a short-lived child process so that no graphics driver stays
// loaded in this one and no thread of one runs here. Nothing when the machine has no
// render device (renderD* in `device_dir`: then GL can only be drawn in software), or when
// no name came within `timeout_ms`. Call it while the process has no other thread.
std::optional<std::string> gl_renderer(int timeout_ms = 3000, const std::string& device_dir = "/dev/dri");

// The same probe, made in this process and whether or not there is a render device.
std::optional<std::string> gl_renderer_here();

} // namespace shell
