// A small desktop web-view shell over GTK 3 and WebKitGTK 4.1: one event loop,
// windows with one web view each, the program's pages served from memory under
// its own origin, main-frame init scripts, a command bridge with per-window
// grants, and a link opener. It knows nothing of the program built on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"

namespace shell {

// Scheme of the program's own pages; the origin is PAGE_SCHEME "://localhost".
inline constexpr std::string_view PAGE_SCHEME = "app";
inline constexpr std::string_view PAGE_HOST = "localhost";
std::string page_origin();

// The program's files, looked up by path ("/index.html").
class Assets {
public:
    virtual ~Assets() = default;
    virtual std::optional<std::string> get(std::string_view path) const = 0;
};

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba; // rows from the top, 4 bytes a pixel
};

// One permission: a command allowed to pages of the program's own origin in the
// windows with this label.
struct Grants {
    std::string window_label;
    std::vector<std::string> commands;   // "module.command"
    std::vector<std::string> link_scope; // patterns for opener.open_url, '*' = any run
};

// The user's data folder of the program with this identifier.
std::string default_data_dir(const std::string& identifier);

// Notes that the host reached a step of its start-up, for builds that record the
// moments of start-up (the test build's log); the shipped program records nothing.
void mark_step(std::string_view step);

// One program at a time on a data folder. A second start on the folder hands
// over to the program that runs there, which brings its window to the front,
// and ends; where it cannot reach that program (no session bus, or another
// one), it shows `already_open` and `already_open_detail` in a message dialog
// and ends. Programs on different folders run side by side.
struct SingleInstance {
    std::string folder;
    std::string already_open;        // one short line
    std::string already_open_detail; // what to do; may be empty
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier; // reverse-domain; names the data folder
    std::string data_dir;   // the engine's data folder; empty: default_data_dir(identifier)
    std::vector<std::string> languages; // the pages' preferred languages, e.g. "de-DE"; empty: the system's
    // How much the engine keeps of what it loaded: a browser's large memory cache of
    // pages and resources, a smaller one for documents that link to each other, or
    // none beyond what the one shown document uses.
    enum class CacheModel { WebBrowser, DocumentBrowser, DocumentViewer };
    CacheModel cache_model = CacheModel::WebBrowser;
    // The engine's memory-pressure handling: above a share of this limit (MB) its
    // processes drop caches and collect garbage, checked every poll interval (s).
    // 0: the engine's defaults.
    unsigned memory_limit_mb = 0;
    double memory_poll_s = 0;
    // Whether the web views draw with the graphics hardware (composited) or in
    // software without compositing; by default as the engine decides. WhereHardware:
    // composited where GL is drawn by graphics hardware, in software where GL is drawn
    // in software or not at all, unless the user's engine variables say otherwise (see
    // drawing.h); it is settled before the engine starts.
    enum class Acceleration { EngineDefault, Always, Never, WhereHardware };
    Acceleration hardware_acceleration = Acceleration::EngineDefault;
    // The sheet printed pages are laid out on; nothing: the print system's own
    // paper and margins.
    struct PageSetup {
        std::string paper = "iso_a4"; // a paper name of the print system (PWG), e.g. "na_letter";
                                      // one it does not know gives the locale's default paper
        bool landscape = false;
        double margin_mm = 0;         // on every side
    };
    std::optional<PageSetup> print_page;
    Grants grants;
    // When set, a window's main frame loads only documents that
    // document_allowed() passes with these web hosts: the engine stops any other
    // before its request is sent (a form's data included, a redirect's target
    // too) and hands its address to the window's navigation handler. Without the
    // engine module that does this (see web_extension_dir()) the handler still
    // judges each document when its answer arrives.
    std::optional<std::vector<std::string>> document_web_hosts;
    std::optional<Icon> window_icon;
    std::unique_ptr<Assets> assets;
    // Claimed by run() before the prepare hook runs; nothing: any number of
    // programs may start.
    std::optional<SingleInstance> single_instance;
};

// A parsed address, as the engine normalised it.
struct Url {
    std::string text;   // whole address
    std::string scheme; // lower case
    std::string host;   // empty when the address has none
    bool has_host = false;
    int port = -1;      // -1 when the address names none
};
// Nothing when the address cannot be read; callers refuse such an address.
std::optional<Url> parse_url(std::string_view text);
// Whether the address belongs to the program's own origin (PAGE_SCHEME://PAGE_HOST).
bool is_page_origin(const Url& url);
// Whether a window's main frame may load `url` as it is: a page of the
// program's own origin, or an http or https address (any port) on one of
// `web_hosts`, where ".name" stands for every host under "name".
bool document_allowed(const std::vector<std::string>& web_hosts, const Url& url);
// The engine module's message to a window: the main-frame document it stopped.
inline constexpr const char* kDocumentStoppedMessage = "shell.document-stopped";
// The address the engine module puts in place of a stopped document's first
// request: a scheme nothing serves, so that the engine fails that load before
// anything is sent and the window keeps its page. (A request the module drops
// instead makes the engine show an empty document in the page's place.)
inline constexpr const char* kStoppedDocumentAddress = "shell-stopped:document";
// The folder of engine modules: "web-extensions" next to the running executable.
std::string web_extension_dir();

