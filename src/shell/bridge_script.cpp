/*
 * Splices the host's token into a fixed JavaScript text. The script returns at once if its
 * internals already exist or the channel is absent, captures the builtins it uses before page code
 * runs, and has invoke post a prototype-less envelope of token, command and args, or an
 * ArrayBuffer's or view's octets, mapping the reply [ok, value] to a value or a rejection. listen
 * keeps a handler under the id the host returns; its remover works once and asks the host to
 * unlisten. deliver calls a snapshot of the handlers, rethrowing a handler's error in a microtask
 * so the others still run.
 */
#include "shell/bridge_script.hpp"

namespace sluice::shell {
namespace {

// The token is spliced in at "@TOKEN@"; it is hexadecimal text made by the host, never page data.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.__SLUICE_INTERNALS__ || !window.webkit || !window.webkit.messageHandlers.sluice) return;
  const token = '@TOKEN@';
  // Everything the calls use is taken now, before any script of the page runs: a page that later replaces
  // JSON.stringify, sets Object.prototype.toJSON or defines setters on Object.prototype must neither read the
  // token nor change what goes out.
  const channel = window.webkit.messageHandlers.sluice;
  const apply = Reflect.apply;
  const postMessage = channel.postMessage;
  const then = Promise.prototype.then;
  const reject = Promise.reject.bind(Promise);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const toText = String;
  const create = Object.create;
  const isArrayBuffer = (value) => value instanceof ArrayBuffer;
  const isView = ArrayBuffer.isView;
  const arrayFrom = Array.from;
  const Bytes = Uint8Array;

  // The envelope has no prototype: nothing inherited (toJSON, setters) takes part in building or writing it.
  function encode(cmd, args) {
    const call = create(null);
    call.token = token;
    call.cmd = toText(cmd);
    if (isArrayBuffer(args)) call.bytes = arrayFrom(new Bytes(args));
    else if (isView(args)) call.bytes = arrayFrom(new Bytes(args.buffer, args.byteOffset, args.byteLength));
    else call.args = args === undefined ? {} : args;
    return stringify(call);
  }

  const failure = (e) => toText(e && e.message ? e.message : e);

  // Resolves with the command's JSON result or rejects with its error text.
  function invoke(cmd, args) {
    let message;
    try {
      message = encode(cmd, args);
    } catch (e) {
      return reject(failure(e));
    }
    return apply(then, apply(postMessage, channel, [message]), [
      (reply) => {
        const answer = parse(reply);
        if (answer[0]) return answer[1];
        throw answer[1];
      },
      (e) => {
        throw failure(e);
      },
    ]);
  }

  // event name -> (listener id -> handler)
  const listeners = new Map();

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw 'listen needs a handler function';
    const id = await invoke('plugin:event|listen', { event });
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Map()));
    handlers.set(id, handler);
    return () => {
      if (!handlers.delete(id)) return;
      if (handlers.size === 0 && listeners.get(event) === handlers) listeners.delete(event);
      invoke('plugin:event|unlisten', { event, eventId: id }).catch((e) => console.error(e));
    };
  }

  function deliver(event, payloadJson) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    const payload = parse(payloadJson);
    for (const handler of Array.from(handlers.values())) {
      try {
        handler({ event, payload });
      } catch (e) {
        queueMicrotask(() => { throw e; });
      }
    }
  }

  Object.defineProperty(window, '__SLUICE_INTERNALS__', { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, '__SLUICE_DELIVER__', { value: deliver });

  // The opener's rule: a main-button click that nobody handled, without Meta or Alt, on a link whose target
  // is "_blank" or on any link with Ctrl or Shift held, opens http, https, mailto and tel links with the
  // system's handler instead of the web view.
  const external = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.composedPath().find((node) => node instanceof HTMLAnchorElement && node.href);
    if (!link) return;
    if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch {
      return;
    }
    if (!external.includes(url.protocol)) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.error(err));
  });
})();
)JS";

}  // namespace

// Besides the calls, the returned script installs a click listener that hands http, https, mailto
// and tel links, clicked with target _blank or with Ctrl or Shift held, to the opener command.
std::string bridge_script(std::string_view token) {
  // Copied from kScript, which stays unchanged, so every call splices into an intact marker.
  std::string script(kScript);
  static constexpr std::string_view kMarker = "@TOKEN@";
  // find returns the first "@TOKEN@", the one inside const token = '...', and only that one is
  // replaced. The token lands between single quotes unescaped, so it must hold no quote, backslash
  // or line break, which hexadecimal text satisfies. For the token "9f3a" that line becomes const
  // token = '9f3a';.
  script.replace(script.find(kMarker), kMarker.size(), token);
  return script;
}

}  // namespace sluice::shell
