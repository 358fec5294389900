// Test double for the network: a routed `fetch` stub on virtual timers that
// also keeps track of every timer still pending.
import { mock } from 'node:test';
import { readFileSync } from 'node:fs';

export const fixture = (name) =>
  JSON.parse(readFileSync(new URL('../fixtures/' + name, import.meta.url), 'utf8'));

const abortError = () => new DOMException('This operation was aborted', 'AbortError');

function onAbort(signal, reject) {
  if (!signal) return;
  if (signal.aborted) reject(abortError());
  else signal.addEventListener('abort', () => reject(abortError()), { once: true });
}

/** Replies: each turns one recorded call into what `fetch` gives back. */
export const reply = {
  // A JSON answer, optionally after `after` virtual milliseconds.
  json: (body, { status = 200, after = 0 } = {}) => reply.text(JSON.stringify(body), { status, after }),
  text: (text, { status = 200, after = 0 } = {}) => (call) =>
    new Promise((resolve, reject) => {
      onAbort(call.signal, reject);
      const deliver = () => resolve(new Response(text, { status, headers: { 'content-type': 'application/json' } }));
      if (after) setTimeout(deliver, after);
      else deliver();
    }),
  // No answer until the request is aborted.
  hang: () => (call) => new Promise((_, reject) => onAbort(call.signal, reject)),
  // Connection refused.
  down: () => () => Promise.reject(new TypeError('fetch failed')),
  // Headers arrive, the body never does.
  slowBody: () => (call) =>
    Promise.resolve({ status: 200, ok: true, json: () => new Promise((_, reject) => onAbort(call.signal, reject)) }),
};

/**
 * Installs the stub. `routes` maps an address prefix to a reply (or an array
 * of replies used in turn); an address that matches no prefix fails the call.
 */
export function network(routes = {}) {
  const calls = [];
  const used = new Map();
  const live = new Set();
  mock.timers.enable({ apis: ['setTimeout'] });
  const mockedSet = globalThis.setTimeout;
  const mockedClear = globalThis.clearTimeout;
  globalThis.setTimeout = (fn, ms, ...args) => {
    const id = mockedSet(() => {
      live.delete(id);
      fn(...args);
    }, ms);
    live.add(id);
    return id;
  };
  globalThis.clearTimeout = (id) => {
    live.delete(id);
    mockedClear(id);
  };
  const realFetch = globalThis.fetch;
  globalThis.fetch = (url, init = {}) => {
    const call = { url: String(url), init, signal: init.signal };
    calls.push(call);
    const prefix = Object.keys(routes)
      .filter((p) => call.url.startsWith(p))
      .sort((a, b) => b.length - a.length)[0];
    if (prefix === undefined) return Promise.reject(new Error('unexpected request ' + call.url));
    let r = routes[prefix];
    if (Array.isArray(r)) {
      const n = used.get(prefix) || 0;
      used.set(prefix, n + 1);
      r = r[Math.min(n, r.length - 1)];
    }
    return r(call);
  };
  return {
    calls,
    routes,
    /** Timers still pending (request time-outs and delayed replies). */
    live,
    /** Let promise chains and body reads run. */
    async settle() {
      for (let i = 0; i < 10; i++) await new Promise((r) => setImmediate(r));
    },
    /** Advance virtual time, settling after each step so chained requests start. */
    async advance(ms, step = 250) {
      await this.settle();
      for (let t = 0; t < ms; t += step) {
        mock.timers.tick(Math.min(step, ms - t));
        await this.settle();
      }
    },
    restore() {
      if (this.restored) return;
      this.restored = true;
      globalThis.fetch = realFetch;
      globalThis.setTimeout = mockedSet;
      globalThis.clearTimeout = mockedClear;
      mock.timers.reset();
    },
  };
}

/** Tracks whether a promise has settled yet, without awaiting it. */
export function watch(promise) {
  const w = { done: false, value: undefined, error: undefined };
  promise.then(
    (v) => Object.assign(w, { done: true, value: v }),
    (e) => Object.assign(w, { done: true, error: e }),
  );
  return w;
}
