// How the web views draw: the rule from the host's wish, the user's engine and Mesa
// variables and the name of the GL renderer; the renderer names that count as software;
// and the probe of this machine's renderer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "shell/drawing.h"
#include "shell/gl_probe.h"

namespace {

using A = shell::Context::Acceleration;
// Shorthand for a variable that is not set in the environment.
const std::optional<std::string> unset;

// Readable labels for failure messages; "?" covers any value outside the four named ones.
const char* name(A a) {
    switch (a) {
    case A::EngineDefault: return "engine default";
    case A::Always: return "composited";
    case A::Never: return "software";
    case A::WhereHardware: return "where hardware";
    }
    return "?";
}

} // namespace

TEST(Drawing, RuleFromWishVariablesAndRenderer) {
    const std::string hardware = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
    const std::string llvmpipe = "llvmpipe (LLVM 15.0.6, 256 bits)";
    // Only WhereHardware is decided here; other wishes come back as given, without asking the
    // probe. For WhereHardware, the environment's first field set to anything but "0", even empty,
    // gives software. The second, set to anything but "0", gives compositing, and the first wins
    // over it. The third, with a true-like word in any letter case, gives software unless
    // compositing is forced. Only when none of these decides is the renderer asked, and a missing,
    // empty or software name gives software.
    struct Case {
        const char* what;
        A wish;
        shell::DrawingEnvironment env;
        std::optional<std::string> renderer; // what the probe finds; nothing: no GL
        A want;
        bool probed; // whether the renderer had to be asked
    } cases[] = {
        {"hardware GL: composited", A::WhereHardware, {}, hardware, A::Always, true},
        {"GL drawn by llvmpipe: software", A::WhereHardware, {}, llvmpipe, A::Never, true},
        {"no GL at all (no render device): software", A::WhereHardware, {}, unset, A::Never, true},
        {"an empty renderer name: software", A::WhereHardware, {}, std::string(), A::Never, true},
        {"compositing turned off by the user, on hardware", A::WhereHardware, {"1", unset, unset}, hardware, A::Never,
         false},
        {"turned off with any value but 0", A::WhereHardware, {"yes", unset, unset}, hardware, A::Never, false},
        {"an empty value turns it off too, as the engine reads it", A::WhereHardware, {"", unset, unset}, hardware,
         A::Never, false},
        {"0 leaves it on", A::WhereHardware, {"0", unset, unset}, hardware, A::Always, true},
        {"compositing forced by the user, on llvmpipe", A::WhereHardware, {unset, "1", unset}, llvmpipe, A::Always,
         false},
        {"forced with 0 is not forced", A::WhereHardware, {unset, "0", unset}, llvmpipe, A::Never, true},
        {"turned off and forced: off wins", A::WhereHardware, {"1", "1", unset}, hardware, A::Never, false},
        {"Mesa told to draw GL in software", A::WhereHardware, {unset, unset, "1"}, hardware, A::Never, false},
        {"Mesa's true in any case", A::WhereHardware, {unset, unset, "TRUE"}, hardware, A::Never, false},
        {"Mesa's yes", A::WhereHardware, {unset, unset, "yes"}, hardware, A::Never, false},
        {"Mesa's 0 leaves hardware GL", A::WhereHardware, {unset, unset, "0"}, hardware, A::Always, true},
        {"Mesa's unknown word leaves hardware GL", A::WhereHardware, {unset, unset, "maybe"}, hardware, A::Always, true},
        {"forced compositing beats Mesa's software GL", A::WhereHardware, {unset, "1", "1"}, llvmpipe, A::Always,
         false},
        {"the host's never stays, on hardware", A::Never, {}, hardware, A::Never, false},
        {"the host's always stays, on llvmpipe", A::Always, {}, llvmpipe, A::Always, false},
        {"the host's always stays against the user's off", A::Always, {"1", unset, unset}, llvmpipe, A::Always, false},
        {"the engine's default stays", A::EngineDefault, {"1", unset, unset}, hardware, A::EngineDefault, false},
    };
    for (const auto& c : cases) {
        int asked = 0;
        // The probe counts its calls, so each case can check that the renderer was asked exactly
        // once or not at all.
        const A got = shell::choose_drawing(c.wish, c.env, [&] {
            ++asked;
            return c.renderer;
        });
        EXPECT_EQ(got, c.want) << c.what << ": got " << name(got);
        EXPECT_EQ(asked, c.probed ? 1 : 0) << c.what;
    }
    // A null probe, with nothing in the environment to decide, gives software.
    EXPECT_EQ(shell::choose_drawing(A::WhereHardware, {}, nullptr), A::Never) << "no way to ask: software";
}

TEST(Drawing, SoftwareRenderers) {
    struct Case {
        const char* renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
        {"zink Vulkan 1.3(lavapipe)", true},
        {"Google SwiftShader", true},
        {"D3D12 (Microsoft Basic Render Driver)", true},
        {"", true},
        {"  ", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6700 XT (navi22, LLVM 15.0.7, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (Intel(R) UHD Graphics 630)", false},
        {"SVGA3D; build: RELEASE; LLVM;", false},
        {"D3D12 (NVIDIA GeForce RTX 3060)", false},
        {"Mali-G52 (Panfrost)", false},
    };
    // Software names include Mesa's own rasterizers, also when wrapped in another driver's name as
    // with zink, as well as empty or blank names. A name that merely mentions LLVM, as several
    // hardware drivers do, is not software, nor is a hardware device seen through a layer such as
    // virgl.
    for (const auto& c : cases) EXPECT_EQ(shell::is_software_renderer(c.renderer), c.software) << c.renderer;
}

// The probe made here, whatever the machine has: Mesa answers with its software rasterizer
// where there is no render device, a driver's name where there is one. The program's probe
// in a child answers the same name where it finds a render device, and nothing where it
// finds none.
TEST(Drawing, ProbeOfThisMachine) {
    // mkdtemp replaces the six X's in place with a unique name and creates the folder; it returns
    // null on failure.
    char tmpl[] = "/tmp/pv-dri-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    EXPECT_EQ(shell::gl_renderer(3000, dir), std::nullopt) << "an empty device folder";
    EXPECT_EQ(shell::gl_renderer(3000, dir + "/none"), std::nullopt) << "no device folder";
    // The temporary stream creates an empty file named card0 and closes it at once; a card without
    // a render node is not enough for the probe.
    std::ofstream(dir + "/card0");
    EXPECT_EQ(shell::gl_renderer(3000, dir), std::nullopt) << "a card without a render node";
    // With a file named like a render node, the probe goes on to ask a child for the renderer.
    std::ofstream(dir + "/renderD128");
    const std::optional<std::string> child = shell::gl_renderer(10000, dir); // before any GL is loaded here
    // The folder is removed before the assertions below, so nothing is left behind when one of
    // them fails.
    std::filesystem::remove_all(dir);

    // The renderer found in this process, which the child's answer is checked against at the end.
    const std::optional<std::string> here = shell::gl_renderer_here();
    ASSERT_TRUE(here.has_value()) << "no GL ES context could be made here";
    EXPECT_FALSE(here->empty());
    // Printed so the run's log shows which renderer the machine has.
    std::cout << "GL renderer here: " << *here << std::endl;
    EXPECT_EQ(child, here) << "with a render node, the child's probe finds the same";
}
