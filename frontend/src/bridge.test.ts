import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PROBE_TIMEOUT_MS, RETRY_MS, SLOW_CALL_MS, createBridge, localPath, type BridgeHost } from './bridge';

class FakeEventSource {
  static last: FakeEventSource | null = null;
  readyState = 0;
  listeners = new Map<string, ((ev: MessageEvent) => void)[]>();
  constructor(public url: string) {
    FakeEventSource.last = this;
  }
  addEventListener(type: string, fn: (ev: MessageEvent) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
  }
  fire(type: string, data?: string) {
    for (const fn of this.listeners.get(type) ?? []) fn({ data } as MessageEvent);
  }
  close() {}
}

function browserHost(search: string, fetchImpl: typeof fetch) {
  return {
    location: { search },
    fetch: fetchImpl,
    EventSource: FakeEventSource,
  } satisfies BridgeHost;
}

function jsonResponse(status: number, body: unknown): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
}

describe('bridge inside the desktop window', () => {
  function windowHost(reply: (body: unknown) => unknown) {
    const postMessage = vi.fn(reply);
    const host: BridgeHost = { location: { search: '?token=ignored' }, webkit: { messageHandlers: { kestrova: { postMessage } } } };
    return { host, postMessage };
  }

  it('picks the message handler and posts the method and its arguments as JSON text', async () => {
    const { host, postMessage } = windowHost(() => Promise.resolve('{"result":[1,2]}'));
    const b = createBridge(host);
    expect(b.transport).toBe('window');
    await expect(b.call('GetRecentFiles', 10)).resolves.toEqual([1, 2]);
    expect(postMessage).toHaveBeenCalledTimes(1);
    expect(JSON.parse(postMessage.mock.calls[0][0] as string)).toEqual({ method: 'GetRecentFiles', args: [10] });
  });

  it.each([
    ['a JSON text with a result', '{"result":{"status":"ok","caching":false}}', { status: 'ok', caching: false }],
    ['an object with a result', { result: 'C:\\' }, 'C:\\'],
    ['a method without result', '{"result":null}', null],
    ['a reply without result key', '{}', null],
  ])('resolves %s', async (_what, reply, expected) => {
    const b = createBridge(windowHost(() => Promise.resolve(reply)).host);
    await expect(b.call('X')).resolves.toEqual(expected);
  });

  it.each([
    ['a JSON text', '{"error":"path is required"}'],
    ['an object', { error: 'path is required' }],
  ])('rejects with the backend error text from %s', async (_what, reply) => {
    const b = createBridge(windowHost(() => Promise.resolve(reply)).host);
    await expect(b.call('OpenFileDefault', '')).rejects.toThrow('path is required');
  });

  it('delivers events the shell hands to __kestrovaEvent, one argument per payload element', () => {
    const { host } = windowHost(() => null);
    const b = createBridge(host);
    const loaded = vi.fn();
    const status = vi.fn();
    const offLoaded = b.on('cache:loaded', loaded);
    b.on('update:status', status);
    host.__kestrovaEvent!('cache:loaded', []);
    host.__kestrovaEvent!('update:status', ['ready']);
    host.__kestrovaEvent!('fsEvent', [{ path: '/x', op: 'CREATE' }]); // nobody listens
    expect(loaded).toHaveBeenCalledWith();
    expect(status).toHaveBeenCalledWith('ready');
    offLoaded();
    host.__kestrovaEvent!('cache:loaded', []);
    expect(loaded).toHaveBeenCalledTimes(1);
  });

  it('keeps delivering to other handlers when one throws', () => {
    const { host } = windowHost(() => null);
    const b = createBridge(host);
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const good = vi.fn();
    b.on('fileOpened', () => {
      throw new Error('boom');
    });
    b.on('fileOpened', good);
    host.__kestrovaEvent!('fileOpened', [{ path: '/a' }]);
    expect(good).toHaveBeenCalledWith({ path: '/a' });
    err.mockRestore();
  });

  it('builds file addresses without a token', () => {
    const b = createBridge(windowHost(() => null).host);
    expect(b.fileUrl('/home/ann/a b.png')).toBe('/bridge/file?path=%2Fhome%2Fann%2Fa%20b.png');
  });

  it('sends video to the media door the window announced, and to the file route without one', () => {
    const { host } = windowHost(() => null);
    expect(createBridge(host).mediaUrl('/v/a b.avi')).toBe('/bridge/file?path=%2Fv%2Fa%20b.avi');
    host.__kestrovaMedia = 'http://127.0.0.1:4242/media?token=abc&path=';
    expect(createBridge(host).mediaUrl('file:///v/a%20b.avi')).toBe('http://127.0.0.1:4242/media?token=abc&path=%2Fv%2Fa%20b.avi');
  });
});

