// Starts the real program in a window for a journey: the fake providers and product API on 127.0.0.1, a
// private home (data, config, runtime folders), a stand-in system browser, `dorv --automation` with the
// outside addresses pointed at the fake, and a WebDriver session on its main window.
//
// Run journeys under a virtual display, a private D-Bus session and a private keyring:
//   xvfb-run -a dbus-run-session -- scripts/with-keyring node --test tests/e2e/journeys/
//
//   const app = await startDorv();          // options below
//   await app.driver.waitForText('h1', 'Get started');
//   ...
//   await app.stop();                       // always (use t.after / finally)
import { execFile, execFileSync, spawn } from 'node:child_process';
import { chmodSync, createWriteStream, existsSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { Socket, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { Driver } from './webdriver.mjs';

const ROOT = resolve(fileURLToPath(new URL('../../..', import.meta.url)));
const BUILD = process.env.DORV_BUILD_DIR ? resolve(process.env.DORV_BUILD_DIR) : join(ROOT, 'build');
const DRIVER = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

/** What a journey needs before it starts: a display, a session bus, the program and the driver. */
export function missingForJourneys() {
  if (!process.env.DISPLAY) return 'no display (run under xvfb-run -a)';
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) return 'no D-Bus session (run under dbus-run-session and scripts/with-keyring)';
  if (!existsSync(join(BUILD, 'dorv'))) return `no program at ${BUILD}/dorv (build it first)`;
  if (!existsSync(join(BUILD, 'dorv-fake-providers'))) return `no fake server at ${BUILD}/dorv-fake-providers`;
  if (!existsSync(DRIVER)) return `no ${DRIVER} (Debian package webkit2gtk-driver)`;
  return null;
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

/** Spawns a child whose output goes to `logFile`; answers the child and a promise of its first line matching `ready`. */
function spawnLogged(cmd, args, { env, logFile, ready, group = false }) {
  const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: group });
  // Appends: a restarted program's log follows the earlier run's.
  const file = createWriteStream(logFile, { flags: 'a' });
  file.on('error', () => undefined);
  child.once('exit', () => file.end());
  let log = '';
  let resolveReady;
  const readyLine = new Promise((r) => (resolveReady = r));
  const take = (chunk) => {
    log += chunk.toString();
    file.write(chunk);
    if (ready) {
      const m = log.match(ready);
      if (m) resolveReady(m);
    }
  };
  child.stdout.on('data', take);
  child.stderr.on('data', take);
  return { child, readyLine, log: () => log };
}

async function within(ms, what, promise) {
  let timer;
  const timeout = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms)));
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

