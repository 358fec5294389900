// The program tells its engine to draw in software through the environment; the
// system's handler that an outside address is handed to (the user's browser) must
// start with the user's environment, not with that engine setting.
// Needs DISPLAY (an Xvfb with openbox) and the test-hook build in PV_TEST_PROGRAM.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, sleep } from './launch.js';

let work;
before(() => { work = mkdtempSync(path.join(tmpdir(), 'pv-handler-')); });
after(() => { rmSync(work, { recursive: true, force: true }); });

// A default handler for https addresses that writes its environment and its
// argument to `out`, installed in the user folders of one run.
function fakeBrowser(home, out) {
  const apps = path.join(home, 'data', 'applications');
  mkdirSync(apps, { recursive: true });
  mkdirSync(path.join(home, 'config'), { recursive: true });
  const script = path.join(home, 'browser.sh');
  writeFileSync(script, `#!/bin/sh\n{ env; echo "ARGUMENT=$1"; } > "${out}.tmp" && mv "${out}.tmp" "${out}"\n`);
  chmodSync(script, 0o755);
  writeFileSync(path.join(apps, 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${script} %u\nMimeType=x-scheme-handler/https;\n`);
  writeFileSync(path.join(home, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n');
}

// Once on the page, the page asks the opener to open an outside address.
const OPEN = `if (location.pathname === '/pintrel-venly/index.html')
  addEventListener('load', () => window.__shell.invoke('opener.open_url', { url: 'https://outside.example/page?q=1' }));`;

const CASES = [
  // [what the user started the program with, what the browser must get]
  ['nothing of the engine setting', {}, undefined],
  ['the engine setting of their own', { WEBKIT_DISABLE_COMPOSITING_MODE: '0' }, '0'],
];

test('the browser an address is handed to gets the user\'s environment', { timeout: 120000 }, async (t) => {
  for (const [name, userEnv, expected] of CASES) {
    await t.test(name, async () => {
      const home = path.join(work, name.replace(/\W+/g, '-'));
      const out = path.join(home, 'browser-env.txt');
      fakeBrowser(home, out);
      // Without the test log the test build hands addresses to the system, as the program does.
      const run = launch(work, name.replace(/\W+/g, '-'), {
        initScript: OPEN,
        dataHome: path.join(home, 'data'),
        env: { XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_DIRS: '/usr/share', PV_TEST_LOG: undefined, ...userEnv },
      });
      try {
        const end = Date.now() + 30000;
        while (!existsSync(out) && Date.now() < end) await sleep(100);
        assert.ok(existsSync(out), 'the browser was started:\n' + run.stderr());
        const env = Object.fromEntries(readFileSync(out, 'utf8').split('\n').filter((l) => l.includes('='))
          .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
        assert.equal(env.ARGUMENT, 'https://outside.example/page?q=1');
        assert.equal(env.WEBKIT_DISABLE_COMPOSITING_MODE, expected);
      } finally {
        await run.stop();
      }
    });
  }
});
