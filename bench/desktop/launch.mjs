// Starts the real program the way a returning user meets it: a primary Gmail account in the keyring, an
// encrypted store of synthetic mail (100,000 messages unless DORV_BENCH_MESSAGES says otherwise), an empty
// webview profile, the outside addresses on the fake providers. A WebDriver session on the main window
// tells when the inbox is listed and reads the page's first render mark.
//
// Needs a display, a session bus and an unlocked keyring; `underDesktop()` re-runs the calling script
// under xvfb-run, dbus-run-session and scripts/with-keyring when they are missing.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { Socket, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Driver } from '../../tests/e2e/harness/webdriver.mjs';

export const ROOT = resolve(fileURLToPath(new URL('../..', import.meta.url)));
export const BUILD = process.env.DORV_BUILD_DIR ? resolve(process.env.DORV_BUILD_DIR) : join(ROOT, 'build');
const DRIVER = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const PRIMARY = 'bench.user@gmail.test';
// A fixed salt, so the seeded file can be kept between runs: bench data only, never a user's.
const SALT = '5a'.repeat(32);
export const MESSAGES = Number(process.env.DORV_BENCH_MESSAGES ?? 100_000);

/** Re-runs this script under a virtual display, a private session bus and keyring when they are missing. */
export function underDesktop(script) {
  if (process.env.DISPLAY && process.env.DBUS_SESSION_BUS_ADDRESS && process.env.DORV_BENCH_DESKTOP) return false;
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1920x1080x24', 'dbus-run-session', '--', join(ROOT, 'scripts/with-keyring'), process.execPath, script, ...process.argv.slice(2)], {
    stdio: 'inherit',
    env: { ...process.env, DORV_BENCH_DESKTOP: '1' },
  });
  process.exit(r.status ?? 1);
}

const now = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.once('error', rej);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

function portOpen(port) {
  return new Promise((r) => {
    const socket = new Socket();
    socket.once('connect', () => (socket.destroy(), r(true)));
    socket.once('error', () => r(false));
    socket.connect(port, '127.0.0.1');
  });
}

async function waitUntil(what, probe, ms) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await probe().catch(() => false)) return;
    if (Date.now() > deadline) throw new Error(`timed out after ${ms} ms: ${what}`);
    await sleep(50);
  }
}

function storeSecret(user, secret) {
  execFileSync('secret-tool', ['store', '--label', `io.dorv.desktop ${user}`, 'service', 'io.dorv.desktop', 'username', user], { input: secret });
}

function kill(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((r) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
    child.once('exit', () => (clearTimeout(timer), r()));
    child.kill('SIGTERM');
  });
}

/** The process and every process below it (WebKit's web and network processes), by /proc. */
export function processTree(pid) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), Number(fields[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i += 1) for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  return tree;
}

/** PSS and RSS in kB of one process, from smaps_rollup, with its name. */
export function memoryOf(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = (key) => Number(text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
  const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  return { pid, name, pssKb: kb('Pss'), rssKb: kb('Rss') };
}

/** The mappings of one process that hold the most PSS (kB), grouped by file or kind: where memory goes. */
export function largestMappings(pid, count = 10) {
  const sums = new Map();
  let name = '';
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = line.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/);
    if (head) {
      name = head[1] || '[anonymous]';
      continue;
    }
    const pss = line.match(/^Pss:\s+(\d+) kB/);
    if (pss) sums.set(name, (sums.get(name) ?? 0) + Number(pss[1]));
  }
  return [...sums].sort((a, b) => b[1] - a[1]).slice(0, count).map(([mapping, pssKb]) => ({ mapping, pssKb }));
}

/**
 * Starts fake, seeded profile, program and driver; waits until the inbox lists its first rows.
 * Answers { pid, execAt, firstRenderAt, inboxAt, driver, stop() } (times are Unix ms with fractions).
 */