// Hands addresses to the system's default handler.
class Opener {
public:
    // Returns an error text, or nothing on success.
    std::optional<std::string> open(const std::string& url);
};

class App;

struct WindowSpec {
    std::string label;
    std::string start_page = "index.html"; // page of the program's own origin
    std::string title;
    int width = 800, height = 600;         // logical pixels
    int min_width = 0, min_height = 0;
    bool maximized = false;
    uint8_t background[4] = {255, 255, 255, 255}; // RGBA, window and web view
    // RGBA behind printed pages, wherever the page paints nothing of its own
    // (below the end of its content on the last sheet).
    uint8_t print_background[4] = {255, 255, 255, 255};
    std::vector<std::string> init_scripts;        // main frame, document start
    // Shown in place of the page when its web process keeps ending.
    std::string crash_notice = "The page stopped working again.";
    // Shown over the page while its web process does not answer.
    std::string hang_notice = "The page is not responding.";
    // The notices' button that loads the page again; an underscore marks its
    // access key (pressed with Alt).
    std::string reload_label = "_Reload";
    uint8_t notice_color[3] = {0, 0, 0}; // RGB of the notices' text, on the window's background
    std::function<bool(const Url&)> navigation_handler; // true: allow
    // A page or one of its frames asked for a new window (a link with a
    // target, window.open) with this address. No window is ever opened; the
    // handler may hand the address to the opener.
    std::function<void(const Url&)> new_window_handler;
    // Keys the page hears from the window itself, by GDK key name ("Escape"): each press is
    // passed to the page as the DOM event `page_key_event` on its window object, with
    // `detail.key` the name, also while the keyboard focus is inside one of the page's
    // frames, whose keys the page's own listeners never hear. The key still reaches the
    // page as usual. Empty: none.
    std::vector<std::string> page_keys;
    std::string page_key_event;
};

// Handle to the running application, valid while it runs.
class App {
public:
    const Context& context() const;
    Opener& opener();
    // Makes the program's window, with one web view filling it; an error text on
    // failure. The program has one window (closing it ends the program): a second
    // call is refused.
    std::optional<std::string> create_window(WindowSpec spec);

    struct State; // the shell's own
    explicit App(State* s) : s_(s) {}

private:
    State* s_;
};

struct OpenerSettings {
    bool link_click_script = true;
};

class Builder {
public:
    Builder();
    ~Builder();
    Builder& add_opener(OpenerSettings settings = {});
    Builder& dispatcher(CommandDispatcher d);
    Builder& setup(std::function<std::optional<std::string>(App&)> hook);
    // Runs once before the engine is made, after the data folder is claimed (see
    // Context::single_instance): the place to check the folder's contents, and to
    // point the engine elsewhere through the context's data_dir.
    Builder& prepare(std::function<void(Context&)> hook);
    // Runs once when the window has closed, before the process ends.
    Builder& on_end(std::function<void()> hook);
    // Builds the application and runs its loop on this thread. Returns an error
    // text when the application cannot be built; otherwise ends the process
    // when the window has closed, or when a second start on a claimed data folder
    // has handed over or said so.
    std::string run(Context context);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The shell's answer to a request for the program's own origin.
struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
};
AssetResponse serve_asset(const Assets& assets, std::string_view path);

// Whether `cmd` passes the grants for a call from `window_label` on `origin`.
bool command_granted(const Grants& grants, const std::string& cmd,
                     const std::string& window_label, const std::string& origin);
bool link_in_scope(const std::vector<std::string>& patterns, std::string_view url);
bool glob_match(std::string_view pattern, std::string_view text);

// Base name (without extension) of the file proposed when a page titled
// `title` is printed to a file: one line, no path separators, not hidden, at
// most 200 bytes. Empty when the title gives no usable name.
std::string print_file_name(std::string_view title);

// A decoded image, pixels in rows from the top reading blue, green, red, alpha.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;
};
std::optional<Bitmap> decode_image_bgra(std::string_view bytes);

} // namespace shell
