// The UI's only way to the backend, and the only module that knows how the
// calls travel. Two transports, picked once when the page starts:
//
// - window: inside the desktop window the shell installs the WebKit script
//   message handler "kestrova". A call posts the JSON text {"method","args"}
//   and the handler's promise resolves with {"result": V} or {"error": TEXT}
//   (as an object or as JSON text). Events arrive by the shell calling
//   window.__kestrovaEvent(name, payloadArray).
// - browser: `kestrova --serve` serves the page on loopback. A call is
//   POST /bridge/call with the same body; events come from the Server-Sent
//   Events stream GET /bridge/events ("event: NAME", "data: [payload]"). The
//   token the server printed in the page's address goes with every bridge
//   request (header and query parameter). It is only ever read from the
//   address: the page keeps nothing in browser storage.
//
// Local media (images, video, PDF) cannot be loaded from file:// addresses in
// either transport; fileUrl() turns a path or file:// address into the
// shell's own file route.

export type Transport = 'window' | 'browser';
// Payload shapes differ per event; each subscriber declares what it reads.
export type EventHandler = (...payload: any[]) => void;

export interface Bridge {
  readonly transport: Transport;
  /** Calls a bound backend method; rejects with the backend's error text. */
  call<T = unknown>(method: string, ...args: unknown[]): Promise<T>;
  /** Subscribes to a backend event; answers the function that unsubscribes. */
  on(event: string, handler: EventHandler): () => void;
  /** An address the page can load a local file from. */
  fileUrl(pathOrUrl: string): string;
  /** Resolves once events can arrive (at once in the window). */
  eventsReady(): Promise<void>;
  /** Runs `fn` whenever the event stream comes back after it was lost, since
   *  events emitted in between never arrive. Answers an unsubscribe function. */
  onReconnect(fn: () => void): () => void;
}

interface MessageHandler {
  postMessage(body: unknown): unknown;
}

interface EventSourceLike {
  readonly readyState: number;
  addEventListener(type: string, listener: (ev: MessageEvent) => void): void;
  close(): void;
}

/** What the bridge needs from the page; the real `window` satisfies it. */
export interface BridgeHost {
  location: { search: string };
  webkit?: { messageHandlers?: { kestrova?: MessageHandler } };
  __kestrovaEvent?: (name: string, payload: unknown) => void;
  fetch?: typeof fetch;
  EventSource?: new (url: string) => EventSourceLike;
}

export const TOKEN_HEADER = 'X-Kestrova-Token';

function unpack(reply: unknown): unknown {
  const r = typeof reply === 'string' ? (JSON.parse(reply) as unknown) : reply;
  if (r && typeof r === 'object') {
    if (Object.prototype.hasOwnProperty.call(r, 'error')) {
      throw new Error(String((r as { error: unknown }).error));
    }
    const result = (r as { result?: unknown }).result;
    return result === undefined ? null : result;
  }
  return null;
}

/** A plain absolute path for a path or a file:// address. */
export function localPath(pathOrUrl: string): string {
  const s = String(pathOrUrl);
  if (!s.startsWith('file://')) return s;
  let rest = s.slice('file://'.length);
  if (rest.startsWith('localhost/')) rest = rest.slice('localhost'.length);
  try {
    rest = decodeURIComponent(rest);
  } catch {
    /* a stray % stays as it is */
  }
  // file:///C:/x on Windows names C:/x.
  if (/^\/[A-Za-z]:[\\/]/.test(rest)) rest = rest.slice(1);
  return rest;
}

