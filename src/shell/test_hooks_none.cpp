// The shipped shell: no test hooks. Observers do nothing, adjustments leave
// things as they are, wrappers run the shell's own step.
#include "test_hooks.h"

namespace shell::test_hooks {

void log(std::string_view) {}
void page_loaded(WebKitWebView*) {}
void mark(std::string_view) {}
void log_when_drawn(GtkWidget*, std::string_view) {}
void print_dialog_shown(GtkPrintUnixDialog*) {}
void log_draws(GtkWidget*) {}
void adjust_context(Context&) {}
void adjust_data_manager(WebKitWebsiteDataManager*) {}
std::vector<std::string> extra_init_scripts() { return {}; }

void on_call(const std::string&, const Json&, const std::function<bool(const Url&)>&, Reply&,
             const Step& shell_step) {
    shell_step();
}
void on_answer(WebKitURISchemeRequest*, const Step& answer) { answer(); }
std::optional<std::string> on_open(const std::string&, const std::function<std::optional<std::string>()>& launch) {
    return launch();
}
void on_print(WebKitPrintOperation*, GtkPrintSettings*, const Step& with_dialog) { with_dialog(); }

} // namespace shell::test_hooks
