// Page-to-host command bridge: what a command handler receives and how it answers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "handover.h"

namespace shell {

using Json = nlohmann::json;

// One-shot answer to a page call. resolve() and reject() may be called from
// any thread; the shell delivers the answer to the page on the main loop.
// Only the first answer counts; later ones are ignored.
class Reply {
public:
    virtual ~Reply() = default;
    // `json_text` is sent to the page as the JSON value it encodes. A long text
    // is handed over in pieces that the page takes one after another;
    // `handover` fires once the page has taken the whole text, or once the
    // text has been dropped (the page has gone, or stopped taking it).
    virtual void resolve_json(std::string json_text, Handover handover = {}) = 0;
    // The page's promise rejects with an Error carrying `message`.
    virtual void reject(std::string message) = 0;
    // False once the page that made the call has gone (a new document in its
    // window, or its engine process ended): an answer would reach no one.
    // Any thread.
    virtual bool wanted() const { return true; }
};

struct Invocation {
    std::string command;          // command name as the page sent it
    Json args;                    // argument value (normally an object)
    std::string window_label;     // label of the calling window, e.g. "main"
    std::string origin;           // origin of the calling page, e.g. "app://localhost"
    std::shared_ptr<Reply> reply; // means to answer the call
};

// Application command dispatcher: returns true when it took the invocation
// (and will answer it), false when the command is unknown; the shell then
// rejects the call with unknown_command_text().
using CommandDispatcher = std::function<bool(Invocation&)>;

std::string unknown_command_text(const std::string& command);

// Shell wording for an argument that is missing or of the wrong type.
std::string invalid_argument_text(const std::string& command, const std::string& key,
                                  const std::string& reason);

} // namespace shell
