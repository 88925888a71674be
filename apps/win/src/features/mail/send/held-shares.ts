import { err, ok, type Result } from '../../../lib/result';
import type { Share } from '../../../lib/split-channel/threshold';

export type HeldStatus = 'pending' | 'delivered' | 'cancelled';

/**
 * A share held back until its recipient joins. Unlike a sent share it keeps its tag key and tag, so it
 * can be delivered later in a form the receiving side accepts; it is therefore only ever stored encrypted.
 */
export type HeldShare = {
  uuid: string;
  recipientEmail: string;
  senderEmail: string;
  subject: string;
  share: Share;
  createdAt: number;
  status: HeldStatus;
  deliveredAt?: number;
};

export type HeldStatusView = { uuid: string; recipientEmail: string; status: HeldStatus; createdAt: number; shareCount: number; deliveredAt?: number };

/** Where a held share is sent: `send` resolves to a result of the provider call. */
export type HeldChannel = { send(share: Share): Promise<Result<string>> };

/** The page's held shares by message UUID. Changes are reported to `onChange` so they can be persisted. */
export class DeferredShareManager {
  private readonly held = new Map<string, HeldShare[]>();

  constructor(
    private readonly now: () => number = Date.now,
    private readonly onChange: () => void = () => undefined,
  ) {}

  holdShares(uuid: string, recipientEmail: string, senderEmail: string, subject: string, shares: readonly Share[]): Result<void> {
    if (this.held.has(uuid)) return err('INVALID_STATE', `Shares for UUID ${uuid} already held`);
    const createdAt = this.now();
    this.held.set(
      uuid,
      shares.map((share) => ({ uuid, recipientEmail, senderEmail, subject, share, createdAt, status: 'pending' as const })),
    );
    this.onChange();
    return ok(undefined);
  }

  /** A contact with two or more channels can receive the held shares. */
  static isRecipientRegistered(contact: { channels: readonly unknown[] } | undefined): boolean {
    return (contact?.channels.length ?? 0) >= 2;
  }

  /** Sends every held share of the UUID, spreading them over the channels; gives the number delivered. */
  async deliverShares(uuid: string, channels: readonly HeldChannel[]): Promise<Result<number>> {
    const list = this.held.get(uuid);
    if (!list) return err('INVALID_STATE', `No pending shares for UUID ${uuid}`);
    if (list.length === 0) return err('INVALID_STATE', `Empty share list for UUID ${uuid}`);
    if (list[0]!.status === 'delivered') return err('ALREADY_DELIVERED', `Shares for UUID ${uuid} already delivered`);
    if (list[0]!.status === 'cancelled') return err('INVALID_STATE', `Shares for UUID ${uuid} were cancelled`);
    if (channels.length === 0) return err('DELIVERY_FAILED', 'Failed to deliver any shares');
    let delivered = 0;
    for (const held of list) {
      const sent = await channels[delivered % channels.length]!.send(held.share);
      if (sent.ok) delivered++;
    }
    if (delivered === 0) return err('DELIVERY_FAILED', 'Failed to deliver any shares');
    this.markDelivered(uuid);
    return ok(delivered);
  }

  getStatus(uuid: string): HeldStatusView | undefined {
    const list = this.held.get(uuid);
    const first = list?.[0];
    if (!list || !first) return undefined;
    const view: HeldStatusView = { uuid, recipientEmail: first.recipientEmail, status: first.status, createdAt: first.createdAt, shareCount: list.length };
    if (first.deliveredAt !== undefined) view.deliveredAt = first.deliveredAt;
    return view;
  }

  getAllStatuses(): HeldStatusView[] {
    return [...this.held.keys()].map((uuid) => this.getStatus(uuid)).filter((v): v is HeldStatusView => v !== undefined);
  }

  pendingUuids(): string[] {
    return [...this.held.entries()].filter(([, list]) => list[0]?.status === 'pending').map(([uuid]) => uuid);
  }

  get(uuid: string): readonly HeldShare[] | undefined {
    return this.held.get(uuid);
  }

  /** Cancels delivery and drops the share data: a cancelled message can never be completed. */
  cancel(uuid: string): Result<void> {
    const list = this.held.get(uuid);
    if (!list) return err('INVALID_STATE', `No pending shares for UUID ${uuid}`);
    this.held.set(
      uuid,
      list.map((h) => ({ ...h, status: 'cancelled' as const, share: { ...h.share, data: new Uint8Array(0), hmacKey: new Uint8Array(0), hmacSignature: new Uint8Array(0) } })),
    );
    this.onChange();
    return ok(undefined);
  }

  get pendingCount(): number {
    return this.pendingUuids().length;
  }

  markDelivered(uuid: string): void {
    this.updateStatus(uuid, 'delivered');
  }

  updateStatus(uuid: string, status: HeldStatus): void {
    const list = this.held.get(uuid);
    if (!list) return;
    const at = this.now();
    this.held.set(
      uuid,
      list.map((h) => (status === 'delivered' ? { ...h, status, deliveredAt: at } : { ...h, status })),
    );
    this.onChange();
  }

  /** Plain-data form for the encrypted page database. */
  toStored(): StoredHeldShare[] {
    return [...this.held.values()].flat().map((h) => ({
      ...h,
      share: { ...h.share, data: Array.from(h.share.data), hmacKey: Array.from(h.share.hmacKey), hmacSignature: Array.from(h.share.hmacSignature) },
    }));
  }

  restore(stored: unknown): void {
    if (!Array.isArray(stored)) return;
    for (const item of stored as StoredHeldShare[]) {
      const share = item?.share;
      if (!share || typeof item.uuid !== 'string' || !Array.isArray(share.data)) continue;
      const held: HeldShare = {
        ...item,
        share: { ...share, data: Uint8Array.from(share.data), hmacKey: Uint8Array.from(share.hmacKey ?? []), hmacSignature: Uint8Array.from(share.hmacSignature ?? []) },
      };
      this.held.set(item.uuid, [...(this.held.get(item.uuid) ?? []), held]);
    }
  }
}

export type StoredHeldShare = Omit<HeldShare, 'share'> & {
  share: Omit<Share, 'data' | 'hmacKey' | 'hmacSignature'> & { data: number[]; hmacKey: number[]; hmacSignature: number[] };
};
