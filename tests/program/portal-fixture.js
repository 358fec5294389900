// A test portal on loopback for runs of the real program: a certificate
// authority of our own, a certificate for the portal's host signed by it, an
// HTTPS server on 127.0.0.1, and the environment that points the test build's
// bh_fetch at it (PV_TEST_PORTAL_CA, PV_TEST_PORTAL_CONNECT).
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import path from 'node:path';

const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
export const PORTAL_ROOT = JSON.parse(readFileSync(path.join(ROOT, 'config/addresses.json'), 'utf8')).portalRoot;
export const PORTAL_HOST = new URL(PORTAL_ROOT).host;

function makeCerts(dir) {
  const o = (...a) => execFileSync('openssl', a, { cwd: dir, stdio: 'ignore' });
  o('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Pintrel Test CA');
  o('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'portal.key', '-out', 'portal.csr', '-subj', `/CN=${PORTAL_HOST}`);
  writeFileSync(path.join(dir, 'ext.cnf'), `subjectAltName=DNS:${PORTAL_HOST}\n`);
  o('x509', '-req', '-in', 'portal.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'portal.pem', '-days', '2', '-extfile', 'ext.cnf');
}

/**
 * Starts the portal in `dir` (certificates are written there) with the request handler
 * `handler(req, res)`. Returns { server, port, env, close }; `env` goes to launch().
 */
export async function startTestPortal(dir, handler) {
  makeCerts(dir);
  const server = createServer({ key: readFileSync(path.join(dir, 'portal.key')), cert: readFileSync(path.join(dir, 'portal.pem')) }, handler);
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  return {
    server, port,
    env: { PV_TEST_PORTAL_CA: path.join(dir, 'ca.pem'), PV_TEST_PORTAL_CONNECT: `${PORTAL_HOST}:443:127.0.0.1:${port}` },
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }),
  };
}
