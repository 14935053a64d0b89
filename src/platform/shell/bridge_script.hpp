/*
 * Carries calls from the page to the back end, and events and channel messages the other way.
 * `invoke` posts one message with the nonce as `n`, the command name as `c` and the arguments as
 * JSON text in `a` or Base64 in `b`, the fields `on_ipc` reads; its promise settles with the
 * reply, parsed by `answer`. Going back, `__deliver` takes kind 0 for an event, handed to the
 * matching entries of `listeners`, and otherwise a batch of id and text pairs, looked up in
 * `callbacks`. Both maps live in the closure, so a new document starts with none.
 */
#pragma once
// The page side of the command bridge, injected at document start into the top frame of
// every application view. "@NONCE@" and "@LABEL@" are replaced per view before injection.
namespace kivo::shell::detail {

// The script spells this name out itself as `handlers.kivoIpc`, so the two must change together;
// if they differ, `ipc` is undefined, the script returns early and the page gets no
// `__KIVO_INTERNALS__`. `install_bridge` uses the constant twice, to register the handler and as
// the detail of the signal it connects. Callback ids restart at 1 in each document, which is why
// `queue_channel` drops messages meant for another one.
inline constexpr const char* kIpcHandlerName = "kivoIpc";

// `@NONCE@` stands inside quotes and takes bare hex text, while `@LABEL@` has none and needs a
// complete string literal, which `js_string` supplies. `install_bridge` replaces just the first
// occurrence of each, so neither may appear earlier in the text, even in a script comment.
// `toBase64` works in slices because `apply` passes each byte as an argument: 70000 bytes make
// parts of 32768, 32768 and 4464, joined before `btoa` so that padding comes only at the end. Two
// close listeners send one `listen`; removing the first sends nothing, removing the second sends
// `unlisten`.
inline constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  if (location.protocol !== 'kivo-app:' || location.host !== 'localhost') return;
  if (Object.prototype.hasOwnProperty.call(window, '__KIVO_INTERNALS__')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var ipc = handlers && handlers.kivoIpc;
  if (!ipc) return;
  // Captured now, before any page script runs, so a later change of the page's globals
  // cannot see or redirect the calls. The nonce never leaves this closure.
  var post = ipc.postMessage.bind(ipc);
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var nonce = '@NONCE@';
  var label = @LABEL@;
  var callbacks = new Map();
  var nextCallback = 1;
  var listeners = new Map();
  var nextListener = 1;

  function failureText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  // Byte arguments and answers cross the message channel as Base64 text: the channel
  // carries JSON-like values only.
  function toBase64(bytes) {
    var parts = [];
    for (var i = 0; i < bytes.length; i += 0x8000) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return btoa(parts.join(''));
  }
  function fromBase64(text) {
    var bin = atob(text);
    var out = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out.buffer;
  }
  // Answers, events and channel messages arrive as JSON text: parsing it here is far
  // cheaper than having the back end build the value object by object.
  function answer(text) {
    var value = typeof text === 'string' ? parse(text) : text;
    if (value !== null && typeof value === 'object' && typeof value.__kivoBytes__ === 'string') {
      return fromBase64(value.__kivoBytes__);
    }
    return value;
  }

  function invoke(cmd, args) {
    var name = String(cmd);
    // Every message is one object literal with all its fields: assigning a field afterwards
    // would run a setter the page may have put on Object.prototype, with the message, and
    // so the nonce, in its hands.
    var msg;
    if (args instanceof ArrayBuffer) {
      msg = { n: nonce, c: name, b: toBase64(new Uint8Array(args)) };
    } else if (ArrayBuffer.isView(args)) {
      msg = { n: nonce, c: name, b: toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) };
    } else {
      var text;
      try {
        text = stringify(args === undefined ? {} : args);
      } catch (e) {
        return Promise.reject(failureText(e));
      }
      msg = { n: nonce, c: name, a: text };
    }
    return post(msg).then(answer,
                          function (e) { throw failureText(e); });
  }

  function transformCallback(fn) {
    var id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }

  // The back end hands close requests to the page only while the page listens to them.
  var CLOSE_EVENT = 'kivo://close-requested';
  function closeListeners() {
    var n = 0;
    listeners.forEach(function (l) { if (l.event === CLOSE_EVENT) n++; });
    return n;
  }
  function listen(event, handler) {
    var id = nextListener++;
    listeners.set(id, { event: String(event), handler: handler });
    if (String(event) === CLOSE_EVENT && closeListeners() === 1) {
      invoke('plugin:event|listen', { event: CLOSE_EVENT }).catch(function () {});
    }
    return id;
  }
  function unlisten(id) {
    var l = listeners.get(id);
    listeners.delete(id);
    if (l && l.event === CLOSE_EVENT && closeListeners() === 0) {
      invoke('plugin:event|unlisten', { event: CLOSE_EVENT }).catch(function () {});
    }
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload });
  }
  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', { target: String(target), event: String(event),
                                            payload: payload === undefined ? null : payload });
  }

  function deliverEvent(event, text) {
    var payload = parse(text);
    listeners.forEach(function (l, id) {
      if (l.event !== event) return;
      try { l.handler({ event: event, id: id, payload: payload }); } catch (e) { console.error(e); }
    });
  }
  function deliverChannel(batch) {
    for (var i = 0; i < batch.length; i++) {
      var fn = callbacks.get(batch[i][0]);
      if (!fn) continue;
      try { fn(parse(batch[i][1])); } catch (e) { console.error(e); }
    }
  }

  var internals = {
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    listen: listen,
    unlisten: unlisten,
    emit: emit,
    emitTo: emitTo,
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label: label }),
      currentWebview: Object.freeze({ label: label, windowLabel: label })
    })
  };
  // The back end delivers events and channel messages through this entry.
  Object.defineProperty(internals, '__deliver', {
    value: function (kind, a, b) { if (kind === 0) deliverEvent(a, b); else deliverChannel(a); }
  });
  Object.defineProperty(window, '__KIVO_INTERNALS__', {
    value: Object.freeze(internals), writable: false, configurable: false, enumerable: false
  });
})();)JS";

}  // namespace kivo::shell::detail
