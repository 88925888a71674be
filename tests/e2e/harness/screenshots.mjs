// Screenshots of the real window: kept when DORV_JOURNEY_SHOTS names a folder (to look at the view), and a
// journey's numbered artifact series in the build folder.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(fileURLToPath(new URL('../../..', import.meta.url)));
const BUILD = process.env.DORV_BUILD_DIR ? resolve(process.env.DORV_BUILD_DIR) : join(ROOT, 'build');

export async function saveScreenshot(driver, name) {
  const dir = process.env.DORV_JOURNEY_SHOTS;
  if (!dir) return null;
  mkdirSync(dir, { recursive: true });
  const file = join(dir, `${name}.png`);
  writeFileSync(file, await driver.screenshot());
  return file;
}

/**
 * A journey's screenshots, always written (CI keeps them): `{build}/journey-artifacts/{journey}/NN-step.png`,
 * the folder emptied first so it holds one run. Answers shot(driver, step).
 */
export function journeyArtifacts(journey) {
  const dir = join(process.env.DORV_JOURNEY_ARTIFACTS ?? join(BUILD, 'journey-artifacts'), journey);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  let n = 0;
  return async (driver, step) => {
    const file = join(dir, `${String(++n).padStart(2, '0')}-${step}.png`);
    writeFileSync(file, await driver.screenshot());
    return file;
  };
}
