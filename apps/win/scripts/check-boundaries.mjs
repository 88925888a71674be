// Keeps the page's dependencies one way: app -> features -> shared (lib, components, stores, testing).
// A feature reaches another feature only through that feature's index.ts; shared code never reaches a
// feature or the app. Reads every static import, dynamic import() and export-from in src/.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const src = resolve(dirname(fileURLToPath(import.meta.url)), '../src');
const SHARED = ['lib', 'components', 'stores'];
const IMPORT = /(?:import|export)\s[^'"]*?from\s*['"]([^'"]+)['"]|import\s*\(\s*['"]([^'"]+)['"]\s*\)|import\s+['"]([^'"]+)['"]/g;

function* sourceFiles(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* sourceFiles(path);
    else if (/\.(ts|tsx)$/.test(entry.name)) yield path;
  }
}

/** [top folder, feature name or undefined, rest] of a path inside src/. */
function place(path) {
  const parts = relative(src, path).split(sep);
  return parts[0] === 'features' ? ['features', parts[1], parts.slice(2).join('/')] : [parts[0], undefined, parts.slice(1).join('/')];
}

const problems = [];
for (const file of sourceFiles(src)) {
  const [fromTop, fromFeature] = place(file);
  const text = readFileSync(file, 'utf8');
  for (const m of text.matchAll(IMPORT)) {
    const spec = m[1] ?? m[2] ?? m[3];
    if (!spec.startsWith('.')) continue;
    const target = resolve(dirname(file), spec);
    if (!target.startsWith(src + sep)) continue;
    const [toTop, toFeature, rest] = place(target);
    const where = `${relative(src, file)}: '${spec}'`;
    if (SHARED.includes(fromTop) && (toTop === 'features' || toTop === 'app')) {
      problems.push(`${where} — shared code must not import ${toTop}/`);
    } else if (fromTop === 'features' && toTop === 'app') {
      problems.push(`${where} — a feature must not import app/`);
    } else if (fromTop === 'features' && toTop === 'features' && toFeature !== fromFeature && !['', 'index', 'index.ts'].includes(rest)) {
      problems.push(`${where} — import features/${toFeature} through its index.ts`);
    }
  }
}

if (problems.length > 0) {
  console.error(`Page import boundaries crossed:\n  ${problems.join('\n  ')}`);
  process.exit(1);
}
