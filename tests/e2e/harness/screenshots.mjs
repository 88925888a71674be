// Screenshots of the real window, kept when DORV_JOURNEY_SHOTS names a folder (to look at the view).
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export async function saveScreenshot(driver, name) {
  const dir = process.env.DORV_JOURNEY_SHOTS;
  if (!dir) return null;
  mkdirSync(dir, { recursive: true });
  const file = join(dir, `${name}.png`);
  writeFileSync(file, await driver.screenshot());
  return file;
}
