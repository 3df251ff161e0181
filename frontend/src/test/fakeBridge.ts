import type { EventHandler } from '../bridge';

// A stand-in for the bridge module in component tests: records calls,
// answers them from per-method responders and delivers events on demand.

type Responder = (...args: unknown[]) => unknown;

export interface FakeBridge {
  calls: { method: string; args: unknown[] }[];
  respond(method: string, responder: Responder): void;
  emit(event: string, ...payload: unknown[]): void;
  subscribers(event: string): number;
  reconnect(): void;
  /** Reports a change of the connection to its followers. */
  connection(state: 'ok' | 'lost'): void;
  /** How often the page asked to retry the connection. */
  retries: number;
  reset(): void;
  module: {
    call: (method: string, ...args: unknown[]) => Promise<unknown>;
    on: (event: string, handler: EventHandler) => () => void;
    fileUrl: (path: string) => string;
    eventsReady: () => Promise<void>;
    onReconnect: (fn: () => void) => () => void;
    onConnectionChange: (fn: (state: 'ok' | 'lost') => void) => () => void;
    retryConnection: () => void;
    transport: () => 'browser';
  };
}

export function createFakeBridge(): FakeBridge {
  const handlers = new Map<string, Set<EventHandler>>();
  const reconnects = new Set<() => void>();
  const responders = new Map<string, Responder>();
  const connectionFollowers = new Set<(state: 'ok' | 'lost') => void>();
  const fake: FakeBridge = {
    calls: [],
    respond(method, responder) {
      responders.set(method, responder);
    },
    emit(event, ...payload) {
      for (const fn of Array.from(handlers.get(event) ?? [])) fn(...payload);
    },
    subscribers(event) {
      return handlers.get(event)?.size ?? 0;
    },
    reconnect() {
      for (const fn of Array.from(reconnects)) fn();
    },
    connection(state) {
      for (const fn of Array.from(connectionFollowers)) fn(state);
    },
    retries: 0,
    reset() {
      fake.calls.length = 0;
      fake.retries = 0;
      handlers.clear();
      reconnects.clear();
      responders.clear();
      connectionFollowers.clear();
    },
    module: {
      call(method, ...args) {
        fake.calls.push({ method, args });
        const r = responders.get(method);
        if (!r) return Promise.resolve(null);
        try {
          return Promise.resolve(r(...args));
        } catch (err) {
          return Promise.reject(err);
        }
      },
      on(event, handler) {
        let set = handlers.get(event);
        if (!set) handlers.set(event, (set = new Set()));
        set.add(handler);
        return () => {
          handlers.get(event)?.delete(handler);
        };
      },
      fileUrl: (path) => '/bridge/file?path=' + encodeURIComponent(path),
      eventsReady: () => Promise.resolve(),
      onReconnect(fn) {
        reconnects.add(fn);
        return () => {
          reconnects.delete(fn);
        };
      },
      onConnectionChange(fn) {
        connectionFollowers.add(fn);
        return () => {
          connectionFollowers.delete(fn);
        };
      },
      retryConnection() {
        fake.retries++;
      },
      transport: () => 'browser',
    },
  };
  return fake;
}
