#include "shell/bridge_script.hpp"

namespace sluice::shell {
namespace {

// The token is spliced in at "@TOKEN@"; it is hexadecimal text made by the host, never page data.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.__SLUICE_INTERNALS__ || !window.webkit || !window.webkit.messageHandlers.sluice) return;
  const token = '@TOKEN@';
  const channel = window.webkit.messageHandlers.sluice;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  function encode(cmd, args) {
    const call = { token, cmd: String(cmd) };
    if (args instanceof ArrayBuffer) call.bytes = Array.from(new Uint8Array(args));
    else if (ArrayBuffer.isView(args)) call.bytes = Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    else call.args = args === undefined ? {} : args;
    return stringify(call);
  }

  // Resolves with the command's JSON result or rejects with its error text.
  function invoke(cmd, args) {
    let message;
    try {
      message = encode(cmd, args);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return post(message).then((reply) => {
      const [ok, value] = parse(reply);
      if (ok) return value;
      throw value;
    }, (e) => {
      throw String(e && e.message ? e.message : e);
    });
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

std::string bridge_script(std::string_view token) {
  std::string script(kScript);
  static constexpr std::string_view kMarker = "@TOKEN@";
  script.replace(script.find(kMarker), kMarker.size(), token);
  return script;
}

}  // namespace sluice::shell
