#include "lib/bridge.hpp"

namespace bridge {

namespace {

// Deadlines of the page side, so no lost answer can hang a page: a native
// request may run up to 600 s, update checks and the probe wait on the
// network, everything else answers at once.
constexpr std::string_view kScript = R"JS((function(){
if(window.top!==window||location.origin!=='vlt://localhost'||window.__VLT_IPC__)return;
var KEY='@KEY@';
var F=window.fetch.bind(window),ST=window.setTimeout.bind(window),CT=window.clearTimeout.bind(window);
var J=JSON.stringify,P=JSON.parse,U8=Uint8Array,enc=encodeURIComponent;
var WAIT={vlt_http:620000,vlt_net_probe:60000,desk_check_updates:180000,update_install:180000};
var MH=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.vlt;
var post=MH&&MH.postMessage.bind(MH);
function invoke(cmd,args){return new Promise(function(resolve,reject){
var text;try{text=J(args===undefined||args===null?{}:args);}catch(e){reject('invalid arguments');return;}
if(typeof text!=='string'){reject('invalid arguments');return;}
var done=false;
var t=ST(function(){if(done)return;done=true;reject('timeout');},WAIT[cmd]||30000);
function ok(v){if(done)return;done=true;CT(t);resolve(v);}
function bad(e){if(done)return;done=true;CT(t);reject(e);}
cmd=String(cmd);
if(cmd!=='vlt_http'&&post){post({k:KEY,c:cmd,a:text}).then(function(v){ok(v===undefined?null:v);},
function(e){bad(String(e&&e.message!==undefined?e.message:e));});return;}
F('ipc://localhost/'+enc(cmd),{method:'POST',body:KEY+'\n'+text,cache:'no-store',credentials:'omit'})
.then(function(res){var ct=res.headers.get('content-type')||'';
if(res.status===200&&ct.indexOf('application/octet-stream')===0)return res.arrayBuffer().then(function(b){return{ok:true,v:new U8(b)};});
return res.text().then(function(s){return res.status===200?{ok:true,v:s===''?null:P(s)}:{ok:false,v:s};});})
.then(function(r){(r.ok?ok:bad)(r.v);},function(){bad('ipc unavailable');});});}
var L=Object.create(null);
function listen(name,cb){name=String(name);(L[name]||(L[name]=[])).push(cb);
return Promise.resolve(function(){var a=L[name];if(!a)return;var i=a.indexOf(cb);if(i>=0)a.splice(i,1);});}
function emit(name,payload){var a=L[name];if(!a)return;a.slice().forEach(function(cb){
try{cb({event:name,payload:payload});}catch(e){ST(function(){throw e;});}});}
var ipc={core:Object.freeze({invoke:invoke}),event:Object.freeze({listen:listen})};
Object.defineProperty(ipc,'__emit',{value:emit});
Object.defineProperty(window,'__VLT_IPC__',{value:Object.freeze(ipc),writable:false,configurable:false});
})();)JS";

}  // namespace

std::string bridge_script(std::string_view key) {
  std::string s(kScript);
  s.replace(s.find("@KEY@"), 5, key);
  return s;
}

std::string event_script(std::string_view name, const nlohmann::json& payload) {
  auto text = [](const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  // The script may land in a document other than the one the view showed
  // when it was sent (a load just starting, or one committing before it
  // runs); an outside document can define a look-alike bridge, so the
  // document's own origin decides.
  return "window.top===window&&location.origin==='vlt://localhost'&&window.__VLT_IPC__&&window.__VLT_IPC__.__emit&&"
         "window.__VLT_IPC__.__emit(" +
         text(std::string(name)) + "," + text(payload) + ");";
}

}  // namespace bridge
