import { storeBeforeQuit } from '../../../lib/before-quit';
import { debounce } from '../../../lib/storage/persistence';
import { versionOf, type CopyKind, type SyncAnswer, type SyncApi } from '../api/sync-api';
import { openCopy, sealCopy } from '../model/sync-copy';
import { ensureSyncAuthorised, reauthoriseWithFreshToken, type AuthoriseDeps } from './authorise';

/** What one server copy (profile, contacts or labels) needs from the page. */
export type CopySpec = {
  kind: CopyKind;
  /** Quiet period after the last change before an upload. */
  uploadDelayMs: number;
  /** The value to seal; null when there is nothing to upload yet. */
  build(): unknown;
  /**
   * Applies an opened copy: 'ignored' when its content is not what this copy holds, 'merged' when data known
   * only here joined it (the result is newer than the server's copy), 'taken' otherwise.
   */
  apply(value: unknown): ApplyResult;
  /** Calls `changed` on every change that should reach the server. */
  watch(changed: () => void): () => void;
};

export type CopySyncDeps = AuthoriseDeps & {
  api: SyncApi;
  /** The text the copies' key is derived from; null without a primary address. */
  keyMaterial(): string | null;
  onVersion?(version: number): void;
  onDownloading?(downloading: boolean): void;
  onUnreadable(unreadable: boolean): void;
  /** Whether a local change of this copy has not reached the server yet; kept across restarts. */
  pendingChange?: PendingChangeMark;
};

export type ApplyResult = 'ignored' | 'taken' | 'merged';

/**
 * Set while a downloaded copy is written into the stores. What that changes came from the server, so no copy
 * counts it as a local change: uploading it back would only race another installation's upload (the profile
 * brings contacts, so the contacts copy hears of it too).
 */
let applyingServerCopy = false;

/** A mark kept across restarts: a local change not yet uploaded is newer than any copy on the server. */
export type PendingChangeMark = { get(kind: CopyKind): boolean; set(kind: CopyKind, pending: boolean): void };

/** The page's own mark, in local storage; without storage, nothing is remembered. */
export const storedPendingChange: PendingChangeMark = {
  get: (kind) => {
    try {
      return globalThis.localStorage?.getItem(`dorv-sync-pending-${kind}`) === '1';
    } catch {
      return false;
    }
  },
  set: (kind, pending) => {
    try {
      if (pending) globalThis.localStorage?.setItem(`dorv-sync-pending-${kind}`, '1');
      else globalThis.localStorage?.removeItem(`dorv-sync-pending-${kind}`);
    } catch {
      // No storage: the copy on the server wins at the next start, as before.
    }
  },
};

/**
 * Keeps one server copy in step: downloaded once per running period, uploaded a quiet period after each
 * change with the remembered version plus 1. A copy that does not open under this installation's key is
 * never overwritten: it was most likely sealed under a sync passphrase this installation does not know yet,
 * and replacing it would hand the server a copy it can read. Every failure ends the step silently.
 */
export class CopySync {
  private phase: 'idle' | 'downloading' | 'downloaded' = 'idle';
  private version = 0;
  private unreadable = false;
  private running = false;
  private period = 0;
  private readonly stopWatching: () => void;
  private readonly timer: ReturnType<typeof debounce>;
  private readonly stopUploadOnQuit: () => void;

  constructor(
    private readonly spec: CopySpec,
    private readonly deps: CopySyncDeps,
  ) {
    this.timer = debounce(() => this.uploadNow(), spec.uploadDelayMs);
    // A change waiting for its upload when the program quits goes up at once (the pending mark covers a
    // quit that does not wait for it).
    this.stopUploadOnQuit = storeBeforeQuit(() => this.timer.flush());
    this.stopWatching = spec.watch(() => {
      if (!this.running || applyingServerCopy) return;
      // Only a change to a copy in step with the server is newer than it; one made before the first
      // download, or while the server's copy does not open here, never outranks that copy.
      if (this.phase === 'downloaded' && !this.unreadable) this.pending.set(spec.kind, true);
      this.timer.trigger();
    });
  }

  private get pending(): PendingChangeMark {
    return this.deps.pendingChange ?? storedPendingChange;
  }

  /** The latest download started, settled when it has ended (tests wait for it). */
  lastDownload: Promise<void> = Promise.resolve();

  get currentVersion(): number {
    return this.version;
  }

  /** The running condition changed, or the accounts did: download when due. */
  setRunning(running: boolean): void {
    if (!running) {
      this.running = false;
      this.period += 1;
      this.phase = 'idle';
      this.timer.cancel();
      return;
    }
    this.running = true;
    if (this.phase === 'idle') this.lastDownload = this.download();
  }

