// Starts the real program the way a returning user meets it: a primary Gmail account in the keyring, an
// encrypted store of synthetic mail (100,000 messages unless DORV_BENCH_MESSAGES says otherwise), an empty
// webview profile, the outside addresses on the fake providers. A WebDriver session on the main window
// tells when the inbox is listed and reads the page's first render mark.
//
// Needs a display, a session bus and an unlocked keyring; `underDesktop()` re-runs the calling script
// under xvfb-run, dbus-run-session and scripts/with-keyring when they are missing.
import { execFileSync, spawnSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, readSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDorv } from '../../tests/e2e/harness/dorv-window.mjs';

export const ROOT = resolve(fileURLToPath(new URL('../..', import.meta.url)));
export const BUILD = process.env.DORV_BUILD_DIR ? resolve(process.env.DORV_BUILD_DIR) : join(ROOT, 'build');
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

function storeSecret(user, secret) {
  execFileSync('secret-tool', ['store', '--label', `io.dorv.desktop ${user}`, 'service', 'io.dorv.desktop', 'username', user], { input: secret });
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

/** Every resident page of one process: its mapping and physical page (/proc/<pid>/pagemap; 0 where unreadable). */
function residentPages(pid) {
  const ranges = [];
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = line.match(/^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/);
    if (head) ranges.push({ from: parseInt(head[1], 16) / 4096, to: parseInt(head[2], 16) / 4096, rss: 0, name: head[3] || '[anonymous]' });
    const rss = line.match(/^Rss:\s+(\d+) kB/);
    if (rss) ranges[ranges.length - 1].rss = Number(rss[1]);
  }
  const pages = [];
  const fd = openSync(`/proc/${pid}/pagemap`, 'r');
  try {
    const chunk = Buffer.alloc(8 * 65536);
    for (const r of ranges) {
      if (r.rss === 0 || r.from >= 2 ** 35) continue; // untouched, or [vsyscall]
      for (let at = r.from; at < r.to; at += 65536) {
        const n = Math.min(65536, r.to - at);
        const got = readSync(fd, chunk, 0, n * 8, at * 8) / 8;
        for (let i = 0; i < got; i += 1) {
          const high = chunk.readUInt32LE(i * 8 + 4);
          if (high & 0x80000000) pages.push({ mapping: r.name, frame: (high & 0x7fffff) * 2 ** 32 + chunk.readUInt32LE(i * 8) });
        }
      }
    }
  } finally {
    closeSync(fd);
  }
  return pages;
}

/**
 * PSS in kB of each process when pages are shared only among the given processes: a page mapped by two of
 * them counts half to each, whatever else on the machine maps it too. Plain PSS divides a shared page
 * among every process that maps it, so each other WebKit program running on the machine (another Dorv,
 * a test run) lowers it: the same program measured 172 to 277 MB on one machine as they came and went.
 * Answers pid -> { kb, byMapping: [[mapping, kB], ...] largest first }, or null where the physical pages
 * cannot be read (that needs CAP_SYS_ADMIN).
 */
export function pssWithinProgram(pids) {
  const pagesOf = new Map(pids.map((pid) => [pid, residentPages(pid)]));
  if ([...pagesOf.values()].every((pages) => pages.every((p) => p.frame === 0))) return null;
  const mappers = new Map();
  for (const pages of pagesOf.values())
    for (const frame of new Set(pages.map((p) => p.frame))) mappers.set(frame, (mappers.get(frame) ?? 0) + 1);
  return new Map([...pagesOf].map(([pid, pages]) => {
    const byMapping = new Map();
    for (const p of pages) byMapping.set(p.mapping, (byMapping.get(p.mapping) ?? 0) + 4 / mappers.get(p.frame));
    const kb = [...byMapping.values()].reduce((a, b) => a + b, 0);
    return [pid, { kb, byMapping: [...byMapping].sort((a, b) => b[1] - a[1]) }];
  }));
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
 * Starts fake, seeded profile, program and driver (the journeys' harness, without their logging and forced
 * compositing, so the program runs as a user's does); waits until the inbox lists its first rows.
 * Answers { pid, execAt, firstRenderAt, inboxAt, rows, driver, log(), stop() } (times are Unix ms with fractions).
 */
export async function startWithMailbox({ env = {} } = {}) {
  const seeder = join(BUILD, 'bench/seed_store');
  if (!existsSync(seeder)) throw new Error(`no seeder at ${seeder} (build first: make native)`);
  const app = await startDorv({
    env: { DORV_LOG: undefined, WEBKIT_FORCE_COMPOSITING_MODE: undefined, ...env },
    prepare: (home) => {
      const dataDir = join(home, 'data', 'io.dorv.desktop');
      mkdirSync(dataDir, { recursive: true, mode: 0o700 });
      execFileSync(seeder, [join(dataDir, 'dorv.db'), PRIMARY, SALT, String(MESSAGES), join(BUILD, 'bench-cache')], { stdio: 'inherit' });
      storeSecret(`dorv-db-salt-${PRIMARY}`, SALT);
      storeSecret('primary-email', PRIMARY);
      storeSecret('connected-accounts', JSON.stringify([{ provider: 'gmail', email: PRIMARY }]));
      storeSecret(`oauth-gmail-${PRIMARY}`, 'bench-refresh-token');
      // A desktop session has its accessibility bus running before any program starts; in this private
      // session it is started now, so that its start is not counted as the program's.
      spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus.GetAddress'], { stdio: 'ignore', timeout: 10_000 });
    },
  });
  try {
    const { driver } = app;
    // The inbox is listed once its rows are in the document; the page notes when (its own clock).
    const listed = await driver.waitFor('the inbox rows', async () =>
      driver.execute(`
        const rows = document.querySelectorAll('[data-message-id]').length;
        return rows > 0 ? { rows, at: performance.timeOrigin + performance.now() } : null;`, []),
    120_000);
    const firstRenderAt = await driver.execute(`
      const m = performance.getEntriesByName('dorv:first-render')[0];
      return m ? performance.timeOrigin + m.startTime : null;`, []);
    return { pid: app.pid, execAt: app.startedAt, firstRenderAt, inboxAt: listed.at, rows: listed.rows, driver, log: app.programLog, stop: app.stop };
  } catch (e) {
    await app.stop();
    throw e;
  }
}
