// The page's one way to the backend. It picks the transport it finds and
// offers the same small API over both:
//
//   kestrova.transport          "window" (inside the desktop window) or "browser"
//   kestrova.call(name, ...a)   Promise of the method's result; rejects with an
//                               Error whose message is the backend's error text
//   kestrova.on(name, fn)       calls fn(...payload) for every event `name`
//                               (no arguments for an event without payload, one
//                               for an event with one); answers an unsubscribe function
//   kestrova.off(name, fn)
//   kestrova.fileUrl(path)      an address the page can load a local file from
//                               (img/video/audio/iframe src); takes an absolute
//                               path or a file:// URL
//   kestrova.eventsReady        Promise resolved once events can arrive
//
// Window: calls go through the WebKit script message handler "kestrova" as the
// JSON text {"method","args"} and resolve with its reply ({"result": V} or
// {"error": TEXT}, as an object or as JSON text); the shell delivers events by
// calling window.__kestrovaEvent(name, payloadArray).
// Browser: calls are POST /bridge/call, events come from GET /bridge/events
// (Server-Sent Events, data is the payload array); the token from the page's
// address travels as the X-Kestrova-Token header and the `token` parameter.
(function () {
  'use strict';

  const handlers = new Map(); // event name -> Set of functions

  function deliver(name, payload) {
    const set = handlers.get(name);
    if (!set) return;
    const args = Array.isArray(payload) ? payload : payload == null ? [] : [payload];
    for (const fn of Array.from(set)) {
      try {
        fn(...args);
      } catch (err) {
        console.error('kestrova: handler of ' + name + ' failed', err);
      }
    }
  }

  function unpack(reply) {
    const r = typeof reply === 'string' ? JSON.parse(reply) : reply;
    if (r && Object.prototype.hasOwnProperty.call(r, 'error')) throw new Error(String(r.error));
    return r && r.result !== undefined ? r.result : null;
  }

  function localPath(pathOrUrl) {
    const s = String(pathOrUrl);
    if (!s.startsWith('file://')) return s;
    return decodeURIComponent(s.slice('file://'.length).replace(/^localhost(?=\/)/, ''));
  }

  const webkitHandler =
    window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrova;

  let transport, send, fileQuery, eventsReady, watch;

  if (webkitHandler) {
    transport = 'window';
    send = (body) => Promise.resolve(webkitHandler.postMessage(body)).then(unpack);
    fileQuery = '';
    window.__kestrovaEvent = deliver;
    eventsReady = Promise.resolve();
    watch = () => {};
  } else {
    transport = 'browser';
    let token = new URLSearchParams(window.location.search).get('token') || '';
    try {
      // Kept for navigation inside the page that drops the query.
      if (token) window.sessionStorage.setItem('kestrova.token', token);
      else token = window.sessionStorage.getItem('kestrova.token') || '';
    } catch (_) {
      /* storage may be unavailable; the address still carries the token */
    }
    send = async (body) => {
      const res = await fetch('/bridge/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Kestrova-Token': token },
        body,
      });
      if (res.status !== 200) throw new Error('bridge call failed: HTTP ' + res.status);
      return unpack(await res.json());
    };
    fileQuery = '&token=' + encodeURIComponent(token);
    const source = new EventSource('/bridge/events?token=' + encodeURIComponent(token));
    eventsReady = new Promise((resolve) => source.addEventListener('open', () => resolve(), { once: true }));
    const attached = new Set();
    watch = (name) => {
      if (attached.has(name)) return;
      attached.add(name);
      source.addEventListener(name, (ev) => {
        let payload;
        try {
          payload = JSON.parse(ev.data);
        } catch (_) {
          return;
        }
        deliver(name, payload);
      });
    };
  }

  function off(name, fn) {
    const set = handlers.get(name);
    if (set) set.delete(fn);
  }

  window.kestrova = Object.freeze({
    transport,
    eventsReady,
    call(method, ...args) {
      return send(JSON.stringify({ method, args }));
    },
    on(name, fn) {
      if (!handlers.has(name)) handlers.set(name, new Set());
      handlers.get(name).add(fn);
      watch(name);
      return () => off(name, fn);
    },
    off,
    fileUrl(pathOrUrl) {
      return '/bridge/file?path=' + encodeURIComponent(localPath(pathOrUrl)) + fileQuery;
    },
  });
})();
