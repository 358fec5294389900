/*
 * Serves the bh_fetch page command. It reads the call's JSON arguments into a FetchRequest and
 * refuses any address outside PORTAL_ROOT; both failures are answered on the calling thread before
 * anything is queued. Otherwise the transfer goes to one process-wide TransferQueue. When the
 * call's turn comes, fetch_blocking runs the exchange, and the page gets either the JSON text
 * built by write_fetch_response or a rejection text.
 */
#include "bh_fetch.h"

#include "fetch_settings.h"
#include "transfer_queue.h"

#include <memory>
#include <utility>

namespace pv {

#ifndef PV_PORTAL_ROOT
#error "PV_PORTAL_ROOT must name the portal's HTTPS root"
#endif
// Because the root must end in '/', an address whose host only begins with the portal's host and
// goes on with more characters fails passes_portal_prefix.
static_assert(std::string_view(PV_PORTAL_ROOT).size() == 46, "the portal root is 46 bytes");
static_assert(std::string_view(PV_PORTAL_ROOT).substr(0, 8) == "https://");
static_assert(std::string_view(PV_PORTAL_ROOT).back() == '/');

const std::string_view PORTAL_ROOT = PV_PORTAL_ROOT;

namespace {

// Dumping a Json string gives the text as a JSON string literal, with quotes and escapes.
std::string json_string(const std::string& text) { return shell::Json(text).dump(); }

TransferQueue& transfer_queue() {
    // Never destroyed: transfer threads may still end their turn while the program ends.
    static auto* queue = new TransferQueue([] { return call_settings().max_transfers; });
    return *queue;
}

} // namespace

std::variant<FetchRequest, ArgumentError> read_fetch_request(const shell::Json& args) {
    FetchRequest req;
    // A non-object is reported under "url", the first key that would have been read.
    if (!args.is_object()) return ArgumentError{"url", "arguments are not a JSON object"};

    auto required_string = [&](const char* key, std::string& out) -> std::optional<ArgumentError> {
        auto it = args.find(key);
        if (it == args.end()) return ArgumentError{key, "missing required key"};
        if (!it->is_string()) return ArgumentError{key, "expected a string"};
        out = it->get<std::string>();
        return std::nullopt;
    };
    if (auto e = required_string("url", req.url)) return *e;
    if (auto e = required_string("method", req.method)) return *e;

    // An absent key and a JSON null both leave the field empty; any other non-string value is an
    // error.
    if (auto it = args.find("body"); it != args.end() && !it->is_null()) {
        if (!it->is_string()) return ArgumentError{"body", "expected a string or null"};
        req.body = it->get<std::string>();
    }
    if (auto it = args.find("headers"); it != args.end() && !it->is_null()) {
        if (!it->is_object()) return ArgumentError{"headers", "expected an object or null"};
        HeaderList list;
        list.reserve(it->size());
        for (const auto& [name, value] : it->items()) {
            if (!value.is_string()) return ArgumentError{"headers", "expected string values"};
            list.emplace_back(name, value.get<std::string>());
        }
        req.headers = std::move(list);
    }
    return req;
}

bool passes_portal_prefix(std::string_view url) {
    // Example: a url shorter than the 46-byte root fails on the size test before substr is taken,
    // and a url equal to the root passes.
    return url.size() >= PORTAL_ROOT.size() && url.substr(0, PORTAL_ROOT.size()) == PORTAL_ROOT;
}

std::string write_fetch_response(AnswerRecord record) {
    std::string head = "{\"status\":" + std::to_string(record.status) + ",\"headers\":{";
    bool first = true;
    for (const auto& [name, value] : record.headers) {
        if (!first) head += ',';
        first = false;
        head += json_string(name);
        head += ':';
        head += json_string(value);
    }
    head += "},\"body\":\""; // the base64 alphabet needs no escaping
    static constexpr std::string_view tail = "\"}";

    std::string& body = record.body_base64;
    // Example: a 40-byte head, a 2-byte tail and a 1000-byte body with capacity 1100 need 1042
    // bytes, so the head is inserted in front without a new allocation. Otherwise the pieces are
    // copied once into a buffer sized exactly.
    if (body.capacity() >= body.size() + head.size() + tail.size()) {
        // Bodies come with room to spare: wrap the text where it lies.
        body.insert(0, head);
        body += tail;
        return std::move(body);
    }
    std::string out;
    out.reserve(head.size() + body.size() + tail.size());
    out += head;
    out += body;
    out += tail;
    return out;
}

void bh_fetch(shell::Invocation invocation) {
    std::shared_ptr<shell::Reply> reply = std::move(invocation.reply);
    if (!reply) return;

    auto read = read_fetch_request(invocation.args);
    if (auto* err = std::get_if<ArgumentError>(&read)) {
        reply->reject(shell::invalid_argument_text(std::string(kFetchCommand), err->key, err->reason));
        return;
    }
    // The request is held by a shared_ptr so the queued callable can own it. That callable moves
    // the fields out, so the request is spent after one run.
    auto req = std::make_shared<FetchRequest>(std::move(std::get<FetchRequest>(read)));
    if (!passes_portal_prefix(req->url)) {
        reply->reject(std::string(kNotAllowedText));
        return;
    }

    // The three callables are, in order: the check whether the page still wants an answer, the
    // transfer that receives the turn, and the rejection for a call whose page has gone.
    transfer_queue().submit(TransferQueue::Call{
        [reply] { return reply->wanted(); },
        [reply, req](shell::Handover turn) {
            FetchResult result = fetch_blocking(std::move(req->method), std::move(req->url), std::move(req->body),
                                                std::move(req->headers));
            if (auto* answer = std::get_if<AnswerRecord>(&result))
                // The turn ends once the page has taken the answer.
                reply->resolve_json(write_fetch_response(std::move(*answer)), std::move(turn));
            else
                reply->reject(std::move(std::get<FetchError>(result).text));
        },
        [reply] { reply->reject(std::string(kPageGoneText)); },
    });
}

bool dispatch_app_command(shell::Invocation& invocation) {
    if (invocation.command != kFetchCommand) return false;
    // The invocation is moved out, so on true the caller's object is left moved-from.
    bh_fetch(std::move(invocation));
    return true;
}

} // namespace pv
