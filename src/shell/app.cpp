// The application: its builder, its handle and the run loop.
#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>

#include "app_state.h"
#include "assets.h"
#include "bridge.h"
#include "crash.h"
#include "single_instance.h"
#include "test_hooks.h"
#include "web_context.h"

namespace shell {

// Holds what the builder collects until run(): the App::State that run() fills, and the three
// hooks.
struct Builder::Impl {
    std::unique_ptr<App::State> state = std::make_unique<App::State>();
    std::function<std::optional<std::string>(App&)> setup;
    std::function<void(Context&)> prepare;
    std::function<void()> on_end;
};

namespace {

// The program's set-up hook, run once; a failure ends the process.
struct SetupCall {
    std::function<std::optional<std::string>(App&)> hook;
    App* app;
};

// GLib idle callback: it runs the hook, frees the SetupCall that run() allocated and returns
// G_SOURCE_REMOVE, so it runs once. An error string is printed and ends the process with abort.
gboolean run_setup(gpointer call) {
    test_hooks::mark("set-up hook");
    auto* c = static_cast<SetupCall*>(call);
    auto err = c->hook(*c->app);
    delete c;
    if (err) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", err->c_str());
        std::fflush(stderr);
        std::abort();
    }
    return G_SOURCE_REMOVE;
}

// Returning G_SOURCE_CONTINUE keeps this one-second scan going for the whole run.
gboolean scan_for_network_process(gpointer watch) {
    static_cast<NetworkWatch*>(watch)->scan();
    return G_SOURCE_CONTINUE;
}

} // namespace

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;

// Only the flag and the click script of the settings are kept.
Builder& Builder::add_opener(OpenerSettings settings) {
    impl_->state->opener_added = true;
    impl_->state->link_click_script = settings.link_click_script;
    return *this;
}
Builder& Builder::dispatcher(CommandDispatcher d) {
    impl_->state->dispatcher = std::move(d);
    return *this;
}
Builder& Builder::setup(std::function<std::optional<std::string>(App&)> hook) {
    impl_->setup = std::move(hook);
    return *this;
}
Builder& Builder::prepare(std::function<void(Context&)> hook) {
    impl_->prepare = std::move(hook);
    return *this;
}
Builder& Builder::on_end(std::function<void()> hook) {
    impl_->on_end = std::move(hook);
    return *this;
}

const Context& App::context() const { return s_->context; }
Opener& App::opener() { return s_->opener; }

void mark_step(std::string_view step) { test_hooks::mark(step); }

// The order matters: the context is adjusted before the asset check, the engine is prepared before
// GTK starts, and the data folder is claimed before the prepare hook and the web context open
// anything. Any failure before the loop returns an error string. After the loop run() never
// returns: on_end runs, output is flushed and _Exit(0) ends the process.
std::string Builder::run(Context context) {
    App::State& s = *impl_->state;
    s.context = std::move(context);
    test_hooks::adjust_context(s.context);
    if (!s.context.assets) return "no assets";
    prepare_engine(s.context);

    if (!gtk_init_check(nullptr, nullptr)) {
        const char* d = std::getenv("DISPLAY");
        // DISPLAY ":1" gives "cannot open display :1"; unset or empty gives "cannot open display:
        // no display set".
        return std::string("cannot open display") + (d && *d ? std::string(" ") + d : std::string(": no display set"));
    }
    test_hooks::mark("gtk initialised");
    // A second start on the data folder ends here, before anything opens the folder.
    if (s.context.single_instance) {
        claim_data_folder(s);
        test_hooks::mark("data folder claimed");
    }
    if (impl_->prepare) impl_->prepare(s.context);
    s.bridge_key = new_bridge_key();
    s.web_context = web_context_new(s.context);
    if (!s.web_context) return "cannot create the web context";
    test_hooks::mark("web context made");
    register_page_scheme(s.web_context, *s.context.assets);

    // Captures s by reference; s stays alive because run() never returns.
    s.network_watch.on_end = [&s] {
        for (auto& w : s.windows) on_engine_ended(*w, EngineProcess::Network);
    };
    // Found at the next load event, or within a second while none is watched.
    g_timeout_add_seconds(1, scan_for_network_process, &s.network_watch);

    // The set-up hook runs once the loop exists, before it handles anything else.
    if (impl_->setup) g_idle_add_full(G_PRIORITY_HIGH, run_setup, new SetupCall{impl_->setup, &s.app}, nullptr);
    gtk_main();
    if (impl_->on_end) impl_->on_end();
    std::fflush(nullptr);
    // _Exit skips static destructors and atexit handlers, so nothing runs after on_end.
    std::_Exit(0);
}

} // namespace shell
