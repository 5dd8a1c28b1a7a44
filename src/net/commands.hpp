#pragma once
// The native request commands as the shell's command table calls them. `window`
// is the calling window's label, `args` the page's argument object.

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "base/command.hpp"
#include "net/net.hpp"
#include "net/request.hpp"

namespace net {

// Argument "req" (HttpReq). `done` is called exactly once, from any thread,
// with CommandBytes (the PackedReply) or a CommandError: "bad url", "host not
// allowed in this build", "bad method", "bad body", "timeout", "network",
// "aborted", "response too large", or "invalid argument: req ..." when the
// argument does not decode. Returns at once; the request runs on Net's client.
// The abort entry is registered on the calling thread, so an abort that follows
// the call always finds it. The rest of the preparation runs on the calling
// thread too when it cannot wait and is small: once the session is restored
// from the keychain and for a body of up to 64 KiB of base64 (each hand-off
// to another thread costs a wake-up per request). Otherwise it runs through
// `defer` when given, keeping the wait and large decodes off the UI thread.
using Defer = std::function<void(std::function<void()>)>;
void vlt_http(Net& net, const std::string& window, const nlohmann::json& args, CommandDone done,
              const Defer& defer = {});
// The same with the record already decoded (read_http_call).
void vlt_http_decoded(Net& net, const std::string& window, HttpReq req, CommandDone done, const Defer& defer = {});

// Argument "id" (string). Aborts that window's running request; null.
CommandResult vlt_http_abort(Net& net, const std::string& window, const nlohmann::json& args);

// No arguments. Forgets the session, sends "vlt:session" {has:false}; null.
CommandResult vlt_session_clear(Net& net, const std::string& window, const nlohmann::json& args);

// No arguments. `done` gets a JSON boolean, from any thread.
void vlt_net_probe(Net& net, CommandDone done);

}  // namespace net
