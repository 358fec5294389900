// A local HTTP proxy that answers the page's outside services from fixtures, for
// runs of the real program. HTTPS requests arrive as CONNECT tunnels and are
// answered over TLS with a throw-away certificate (the test build ignores TLS
// errors). Every request no fixture answers is recorded in `unrouted`; map tiles
// that no route names get `tile` (a fixture file or answer).
import http from 'node:http';
import tls from 'node:tls';
import { execFileSync } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { answerOf } from '../e2e/harness.js';
import { ESRI, OSM_TILES } from '../../web/src/core/config.js';

export async function startFixtureProxy(routes, { tile = 'screen-tile-dark.png' } = {}) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'pv-proxy-'));
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'key.pem', '-out', 'cert.pem',
    '-days', '2', '-subj', '/CN=fixtures.test'], { cwd: dir, stdio: 'ignore' });
  const secure = tls.createSecureContext({ key: readFileSync(path.join(dir, 'key.pem')), cert: readFileSync(path.join(dir, 'cert.pem')) });
  const unrouted = [];
  const asked = [];
  const tileOrigins = [new URL(ESRI).origin, new URL(OSM_TILES).origin];

  async function answer(req, res, url) {
    asked.push(`${req.method} ${url.href}`);
    const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*', 'access-control-allow-methods': '*' };
    if (req.method === 'OPTIONS') { res.writeHead(204, cors); res.end(); return; }
    const key = url.host + url.pathname;
    let value = routes[key];
    if (value === undefined && tileOrigins.includes(url.origin)) value = tile;
    if (value === undefined) {
      unrouted.push(`${req.method} ${url.href}`);
      res.writeHead(404, cors);
      res.end();
      return;
    }
    const a = await answerOf(value, req, url);
    res.writeHead(a.status, { 'content-type': a.contentType, ...cors, ...a.headers });
    res.end(a.body);
  }

  // Decrypted requests of the tunnels.
  const inner = http.createServer((req, res) => {
    const host = req.headers.host;
    answer(req, res, new URL(`https://${host}${req.url}`)).catch(() => { res.writeHead(500); res.end(); });
  });
  const proxy = http.createServer((req, res) => {
    // Plain http through the proxy: the request line holds the whole address.
    answer(req, res, new URL(req.url)).catch(() => { res.writeHead(500); res.end(); });
  });
  proxy.on('connect', (req, socket) => {
    socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    const tlsSocket = new tls.TLSSocket(socket, { isServer: true, secureContext: secure });
    tlsSocket.on('error', () => {});
    inner.emit('connection', tlsSocket);
  });
  await new Promise((r) => proxy.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${proxy.address().port}`,
    unrouted,
    asked,
    async close() {
      await new Promise((r) => proxy.close(r));
      inner.close();
      await rm(dir, { recursive: true, force: true });
    },
  };
}
