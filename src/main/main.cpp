// Pintrel Venly: start-up and run.
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bh_fetch.h"
#include "context.h"
#include "fetch_settings.h"
#include "settings.h"
#include "settings_command.h"
#include "shell/shell.h"
#include "window.h"

namespace {

[[noreturn]] void fatal(const char* thread, const std::string& message) {
    std::fprintf(stderr, "thread '%s' failed:\n%s\n", thread, message.c_str());
    std::fflush(stderr);
    std::abort();
}

struct ConfigJob {
    pv::PageBundle bundle;
    shell::Context context;
};

void* build_context_thread(void* p) {
    pthread_setname_np(pthread_self(), "gen-app-context");
    auto* job = static_cast<ConfigJob*>(p);
    job->context = pv::build_app_context(job->bundle);
    return nullptr;
}

} // namespace

int main(int, char**) {
    shell::mark_step("main");
    pv::load_call_settings();
    shell::Builder builder;
    builder.add_opener();
    builder.dispatcher([](shell::Invocation& invocation) {
        return pv::dispatch_settings_command(invocation) || pv::dispatch_app_command(invocation);
    });
    builder.setup(pv::create_main_window);

    // The generated context is built on a thread of its own with an 8 MiB stack.
    ConfigJob job{pv::PageBundle(pv::kPageBundleTable), {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        fatal("main", std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    shell::mark_step("context built");

    // One program per data folder: a second start hands over to the first, or says
    // that the program is open, and ends before it touches the folder.
    const std::string data_dir = shell::default_data_dir(job.context.identifier);
    job.context.single_instance = shell::SingleInstance{data_dir, pv::ALREADY_OPEN, pv::ALREADY_OPEN_DETAIL};
    // The kept settings are checked, copied or put back before the engine opens them.
    builder.prepare([data_dir](shell::Context& context) {
        pv::set_current_settings_plan(pv::prepare_settings(data_dir));
        context.data_dir = pv::current_settings_plan().engine_dir;
        pv::start_settings_watch(pv::current_settings_plan());
        shell::mark_step("settings prepared");
    });
    builder.on_end([] {
        pv::finish_settings_watch();
        pv::finish_settings(pv::current_settings_plan());
    });

    std::string error = builder.run(std::move(job.context));
    fatal("main", "Pintrel App konnte nicht gestartet werden: " + error);
}