export async function startWithMailbox({ env = {} } = {}) {
  for (const [what, path] of [['program', join(BUILD, 'dorv')], ['fake', join(BUILD, 'dorv-fake-providers')], ['seeder', join(BUILD, 'bench/seed_store')], ['driver', DRIVER]])
    if (!existsSync(path)) throw new Error(`no ${what} at ${path} (build first: make native)`);
  const home = mkdtempSync(join(tmpdir(), 'dorv-bench-'));
  for (const d of ['data', 'config', 'cache']) mkdirSync(join(home, d), { recursive: true });
  mkdirSync(join(home, 'run'), { recursive: true, mode: 0o700 });
  const stops = [];
  const stop = async () => {
    for (const s of stops.reverse()) await s().catch(() => undefined);
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  };
  try {
    const dataDir = join(home, 'data', 'io.dorv.desktop');
    mkdirSync(dataDir, { recursive: true, mode: 0o700 });
    execFileSync(join(BUILD, 'bench/seed_store'), [join(dataDir, 'dorv.db'), PRIMARY, SALT, String(MESSAGES), join(BUILD, 'bench-cache')], { stdio: 'inherit' });
    // The keyring is this run's own (scripts/with-keyring): nothing to clear first.
    storeSecret(`dorv-db-salt-${PRIMARY}`, SALT);
    storeSecret('primary-email', PRIMARY);
    storeSecret('connected-accounts', JSON.stringify([{ provider: 'gmail', email: PRIMARY }]));
    storeSecret(`oauth-gmail-${PRIMARY}`, 'bench-refresh-token');

    const fake = spawn(join(BUILD, 'dorv-fake-providers'), [], { stdio: ['ignore', 'pipe', 'ignore'] });
    stops.push(() => kill(fake));
    const fakeUrl = await new Promise((res, rej) => {
      let out = '';
      fake.stdout.on('data', (c) => {
        out += c;
        const m = out.match(/listening on (http:\/\/\S+)/);
        if (m) res(m[1]);
      });
      fake.once('exit', () => rej(new Error('the fake server ended')));
    });

    // A desktop session has its accessibility bus running before any program starts; in this private
    // session it is started now, so that its start is not counted as the program's.
    spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus.GetAddress'], { stdio: 'ignore', timeout: 10_000 });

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
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
      ...env,
    };
    const execAt = now();
    const program = spawn(join(BUILD, 'dorv'), ['--automation'], { env: programEnv, stdio: ['ignore', 'ignore', 'pipe'] });
    let log = '';
    program.stderr.on('data', (c) => (log += c));
    stops.push(() => kill(program));
    const exited = new Promise((_, rej) => program.once('exit', (code) => rej(new Error(`the program ended (${code}): ${log.slice(-2000)}`))));
    exited.catch(() => undefined);
    await Promise.race([waitUntil("the program's inspector server", () => portOpen(inspectorPort), 60_000), exited]);

    const driverPort = await freePort();
    const driverProc = spawn(DRIVER, [`--port=${driverPort}`, '--host=127.0.0.1'], { env: programEnv, stdio: 'ignore' });
    stops.push(() => kill(driverProc));
    const driverUrl = `http://127.0.0.1:${driverPort}`;
    await waitUntil('WebKitWebDriver', async () => (await fetch(`${driverUrl}/status`)).ok, 30_000);
    let driver;
    await waitUntil('a WebDriver session on the main window', async () => {
      driver = await Driver.session(driverUrl, { 'webkitgtk:browserOptions': { targetAddress: `127.0.0.1:${inspectorPort}` } });
      return true;
    }, 60_000);
    stops.push(() => driver.close());
    // The inbox is listed once its rows are in the document; the page notes when (its own clock).
    const listed = await driver.waitFor('the inbox rows', async () =>
      driver.execute(`
        const rows = document.querySelectorAll('[data-message-id]').length;
        return rows > 0 ? { rows, at: performance.timeOrigin + performance.now() } : null;`, []),
    120_000);
    const firstRenderAt = await driver.execute(`
      const m = performance.getEntriesByName('dorv:first-render')[0];
      return m ? performance.timeOrigin + m.startTime : null;`, []);
    return { pid: program.pid, execAt, firstRenderAt, inboxAt: listed.at, rows: listed.rows, driver, log: () => log, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}
