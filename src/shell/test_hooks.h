// The points where a test build watches or steers the shell, in one place. The
// shipped shell links test_hooks_none.cpp: every observer does nothing, every
// adjustment leaves things as they are and every wrapper runs the shell's own
// step. Test builds link test_hooks.cpp instead, steered by PV_TEST_*
// environment variables.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include "shell.h"

namespace shell::test_hooks {

// Observers.
void log(std::string_view line);       // one line of the test log
void page_loaded(WebKitWebView* view); // a main-frame load has finished
// A step of start-up or of a load reached: one line "mark STEP WALL MONO" with the
// wall clock (ms since 1970, as a benchmark's spawn time) and the monotonic clock (ms).
void mark(std::string_view step);
// The next time `widget` is drawn: one line "NAME drawn at X Y" with the screen
// position of its middle (where a test's pointer presses it).
void log_when_drawn(GtkWidget* widget, std::string_view name);
// A print dialog of a page is on screen.
void print_dialog_shown(GtkPrintUnixDialog* dialog);
// Every time the web view `view` has drawn itself into its window: one line
// "drawn WALL MONO" (clocks as in `mark`), when PV_TEST_DRAWS is set.
void log_draws(GtkWidget* view);

// Adjustments of what the shell is about to use.
void adjust_context(Context& context); // before anything is built from it
void adjust_data_manager(WebKitWebsiteDataManager* manager);
std::vector<std::string> extra_init_scripts(); // a window's, after its own

// Wrappers: each is handed the shell's own step and runs it, or does something
// else in its place.
using Step = std::function<void()>;
// A page call that came through the bridge, before the shell and the program
// see it; `judge` is the calling window's navigation handler (may be empty).
void on_call(const std::string& command, const Json& args, const std::function<bool(const Url&)>& judge,
             Reply& reply, const Step& shell_step);
// The answer to a request for the program's own origin.
void on_answer(WebKitURISchemeRequest* request, const Step& answer);
// Handing an address to the system.
std::optional<std::string> on_open(const std::string& url,
                                   const std::function<std::optional<std::string>()>& launch);
// Printing a page once its settings are made: `with_dialog` asks the user.
void on_print(WebKitPrintOperation* operation, GtkPrintSettings* settings, const Step& with_dialog);

} // namespace shell::test_hooks