describe('bridge in browser mode', () => {
  it('posts calls to /bridge/call with the token of the page address', async () => {
    const fetchMock = vi.fn(async (_url: string | URL | Request, _init?: RequestInit) => jsonResponse(200, { result: 'ok' }));
    const b = createBridge(browserHost('?token=abc123&x=1', fetchMock as unknown as typeof fetch));
    expect(b.transport).toBe('browser');
    await expect(b.call('RenameFile', '/a', '/b')).resolves.toBe('ok');
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('/bridge/call');
    expect(init?.method).toBe('POST');
    expect((init?.headers as Record<string, string>)['X-Kestrova-Token']).toBe('abc123');
    expect(JSON.parse(String(init?.body))).toEqual({ method: 'RenameFile', args: ['/a', '/b'] });
  });

  it.each([
    ['an error answer', 200, { error: 'no such file' }, 'no such file'],
    ['a refused request', 403, 'forbidden', 'HTTP 403'],
    ['a malformed call', 400, 'bad call', 'HTTP 400'],
  ])('rejects on %s', async (_what, status, body, message) => {
    const fetchMock = vi.fn(async () => jsonResponse(status, body));
    const b = createBridge(browserHost('?token=t', fetchMock as unknown as typeof fetch));
    await expect(b.call('DeleteFile', '/x')).rejects.toThrow(message);
  });

  it('opens one event stream with the token and hands each payload element to the handlers', async () => {
    const b = createBridge(browserHost('?token=s%2Fecret', vi.fn() as unknown as typeof fetch));
    const progress = vi.fn();
    const loaded = vi.fn();
    b.on('scanProgress', progress);
    b.on('cache:loaded', loaded);
    const source = FakeEventSource.last!;
    expect(source.url).toBe('/bridge/events?token=s%2Fecret');
    source.fire('scanProgress', '[{"filesFound":12,"currentRoot":"/"}]');
    source.fire('cache:loaded', '[]');
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    source.fire('scanProgress', 'not json');
    expect(err).toHaveBeenCalledWith('Event scanProgress carried a payload that is not JSON');
    err.mockRestore();
    expect(progress).toHaveBeenCalledTimes(1);
    expect(progress).toHaveBeenCalledWith({ filesFound: 12, currentRoot: '/' });
    expect(loaded).toHaveBeenCalledWith();
    // A second subscriber of the same event does not open another stream.
    b.on('scanProgress', vi.fn());
    expect(FakeEventSource.last).toBe(source);
  });

  it('is ready once the stream opens and reports only later openings as reconnects', async () => {
    const b = createBridge(browserHost('?token=t', vi.fn() as unknown as typeof fetch));
    const reconnect = vi.fn();
    b.onReconnect(reconnect);
    let ready = false;
    b.eventsReady().then(() => (ready = true));
    await Promise.resolve();
    expect(ready).toBe(false);
    const source = FakeEventSource.last!;
    source.fire('open');
    await Promise.resolve();
    expect(ready).toBe(true);
    expect(reconnect).not.toHaveBeenCalled();
    source.fire('open');
    expect(reconnect).toHaveBeenCalledTimes(1);
  });

  it('adds the token to file addresses and reads file:// addresses', () => {
    const b = createBridge(browserHost('?token=t0k', vi.fn() as unknown as typeof fetch));
    expect(b.fileUrl('file:///home/ann/My%20Photo.jpg')).toBe('/bridge/file?path=%2Fhome%2Fann%2FMy%20Photo.jpg&token=t0k');
    // A page in a browser plays video from the same route, whatever it was told.
    const host: BridgeHost = { ...browserHost('?token=t0k', vi.fn() as unknown as typeof fetch) };
    host.__kestrovaMedia = 'http://127.0.0.1:1/media?token=x&path=';
    expect(createBridge(host).mediaUrl('/v.avi')).toBe('/bridge/file?path=%2Fv.avi&token=t0k');
  });
});

