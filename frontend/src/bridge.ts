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
// shell's own file route. Video is the exception in the window: its player
// reads only http(s) addresses, so mediaUrl() points at the window's loopback
// media door, whose address the window gives as window.__kestrovaMedia (the
// file route when there is none, and always in the browser).
//
// The bridge also watches whether the backend still answers. The connection
// counts as lost when a call cannot reach the backend (browser), when a call
// has waited SLOW_CALL_MS and a probe call then gets no answer within
// PROBE_TIMEOUT_MS (both transports; a slow search alone is no alarm), or
// when the event stream drops. While lost it probes again after RETRY_MS
// pauses, reopens an event stream the browser gave up on, and reports "ok"
// once the backend answers and the stream is open again.

export type Transport = 'window' | 'browser';
export type Connection = 'ok' | 'lost';

/** How long a call may wait before the bridge checks that the backend answers at all. */
export const SLOW_CALL_MS = 5000;
/** How long a probe call may take before the backend counts as not answering. */
export const PROBE_TIMEOUT_MS = 5000;
/** Pauses between probes while the connection is lost (the last one repeats). */
export const RETRY_MS = [1000, 2000, 4000, 8000] as const;
// A call that every backend answers at once and that changes nothing.
const PROBE_BODY = JSON.stringify({ method: 'GetCacheStatus', args: [] });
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
  /** An address the page's video player can load a local file from. */
  mediaUrl(pathOrUrl: string): string;
  /** Resolves once events can arrive (at once in the window). */
  eventsReady(): Promise<void>;
  /** Runs `fn` whenever the event stream comes back after it was lost, since
   *  events emitted in between never arrive. Answers an unsubscribe function. */
  onReconnect(fn: () => void): () => void;
  /** Runs `fn` with each change of the connection; answers an unsubscribe function. */
  onConnectionChange(fn: (state: Connection) => void): () => void;
  /** Probes the backend now instead of after the current pause. */
  retryConnection(): void;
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
  __kestrovaMedia?: string;
  fetch?: typeof fetch;
  EventSource?: new (url: string) => EventSourceLike;
}

