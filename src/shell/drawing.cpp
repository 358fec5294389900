#include "drawing.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace shell {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The engine reads its switches as on when they are set to anything but "0".
bool engine_switch_on(const std::optional<std::string>& value) { return value && *value != "0"; }

// Mesa reads its switches as on for "1", "true", "y" and "yes", in any case.
bool mesa_switch_on(const std::optional<std::string>& value) {
    if (!value) return false;
    const std::string v = lower(*value);
    return v == "1" || v == "true" || v == "y" || v == "yes";
}

} // namespace

bool is_software_renderer(std::string_view renderer) {
    // Mesa's rasterizers (llvmpipe, softpipe, the old swrast "Software Rasterizer", GL on
    // lavapipe through zink), SwiftShader, and Windows' WARP under WSL. A hardware driver's
    // name may name LLVM (its shader compiler), so LLVM alone says nothing.
    static constexpr std::array<std::string_view, 6> kSoftware = {
        "llvmpipe", "softpipe", "software", "lavapipe", "swiftshader", "basic render"};
    const std::string name = lower(renderer);
    if (name.find_first_not_of(" \t") == std::string::npos) return true;
    return std::any_of(kSoftware.begin(), kSoftware.end(),
                       [&](std::string_view s) { return name.find(s) != std::string::npos; });
}

Context::Acceleration choose_drawing(Context::Acceleration wish, const DrawingEnvironment& env,
                                     const std::function<std::optional<std::string>()>& gl_renderer) {
    using A = Context::Acceleration;
    if (wish != A::WhereHardware) return wish;
    if (engine_switch_on(env.disable_compositing)) return A::Never;
    if (engine_switch_on(env.force_compositing)) return A::Always;
    if (mesa_switch_on(env.gl_always_software)) return A::Never;
    const std::optional<std::string> renderer = gl_renderer ? gl_renderer() : std::nullopt;
    return renderer && !is_software_renderer(*renderer) ? A::Always : A::Never;
}

} // namespace shell