describe('connection watch', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function follow(b: ReturnType<typeof createBridge>) {
    const states: string[] = [];
    b.onConnectionChange((s) => states.push(s));
    return states;
  }
  const probes = (fetchMock: ReturnType<typeof vi.fn>) =>
    fetchMock.mock.calls.filter(([, init]) => JSON.parse(String((init as RequestInit).body)).method === 'GetCacheStatus').length;

  it('reports a backend that cannot be reached, probes with growing pauses, and reports it back', async () => {
    let up = false;
    const fetchMock = vi.fn(async () => {
      if (!up) throw new TypeError('Failed to fetch');
      return jsonResponse(200, { result: { status: '', caching: false } });
    });
    const b = createBridge(browserHost('?token=t', fetchMock as unknown as typeof fetch));
    const states = follow(b);
    await expect(b.call('GetDrives')).rejects.toThrow('bridge call failed: Failed to fetch');
    expect(states).toEqual(['lost']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(probes(fetchMock)).toBe(1);
    await vi.advanceTimersByTimeAsync(1999);
    expect(probes(fetchMock)).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(probes(fetchMock)).toBe(2);
    up = true;
    b.retryConnection();
    await vi.advanceTimersByTimeAsync(0);
    expect(states).toEqual(['lost', 'ok']);
    await vi.advanceTimersByTimeAsync(60000);
    expect(probes(fetchMock)).toBe(3);
  });

  it('counts a call that hangs as lost only when a probe gets no answer either', async () => {
    let answering = true;
    const postMessage = vi.fn((body: unknown) => {
      const { method } = JSON.parse(String(body));
      if (method === 'GetCacheStatus' && answering) return Promise.resolve('{"result":null}');
      return new Promise(() => {});
    });
    const b = createBridge({ location: { search: '' }, webkit: { messageHandlers: { kestrova: { postMessage } } } });
    const states = follow(b);
    void b.call('SearchFiles', '', 'slow', '', true);
    await vi.advanceTimersByTimeAsync(SLOW_CALL_MS + PROBE_TIMEOUT_MS + 100);
    expect(postMessage).toHaveBeenCalledTimes(2);
    expect(states).toEqual([]);

    answering = false;
    void b.call('SearchFiles', '', 'stuck', '', true);
    await vi.advanceTimersByTimeAsync(SLOW_CALL_MS + PROBE_TIMEOUT_MS);
    expect(states).toEqual(['lost']);
    answering = true;
    await vi.advanceTimersByTimeAsync(RETRY_MS[1]);
    expect(states).toEqual(['lost', 'ok']);
  });

  it('reports a dropped event stream, reopens one the browser gave up on, and keeps delivering', async () => {
    const fetchMock = vi.fn(async () => jsonResponse(200, { result: null }));
    const b = createBridge(browserHost('?token=t', fetchMock as unknown as typeof fetch));
    const states = follow(b);
    const reconnect = vi.fn();
    b.onReconnect(reconnect);
    const loaded = vi.fn();
    b.on('cache:loaded', loaded);
    const first = FakeEventSource.last!;
    first.fire('open');
    first.readyState = 2;
    first.fire('error');
    expect(states).toEqual(['lost']);
    await vi.advanceTimersByTimeAsync(1000);
    const second = FakeEventSource.last!;
    expect(second).not.toBe(first);
    expect(states).toEqual(['lost']);
    second.fire('open');
    expect(states).toEqual(['lost', 'ok']);
    expect(reconnect).toHaveBeenCalledTimes(1);
    second.fire('cache:loaded', '[]');
    expect(loaded).toHaveBeenCalledTimes(1);
  });
});

describe('localPath', () => {
  it.each([
    ['/home/ann/a.txt', '/home/ann/a.txt'],
    ['file:///home/ann/a%23b.txt', '/home/ann/a#b.txt'],
    ['file://localhost/etc/hosts', '/etc/hosts'],
    ['file:///C:/Users/Ann/a.png', 'C:/Users/Ann/a.png'],
    ['file:///bad%ZZname', '/bad%ZZname'],
  ])('localPath(%j) is %j', (input, path) => {
    expect(localPath(input)).toBe(path);
  });
});
