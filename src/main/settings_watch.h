// Changes of the kept settings while the program runs. The page tells the host of
// each change it writes; the engine writes it into its store about half a second
// later, and after a failed write it never tries again. So a change the store does
// not hold a second after it was made is checked against the folder: when the folder
// cannot take a write (full, read-only), the page is told why, once for each change,
// and the change is held here. As soon as the folder takes writes again, the host
// writes the held changes into the store itself and refreshes the checked copy, so
// that the next start has them. A store that merely lags behind (a busy machine)
// gets the change from the host after a few seconds as well.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/command.h"

namespace pv {

class SettingsWatch {
public:
    // Writes a probe into a folder: 0 when that works, else the errno.
    using Probe = std::function<int(const std::string& dir)>;

    // The engine writes a change within about half a second.
    static constexpr int64_t kLookAfterMs = 1000;
    // A store this far behind while the folder takes writes gets the change from the host.
    static constexpr int64_t kWriteAfterMs = 5000;
    // How often a held change is tried again.
    static constexpr int64_t kRetryMs = 1000;

    SettingsWatch(std::string data_dir, Probe probe);

    // The page wrote `text` under "pv." + `name`. `reply` is answered null once the
    // store holds it (or a newer change of the same name came), or with the fault's
    // word ("space", "access") when the folder cannot take it.
    void changed(const std::string& name, std::string text, std::shared_ptr<shell::Reply> reply, int64_t now_ms);

    // One look at the store and, where needed, the folder. Returns the time until the
    // next look (ms), or -1 when no change waits.
    int64_t look(int64_t now_ms);

    // At the end of the run: the held changes are written when the folder takes them.
    void finish();

    bool failing() const { return failing_; }
    size_t waiting() const { return pending_.size(); }

private:
    struct Change {
        std::string text;
        int64_t since_ms = 0;
        std::shared_ptr<shell::Reply> reply; // empty once answered
    };
    std::map<std::string, std::string> texts() const;
    int probe() const;
    bool write_held(int busy_ms);

    std::string data_dir_;
    std::string store_;
    Probe probe_;
    std::map<std::string, Change> pending_; // by key ("pv." + name)
    bool failing_ = false;                  // a change was found not kept and is still held
};

} // namespace pv
