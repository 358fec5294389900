// Command grants and the opener's link scope.
#include <algorithm>

#include "shell.h"

namespace shell {

// '*' matches any run of characters, the empty one too; every other character matches only itself,
// case by case. On a mismatch, the last star takes one more text character and matching resumes
// after it. For "a*c" against "abbc": the star first takes nothing, "b" fails against "c", then it
// takes "b", then "bb", and "c" matches.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative wildcard match: '*' stands for any run of characters.
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// An empty list of patterns puts no link in scope.
bool link_in_scope(const std::vector<std::string>& patterns, std::string_view url) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pat) { return glob_match(pat, url); });
}

// All three must hold: the grant's window label, the page's own origin, and the command listed
// exactly as named.
bool command_granted(const Grants& grants, const std::string& cmd, const std::string& window_label,
                     const std::string& origin) {
    if (window_label != grants.window_label) return false;
    if (origin != page_origin()) return false;
    return std::find(grants.commands.begin(), grants.commands.end(), cmd) != grants.commands.end();
}

std::string unknown_command_text(const std::string& command) {
    return "command " + command + " not found";
}

std::string invalid_argument_text(const std::string& command, const std::string& key,
                                  const std::string& reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

} // namespace shell