async function waitUntil(what, probe, ms) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await probe().catch(() => false)) return;
    if (Date.now() > deadline) throw new Error(`timed out after ${ms} ms: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * The stand-in for the system browser: GIO opens http(s) addresses with it (a desktop entry made the
 * default in the private home). It records every address, then fetches it following redirects, as a
 * browser that consents at once would: the fake consent page redirects to the program's redirect listener.
 */
function installBrowser(home) {
  const apps = join(home, 'data', 'applications');
  mkdirSync(apps, { recursive: true });
  const script = join(home, 'browser');
  const opened = join(home, 'browser-opened.txt');
  writeFileSync(
    script,
    `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n` +
      `[ -f '${home}/browser-off' ] && exit 0\n` +
      `exec curl -sS -L --max-redirs 5 --max-time 30 --noproxy '*' -o /dev/null "$1"\n`,
  );
  chmodSync(script, 0o755);
  writeFileSync(
    join(apps, 'dorv-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(home, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=dorv-test-browser.desktop\nx-scheme-handler/https=dorv-test-browser.desktop\n',
  );
  return {
    opened: () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []),
    /** false: the browser records addresses but never visits them (a user who never consents). */
    follow: (on) => (on ? rmSync(join(home, 'browser-off'), { force: true }) : writeFileSync(join(home, 'browser-off'), '')),
  };
}

/**
 * The page's outside addresses are build settings: a journey whose page must reach the fake (mail sent from
 * the page, the product API) runs a copy of the program beside a page built for the fake. The program
 * serves the `dist` folder beside its executable, so the copy is a hard link in a folder of its own.
 */
async function programWithPageFor(fakeUrl, home, extra) {
  const dir = join(BUILD, 'journey-programs', basename(home));
  mkdirSync(dir, { recursive: true });
  linkSync(join(BUILD, 'dorv'), join(dir, 'dorv'));
  const settings = {
    VITE_SERVER_URL: fakeUrl,
    VITE_GMAIL_API_BASE: `${fakeUrl}/mail`,
    VITE_GRAPH_API_BASE: `${fakeUrl}/mail`,
    VITE_PEOPLE_API_BASE: fakeUrl,
    VITE_GOOGLE_AUTH_URL: `${fakeUrl}/o/oauth2/v2/auth`,
    VITE_MICROSOFT_AUTH_URL: `${fakeUrl}/common/oauth2/v2.0/authorize`,
    ...extra,
  };
  await promisify(execFile)('npx', ['vite', 'build', '--outDir', join(dir, 'dist'), '--emptyOutDir', '--logLevel', 'error'], {
    cwd: join(ROOT, 'apps', 'win'),
    env: { ...process.env, ...settings },
  });
  return { program: join(dir, 'dorv'), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/**
 * Starts fake, program and driver. Options:
 *   env        extra environment for the program (e.g. { DORV_LOG: 'debug' }); a name set to undefined is
 *              left out (a measurement without the journeys' logging and forced compositing)
 *   args       extra program arguments
 *   page       build the page for the fake: its API server, Gmail and Graph (under the fake's /mail, where the
 *              page's mailboxes live) and consent pages; an object adds or overrides VITE_* settings. Without
 *              it the window shows apps/win/dist, whose outside addresses are the real ones. A function
 *              gets the fake's address and answers the settings (e.g. the page's Gmail on the fake's synced
 *              mailboxes).
 *   prepare    prepare(home): called before the program starts (files the program should find)
 *   alongside  a started app whose fake server and program this one shares: a second user in the same
 *              world, with a private home of its own. Stopping this one leaves the other's running.
 *   ownKeyring the program runs in a D-Bus session and keyring of its own (a second user beside the first,
 *              whose keyring entries stay untouched); `secret-tool` in the journey still sees the first.
 * Answers { driver, fake, browser, home, pid, startedAt, programLog(), restart(), stop() }:
 *   fake.url               base address of the fake server (all providers and the product API)
 *   fake.requests()        every request the fake received: [{method, path, target, authorized}]
 *   browser.opened()       addresses the program opened in the "system browser"
 *   pid, startedAt         the program's process id and when it was started (Unix ms with fractions)
 *   restart()              quits the program and starts it again in the same home, keyring and fake server
 *                          (app.driver is then a session on the new window)
 */
export async function startDorv({ env = {}, args = [], page = false, prepare, alongside, ownKeyring = false } = {}) {
  const missing = missingForJourneys();
  if (missing) throw new Error(`cannot start a journey: ${missing}`);
  const home = mkdtempSync(join(tmpdir(), 'dorv-journey-'));
  for (const d of ['data', 'config', 'cache']) mkdirSync(join(home, d), { recursive: true });
  mkdirSync(join(home, 'run'), { recursive: true, mode: 0o700 });
  const stops = [];
  let stopWindow = async () => undefined;
  const stop = async () => {
    await stopWindow();
    for (const s of stops.reverse()) await s().catch(() => undefined);
    // The web processes of the window may still be leaving: retry, and never fail a journey over its litter.
    if (!process.env.DORV_JOURNEY_KEEP) {
      try {
        rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      } catch {
        // left in the temporary folder
      }
    }
  };
  try {
    let fake = alongside?.fake;
    if (!fake) {
      const fakeProc = spawnLogged(join(BUILD, 'dorv-fake-providers'), [], { env: process.env, logFile: join(home, 'fake.log'), ready: /listening on (http:\/\/\S+)/ });
      stops.push(() => kill(fakeProc.child));
      const fakeUrl = (await within(20_000, 'fake server start', fakeProc.readyLine))[1];
      fake = {
        url: fakeUrl,
        requests: async () => (await fetch(`${fakeUrl}/_fake/requests`)).json(),
      };
    }

    const browser = installBrowser(home);
    // Journeys share the run's keyring: each starts with no account stored by an earlier one.
    if (!alongside && !ownKeyring) clearStoredAccounts();
    await prepare?.(home);
    let executable = alongside?.executable ?? join(BUILD, 'dorv');
    if (page && !alongside) {
      const extra = typeof page === 'function' ? page(fake.url) : typeof page === 'object' ? page : {};
      const copy = await programWithPageFor(fake.url, home, extra);
      stops.push(async () => copy.remove());
      executable = copy.program;
    }

    const app = { fake, browser, home, executable, stop };
    const openWindow = async () => {
      const window = await startWindow({ executable, home, fakeUrl: fake.url, env, args, ownKeyring });
      stopWindow = window.stop;
      app.driver = window.driver;
      app.programLog = window.programLog;
      app.pid = window.pid;
      app.startedAt = window.startedAt;
    };
    app.restart = async () => {
      await stopWindow();
      stopWindow = async () => undefined;
      await openWindow();
    };
    await openWindow();
    return app;
  } catch (e) {
    await stop();
    throw e;
  }
}

/** The program in its window and a WebDriver session on it; stop() ends both (the home stays). */
async function startWindow({ executable, home, fakeUrl, env, args, ownKeyring }) {
  const stops = [];
  const stop = async () => {
    for (const s of stops.reverse()) await s().catch(() => undefined);
  };
  try {
    const inspectorPort = await freePort();
    const programEnv = {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_RUNTIME_DIR: join(home, 'run'),
      DORV_API_BASE: fakeUrl,
      DORV_GMAIL_API_BASE: fakeUrl,
      DORV_GRAPH_API_BASE: fakeUrl,
      DORV_GOOGLE_AUTH_URL: `${fakeUrl}/o/oauth2/v2/auth`,
      DORV_MICROSOFT_AUTH_URL: `${fakeUrl}/common/oauth2/v2.0/authorize`,
      DORV_LOG: 'info',
      // Compositing stays on, also where no GPU draws (the program paints directly there): WebDriver
      // screenshots of the window wait for a composited frame and never get one without it.
      WEBKIT_FORCE_COMPOSITING_MODE: '1',
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
      ...env,
    };
    const command = ownKeyring
      ? ['dbus-run-session', ['--', join(ROOT, 'scripts', 'with-keyring'), executable, '--automation', ...args]]
      : [executable, ['--automation', ...args]];
    // A program in a session of its own leads a process group: stopping it ends the bus and keyring too.
    const startedAt = performance.timeOrigin + performance.now();
    const program = spawnLogged(command[0], command[1], { env: programEnv, logFile: join(home, 'dorv.log'), group: ownKeyring });
    stops.push(() => kill(program.child, ownKeyring));
    // A program that ends at once (a fault at start) is reported with its log, not waited for.
    const ended = new Promise((_, reject) =>
      program.child.once('exit', (code, signal) => reject(new Error(`the program ended (${code ?? signal}) before its window opened: ${program.log().slice(-2000)}`))),
    );
    ended.catch(() => undefined);
    // A first start in a fresh session (accessibility bus, keyring, web process) can take minutes on a busy machine.
    await Promise.race([waitUntil('the program\'s inspector server', () => portOpen(inspectorPort), 150_000), ended]);

    const driverPort = await freePort();
    const driverProc = spawnLogged(DRIVER, [`--port=${driverPort}`, '--host=127.0.0.1'], { env: programEnv, logFile: join(home, 'webdriver.log') });
    stops.push(() => kill(driverProc.child));
    const driverUrl = `http://127.0.0.1:${driverPort}`;
    await waitUntil('WebKitWebDriver', async () => (await fetch(`${driverUrl}/status`)).ok, 30_000);
    // The session drives the main window; until the set-up step has opened it, the program refuses.
    let driver;
    await waitUntil('a WebDriver session on the main window', async () => {
      driver = await Driver.session(driverUrl, { 'webkitgtk:browserOptions': { targetAddress: `127.0.0.1:${inspectorPort}` } });
      return true;
    }, 60_000);
    stops.push(() => driver.close());
    return { driver, programLog: program.log, pid: program.child.pid, startedAt, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

function clearStoredAccounts() {
  try {
    execFileSync('secret-tool', ['clear', 'service', 'io.dorv.desktop'], { stdio: 'ignore' });
  } catch {
    // nothing stored, or no keyring: the program reports what it finds
  }
}

function portOpen(port) {
  return new Promise((r) => {
    const socket = new Socket();
    socket.once('connect', () => (socket.destroy(), r(true)));
    socket.once('error', () => r(false));
    socket.connect(port, '127.0.0.1');
  });
}

/** Stops a child (with `group`, the whole process group it leads), at last with SIGKILL after 10 s. */
function kill(child, group = false) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const signal = (name) => {
    try {
      if (group) process.kill(-child.pid, name);
      else child.kill(name);
    } catch {
      // already gone
    }
  };
  return new Promise((r) => {
    const timer = setTimeout(() => signal('SIGKILL'), 10_000);
    child.once('exit', () => (clearTimeout(timer), r()));
    signal('SIGTERM');
  });
}

/** Writes the ends of an app's program, fake and driver logs to stderr (to read a failed journey). */
export function printLogEnds(app, lines = 40) {
  for (const name of ['dorv.log', 'fake.log', 'webdriver.log']) {
    const file = join(app.home, name);
    if (!existsSync(file)) continue;
    const text = readFileSync(file, 'utf8');
    process.stderr.write(`--- last lines of ${name} (${app.home})\n${text.split('\n').slice(-lines).join('\n')}\n`);
  }
}

/**
 * Runs `journey(app)` on a started program and always stops it; when the journey fails, the ends of the
 * program's, the fake's and the driver's logs go to stderr first, so a failure on a busy machine can be read.
 */
export async function withDorv(options, journey) {
  const app = await startDorv(options);
  try {
    return await journey(app);
  } catch (e) {
    printLogEnds(app);
    throw e;
  } finally {
    await app.stop();
  }
}
