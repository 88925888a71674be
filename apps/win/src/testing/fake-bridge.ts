import type { DorvBridge } from '../lib/bridge';

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

/**
 * A recording stand-in for the desktop shell's bridge object, for component tests.
 *
 * Answers are set per command (a value, or a function of the arguments; a thrown error or a rejected promise
 * reaches the page as the native error text). A command without an answer rejects with
 * "no fake answer for {cmd}", so a test never passes on a call it did not expect to succeed.
 * `emit` delivers an event to the page's listeners as the shell would.
 */
export class FakeBridge implements DorvBridge {
  readonly calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  private readonly answers = new Map<string, Answer>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  answer(cmd: string, value: Answer): this {
    this.answers.set(cmd, value);
    return this;
  }

  callsOf(cmd: string): Array<Record<string, unknown>> {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  reset(): void {
    this.calls.length = 0;
    this.answers.clear();
    this.listeners.clear();
  }

  invoke(cmd: string, args: object): Promise<unknown> {
    const record = { ...(args as Record<string, unknown>) };
    this.calls.push({ cmd, args: record });
    if (!this.answers.has(cmd)) return Promise.reject(`no fake answer for ${cmd}`);
    const answer = this.answers.get(cmd);
    try {
      return Promise.resolve(typeof answer === 'function' ? (answer as (a: Record<string, unknown>) => unknown)(record) : answer);
    } catch (e) {
      return Promise.reject(e instanceof Error ? e.message : e);
    }
  }

  listen(event: string, cb: (payload: unknown) => void): () => void {
    const set = this.listeners.get(event) ?? new Set();
    set.add(cb);
    this.listeners.set(event, set);
    return () => set.delete(cb);
  }

  /** Delivers `payload` to the page's listeners of `event`, as a native emit would. */
  emit(event: string, payload: unknown): void {
    for (const cb of [...(this.listeners.get(event) ?? [])]) cb(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }
}

/** The bridge every component test sees; reset after each test by the component setup. */
export const fakeBridge = new FakeBridge();