  /** The key changed: an unreadable copy is tried again, a readable one is sealed anew under the new key. */
  keyChanged(): void {
    if (!this.running) return;
    if (this.unreadable) {
      this.unreadable = false;
      this.deps.onUnreadable(false);
      this.phase = 'idle';
      this.lastDownload = this.download();
    } else if (this.phase === 'downloaded') {
      this.timer.trigger();
    }
  }

  /**
   * The user chose to replace an unreadable server copy with this installation's data (a forgotten
   * passphrase, say): it is uploaded over whatever version the server holds.
   */
  async replaceServerCopy(): Promise<void> {
    if (!this.running || !this.unreadable) return;
    this.unreadable = false;
    this.deps.onUnreadable(false);
    this.phase = 'downloaded';
    await this.uploadNow({ replace: true });
  }

  stop(): void {
    this.running = false;
    this.timer.cancel();
    this.stopUploadOnQuit();
    this.stopWatching();
  }

  private async authorised(): Promise<boolean> {
    return ensureSyncAuthorised(this.deps);
  }

  /** One request, repeated once after a 401 with a new device token (desktop page). */
  private async withReauth(send: () => Promise<SyncAnswer>): Promise<SyncAnswer> {
    const answer = await send();
    if (answer && !answer.ok && answer.status === 401 && this.deps.desktop) {
      this.deps.token.clear();
      const again = this.spec.kind === 'profile' ? await ensureSyncAuthorised(this.deps) : await reauthoriseWithFreshToken(this.deps);
      if (again) return send();
    }
    return answer;
  }

  private remember(version: number): void {
    this.version = version;
    this.deps.onVersion?.(version);
  }

  async download(): Promise<void> {
    if (!this.running || this.phase !== 'idle') return;
    const period = this.period;
    this.phase = 'downloading';
    if (!(await this.authorised())) {
      // Not authorised: the next change of the accounts tries again.
      if (this.period === period) this.phase = 'idle';
      return;
    }
    this.deps.onDownloading?.(true);
    try {
      const answer = await this.withReauth(() => this.deps.api.download(this.spec.kind));
      if (!answer?.ok) return;
      const material = this.deps.keyMaterial();
      if (material === null) return;
      const data = answer.data as { encryptedBlob?: unknown } | null;
      const opened = await openCopy(data?.encryptedBlob, material);
      if (!opened.ok) {
        if (opened.error.code === 'DECRYPTION_ERROR') {
          this.unreadable = true;
          this.deps.onUnreadable(true);
        }
        return;
      }
      const version = versionOf(answer.data);
      // A change made here shortly before the last quit never reached the server: it is newer than the
      // server's copy, so it is uploaded instead of being overwritten by it.
      if (this.pending.get(this.spec.kind)) {
        if (version !== null) this.remember(version);
        this.timer.trigger();
        return;
      }
      applyingServerCopy = true;
      let applied: ApplyResult;
      try {
        applied = this.spec.apply(opened.value);
      } finally {
        applyingServerCopy = false;
      }
      if (applied === 'ignored') return;
      if (version !== null) this.remember(version);
      if (applied === 'merged') this.timer.trigger();
    } finally {
      this.deps.onDownloading?.(false);
      if (this.phase === 'downloading') this.phase = 'downloaded';
    }
  }

  /** Whether a downloaded copy opens under our key; one that does not is marked unreadable. */
  private async opensWithOurKey(answer: SyncAnswer, material: string): Promise<boolean> {
    const data = answer?.ok ? (answer.data as { encryptedBlob?: unknown } | null) : null;
    const opened = await openCopy(data?.encryptedBlob, material);
    if (opened.ok || opened.error.code !== 'DECRYPTION_ERROR') return true;
    this.unreadable = true;
    this.deps.onUnreadable(true);
    return false;
  }

  async uploadNow(options: { replace?: boolean } = {}): Promise<void> {
    if (!this.running || this.phase === 'idle' || this.unreadable) return;
    if (!(await this.authorised())) return;
    const material = this.deps.keyMaterial();
    const value = this.spec.build();
    if (material === null || value === null) return;
    const blob = await sealCopy(value, material);
    if (!blob.ok) return;
    const put = (version: number) => this.withReauth(() => this.deps.api.upload(this.spec.kind, blob.value, version));
    let answer = await put(this.version + 1);
    if (answer && !answer.ok && answer.status === 409) {
      const current = await this.withReauth(() => this.deps.api.download(this.spec.kind));
      const version = current?.ok ? versionOf(current.data) : null;
      if (version === null || (!options.replace && !(await this.opensWithOurKey(current, material)))) return;
      this.remember(version);
      answer = await put(version + 1);
    }
    if (answer?.ok) {
      const version = versionOf(answer.data);
      if (version !== null) this.remember(version);
      this.pending.set(this.spec.kind, false);
    }
  }
}
