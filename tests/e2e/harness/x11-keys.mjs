// Real key presses on the virtual display (XTest, through x11-keys.py), for what WebDriver's own keys do not
// reach: the window's key handling before the page, and native dialogs such as the save dialog.
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const SCRIPT = fileURLToPath(new URL('./x11-keys.py', import.meta.url));

/** Focuses the first top-level window whose name contains `title` (waiting up to `timeoutS`) and presses `keys` ("Return", "ctrl+a"). */
export async function pressKeys(title, keys, timeoutS = 30) {
  await promisify(execFile)('python3', [SCRIPT, title, keys, String(timeoutS)], { timeout: (timeoutS + 15) * 1000 });
}

/** Accepts the window's save dialog with its suggested name, in the folder it offers first. */
export function acceptSaveDialog(timeoutS = 60) {
  return pressKeys('Save File', 'Return', timeoutS);
}

/**
 * For `startDorv({ prepare })`: makes `folder` (under the private home) the user's downloads folder, where the
 * save dialog opens; answers its full path.
 */
export function useDownloadsFolder(home, folder = 'saved') {
  const path = join(home, folder);
  mkdirSync(path, { recursive: true });
  writeFileSync(join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${path}"\n`);
  return path;
}