export const TOKEN_HEADER = 'X-Kestrova-Token';
// EventSource.readyState of a stream the browser will not retry.
const EVENT_SOURCE_CLOSED = 2;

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

  // ---- connection health ----------------------------------------------------

  const connectionHandlers = new Set<(state: Connection) => void>();
  let callsDown = false;
  let streamDown = false;
  let connection: Connection = 'ok';
  let probing = false;
  let probeTimer: ReturnType<typeof setTimeout> | undefined;
  // Probes since the connection was lost; the pauses between them grow.
  let probes = 0;

  function updateConnection() {
    const next: Connection = callsDown || streamDown ? 'lost' : 'ok';
    if (next === 'lost' && probeTimer === undefined && !probing) scheduleProbe();
    if (next === 'ok') probes = 0;
    if (next === connection) return;
    connection = next;
    for (const fn of Array.from(connectionHandlers)) {
      try {
        fn(next);
      } catch (err) {
        console.error('Connection handler failed:', err);
      }
    }
  }

  /** A reply arrived (an error reply too): whatever failed before, the backend answers now. */
  function backendAnswered() {
    if (!callsDown) return;
    callsDown = false;
    updateConnection();
  }

  function scheduleProbe() {
    const pause = RETRY_MS[Math.min(probes, RETRY_MS.length - 1)];
    probeTimer = setTimeout(() => void probe(), pause);
  }

  /** True when the backend answered a probe call in time. */
  function probeOnce(): Promise<boolean> {
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), PROBE_TIMEOUT_MS);
      reachable().then((ok) => {
        clearTimeout(timer);
        resolve(ok);
      });
    });
  }

  async function probe() {
    if (probing) return;
    clearTimeout(probeTimer);
    probeTimer = undefined;
    probing = true;
    const ok = await probeOnce();
    probing = false;
    probes++;
    callsDown = !ok;
    if (ok) reopenStream();
    updateConnection();
    if ((callsDown || streamDown) && probeTimer === undefined) scheduleProbe();
  }

  // ---- transports -------------------------------------------------------------

  let send: (body: string) => Promise<unknown>;
  let reachable: () => Promise<boolean>;
  let reopenStream: () => void = () => {};
  let watch: (name: string) => void;
  let eventsReady: () => Promise<void>;
  let fileQuery = '';

  if (webkit) {
    send = async (body) => {
      const reply = await webkit.postMessage(body);
      backendAnswered();
      return unpack(reply);
    };
    // Any reply, an error reply too, comes from a backend that answers.
    reachable = () =>
      Promise.resolve()
        .then(() => webkit.postMessage(PROBE_BODY))
        .then(
          () => true,
          () => true,
        );
    host.__kestrovaEvent = deliver;
    watch = () => {};
    eventsReady = () => Promise.resolve();
  } else {
    const token = new URLSearchParams(host.location.search).get('token') ?? '';
    fileQuery = token ? '&token=' + encodeURIComponent(token) : '';
    const post = (body: string) => {
      const doFetch = host.fetch;
      if (!doFetch) return Promise.reject(new Error('bridge call failed: no fetch in this page'));
      return doFetch('/bridge/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: token },
        body,
        cache: 'no-store',
      });
    };
    send = async (body) => {
      let res: Response;
      try {
        res = await post(body);
      } catch (err) {
        // Nothing answered at all: the backend is gone or unreachable.
        callsDown = true;
        updateConnection();
        throw new Error('bridge call failed: ' + (err instanceof Error ? err.message : String(err)));
      }
      if (res.status !== 200) throw new Error('bridge call failed: HTTP ' + res.status);
      backendAnswered();
      return unpack(await res.json());
    };
    reachable = () => post(PROBE_BODY).then(
      (res) => res.status === 200,
      () => false,
    );

    // One stream for every event, opened on first use.
    let source: EventSourceLike | null = null;
    let opened = false;
    let resolveReady: () => void = () => {};
    const ready = new Promise<void>((resolve) => {
      resolveReady = resolve;
    });
    const attached = new Set<string>();

    const listen = (s: EventSourceLike, name: string) => {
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

    const openSource = (ES: new (url: string) => EventSourceLike): EventSourceLike => {
      const s = new ES('/bridge/events?token=' + encodeURIComponent(token));
      s.addEventListener('open', () => {
        streamDown = false;
        updateConnection();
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
      // The browser retries a dropped stream by itself unless it gave up
      // (CLOSED); reopenStream() takes over then.
      s.addEventListener('error', () => {
        streamDown = true;
        updateConnection();
      });
      for (const name of attached) listen(s, name);
      return s;
    };

    const ensureSource = (): EventSourceLike | null => {
      if (source) return source;
      const ES = host.EventSource;
      if (!ES) return null;
      source = openSource(ES);
      return source;
    };

    reopenStream = () => {
      const ES = host.EventSource;
      if (!source || !ES || source.readyState !== EVENT_SOURCE_CLOSED) return;
      source.close();
      source = openSource(ES);
    };

    watch = (name) => {
      const s = ensureSource();
      if (!s || attached.has(name)) return;
      attached.add(name);
      listen(s, name);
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

  function routeUrl(pathOrUrl: string): string {
    return '/bridge/file?path=' + encodeURIComponent(localPath(pathOrUrl)) + fileQuery;
  }

  return {
    transport,
    call<T = unknown>(method: string, ...args: unknown[]): Promise<T> {
      const answer = send(JSON.stringify({ method, args }));
      // A call that takes long is fine as long as the backend answers others.
      const slow = setTimeout(() => void probe(), SLOW_CALL_MS);
      const settled = () => clearTimeout(slow);
      answer.then(settled, settled);
      return answer as Promise<T>;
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
    fileUrl: routeUrl,
    mediaUrl(pathOrUrl) {
      const door = transport === 'window' ? host.__kestrovaMedia : undefined;
      if (typeof door !== 'string' || !door) return routeUrl(pathOrUrl);
      return door + encodeURIComponent(localPath(pathOrUrl));
    },
    eventsReady,
    onReconnect(fn) {
      reconnectHandlers.add(fn);
      return () => {
        reconnectHandlers.delete(fn);
      };
    },
    onConnectionChange(fn) {
      connectionHandlers.add(fn);
      return () => {
        connectionHandlers.delete(fn);
      };
    },
    retryConnection() {
      void probe();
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

export function mediaUrl(pathOrUrl: string): string {
  return bridge().mediaUrl(pathOrUrl);
}

export function eventsReady(): Promise<void> {
  return bridge().eventsReady();
}

export function onReconnect(fn: () => void): () => void {
  return bridge().onReconnect(fn);
}

export function onConnectionChange(fn: (state: Connection) => void): () => void {
  return bridge().onConnectionChange(fn);
}

export function retryConnection(): void {
  bridge().retryConnection();
}
