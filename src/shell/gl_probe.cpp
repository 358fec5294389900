/*
 * Asks a forked child to open an EGL display, choose a GL ES 2 config that can make pbuffers, make
 * a context current and read GL_RENDERER. The child writes at most kMaxName bytes of that name
 * into a pipe and exits. The parent polls the pipe until the child closes it or the deadline
 * passes, kills a child that is still running, and reaps it in every case. A name counts only when
 * the pipe ended and held something, so a child that hangs or fails in the driver gives nothing.
 */
#include "gl_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <epoxy/egl.h>
#include <epoxy/gl.h>

namespace shell {

namespace {

// The child writes no more than this; the parent stops reading once it holds more.
constexpr size_t kMaxName = 512;

bool has_render_device(const std::string& device_dir) {
    DIR* dir = opendir(device_dir.c_str());
    if (!dir) return false;
    bool found = false;
    // An entry counts when its name begins with "renderD"; no other entry is looked at.
    while (const dirent* e = readdir(dir))
        if (std::strncmp(e->d_name, "renderD", 7) == 0) {
            found = true;
            break;
        }
    closedir(dir);
    return found;
}

// A display without a window system where the driver offers one (it draws on the first
// render device that has a driver, as the engine's web process does), else the default.
EGLDisplay open_display() {
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d != EGL_NO_DISPLAY) return d;
    }
    return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

std::optional<std::string> renderer_of_context(EGLDisplay dpy, EGLConfig config) {
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, version);
    if (ctx == EGL_NO_CONTEXT) return std::nullopt;
    EGLSurface surface = EGL_NO_SURFACE;
    // Without surfaceless contexts, a 1×1 pbuffer gives the context something to be current on;
    // the config was chosen with EGL_PBUFFER_BIT for this.
    if (!epoxy_has_egl_extension(dpy, "EGL_KHR_surfaceless_context")) {
        const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(dpy, config, size);
    }
    std::optional<std::string> out;
    if (eglMakeCurrent(dpy, surface, surface, ctx)) {
        if (const GLubyte* name = glGetString(GL_RENDERER)) out = reinterpret_cast<const char*>(name);
        // Released before the surface and context are destroyed, so that neither is still current
        // then.
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface != EGL_NO_SURFACE) eglDestroySurface(dpy, surface);
    eglDestroyContext(dpy, ctx);
    return out;
}

} // namespace

std::optional<std::string> gl_renderer_here() {
    EGLDisplay dpy = open_display();
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr)) return std::nullopt;
    std::optional<std::string> out;
    const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint n = 0;
    // Only one config is asked for; when none matches, n stays 0 and no context is tried.
    if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(dpy, want, &config, 1, &n) && n > 0)
        out = renderer_of_context(dpy, config);
    eglTerminate(dpy);
    eglReleaseThread();
    return out;
}

std::optional<std::string> gl_renderer(int timeout_ms, const std::string& device_dir) {
    if (!has_render_device(device_dir)) return std::nullopt;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        // The child: what the driver prints goes nowhere; the name goes up the pipe.
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        if (const auto name = gl_renderer_here()) {
            const size_t len = std::min(name->size(), kMaxName);
            // A failed write ends the child with status 1, and the parent then reads an empty pipe
            // and gives nothing.
            if (write(fds[1], name->data(), len) < 0) _exit(1);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string name;
    bool ended = false; // the child closed the pipe
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The wait on each pass is the time left until the one deadline, so an interrupted poll or
    // read does not stretch it.
    while (!ended && name.size() <= kMaxName) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buf[256];
        const ssize_t got = read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 is the child closing the pipe; a read error also ends the wait, keeping what
        // arrived before it.
        if (got <= 0) ended = true;
        else name.append(buf, static_cast<size_t>(got));
    }
    close(fds[0]);
    // Only a child that has not closed the pipe is killed, so that the waitpid below cannot block
    // on a driver that hangs.
    if (!ended) kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!ended || name.empty()) return std::nullopt;
    return name;
}

} // namespace shell