export function createBridge(host: BridgeHost): Bridge {
  const handlers = new Map<string, Set<EventHandler>>();
  const reconnectHandlers = new Set<() => void>();

  function deliver(name: string, payload: unknown) {
    const set = handlers.get(name);
    if (!set) return;
    const args = Array.isArray(payload) ? payload : payload == null ? [] : [payload];
    for (const fn of Array.from(set)) {
      try {
        fn(...args);
      } catch (err) {
        console.error(`Handler of event ${name} failed:`, err);
      }
    }
  }

  const webkit = host.webkit?.messageHandlers?.kestrova;
  const transport: Transport = webkit ? 'window' : 'browser';

  let send: (body: string) => Promise<unknown>;
  let watch: (name: string) => void;
  let eventsReady: () => Promise<void>;
  let fileQuery = '';

  if (webkit) {
    send = async (body) => unpack(await webkit.postMessage(body));
    host.__kestrovaEvent = deliver;
    watch = () => {};
    eventsReady = () => Promise.resolve();
  } else {
    const token = new URLSearchParams(host.location.search).get('token') ?? '';
    fileQuery = token ? '&token=' + encodeURIComponent(token) : '';
    send = async (body) => {
      const doFetch = host.fetch;
      if (!doFetch) throw new Error('bridge call failed: no fetch in this page');
      const res = await doFetch('/bridge/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: token },
        body,
        cache: 'no-store',
      });
      if (res.status !== 200) throw new Error('bridge call failed: HTTP ' + res.status);
      return unpack(await res.json());
    };

    // One stream for every event, opened on first use.
    let source: EventSourceLike | null = null;
    let opened = false;
    let resolveReady: () => void = () => {};
    const ready = new Promise<void>((resolve) => {
      resolveReady = resolve;
    });
    const attached = new Set<string>();

    const ensureSource = (): EventSourceLike | null => {
      if (source) return source;
      const ES = host.EventSource;
      if (!ES) return null;
      source = new ES('/bridge/events?token=' + encodeURIComponent(token));
      source.addEventListener('open', () => {
        if (!opened) {
          opened = true;
          resolveReady();
          return;
        }
        for (const fn of Array.from(reconnectHandlers)) {
          try {
            fn();
          } catch (err) {
            console.error('Reconnect handler failed:', err);
          }
        }
      });
      return source;
    };

    watch = (name) => {
      const s = ensureSource();
      if (!s || attached.has(name)) return;
      attached.add(name);
      s.addEventListener(name, (ev: MessageEvent) => {
        let payload: unknown;
        try {
          payload = JSON.parse(String(ev.data));
        } catch {
          console.error(`Event ${name} carried a payload that is not JSON`);
          return;
        }
        deliver(name, payload);
      });
    };

    eventsReady = () => {
      // Without a stream there is nothing to wait for.
      if (!ensureSource()) resolveReady();
      return ready;
    };
  }

  function off(name: string, fn: EventHandler) {
    handlers.get(name)?.delete(fn);
  }

  return {
    transport,
    call<T = unknown>(method: string, ...args: unknown[]): Promise<T> {
      return send(JSON.stringify({ method, args })) as Promise<T>;
    },
    on(name, fn) {
      let set = handlers.get(name);
      if (!set) {
        set = new Set();
        handlers.set(name, set);
      }
      set.add(fn);
      watch(name);
      return () => off(name, fn);
    },
    fileUrl(pathOrUrl) {
      return '/bridge/file?path=' + encodeURIComponent(localPath(pathOrUrl)) + fileQuery;
    },
    eventsReady,
    onReconnect(fn) {
      reconnectHandlers.add(fn);
      return () => {
        reconnectHandlers.delete(fn);
      };
    },
  };
}

let instance: Bridge | null = null;

function bridge(): Bridge {
  if (!instance) instance = createBridge(window as unknown as BridgeHost);
  return instance;
}

export function transport(): Transport {
  return bridge().transport;
}

export function call<T = unknown>(method: string, ...args: unknown[]): Promise<T> {
  return bridge().call<T>(method, ...args);
}

export function on(event: string, handler: EventHandler): () => void {
  return bridge().on(event, handler);
}

export function fileUrl(pathOrUrl: string): string {
  return bridge().fileUrl(pathOrUrl);
}

export function eventsReady(): Promise<void> {
  return bridge().eventsReady();
}

export function onReconnect(fn: () => void): () => void {
  return bridge().onReconnect(fn);
}
