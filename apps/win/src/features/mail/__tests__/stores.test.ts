import { beforeEach, describe, expect, it } from 'vitest';
import { restoredScheduled } from '../background';
import { DeferredShareManager } from '../send/held-shares';
import { parseLocalDateTime, useScheduledStore, type ScheduledMessage } from '../stores/scheduled-store';
import { useDeliveryStore } from '../stores/delivery-store';

const item = (id: string, scheduledAt: string, status: ScheduledMessage['status'] = 'pending'): ScheduledMessage => ({
  id, to: 'a@x.io', subject: 's', body: 'b', from: '', mode: 'regular', scheduledAt, createdAt: 0, status,
});

describe('scheduled-send store', () => {
  beforeEach(() => useScheduledStore.getState().clear());

  it('gives the pending items due by local time, newest first; unreadable times are never due', () => {
    const s = useScheduledStore.getState();
    s.addScheduled(item('a', '2026-12-18T09:30'));
    s.addScheduled(item('b', '2026-12-18T10:30'));
    s.addScheduled(item('c', 'tomorrow'));
    s.addScheduled(item('d', '2026-12-18T08:00', 'sent'));
    const now = new Date(2026, 11, 18, 10, 0).getTime();
    expect(useScheduledStore.getState().getDue(now).map((i) => i.id)).toEqual(['a']);
    s.updateStatus('a', 'failed', { failureReason: 'Send failed' });
    expect(useScheduledStore.getState().items.find((i) => i.id === 'a')).toMatchObject({ status: 'failed', failureReason: 'Send failed' });
    expect(parseLocalDateTime('2026-02-30T10:00')).not.toBeNaN();
  });

  it('after a restart, items that were sending are pending again and finished ones are gone', () => {
    expect(restoredScheduled([item('a', 'x', 'sending'), item('b', 'x', 'sent'), item('c', 'x', 'failed'), item('d', 'x'), null, 'junk']).map((i) => [i.id, i.status])).toEqual([
      ['a', 'pending'],
      ['d', 'pending'],
    ]);
    expect(restoredScheduled('junk')).toEqual([]);
  });
});

describe('delivery store and held shares', () => {
  it('records newest first and merges extra fields on status changes', () => {
    const d = useDeliveryStore.getState();
    d.clear();
    d.addRecord({ id: '1', to: 'a@x.io', subject: 's', mode: 'secure', status: 'pending' });
    d.addRecord({ id: '2', to: 'b@x.io', subject: 's', mode: 'regular', status: 'pending' });
    d.updateStatus('1', 'sent', { sentAt: 5, uuid: 'u' });
    expect(useDeliveryStore.getState().records).toEqual([
      { id: '2', to: 'b@x.io', subject: 's', mode: 'regular', status: 'pending' },
      { id: '1', to: 'a@x.io', subject: 's', mode: 'secure', status: 'sent', sentAt: 5, uuid: 'u' },
    ]);
    expect(useDeliveryStore.getState().getByRecipient('a@x.io')).toHaveLength(1);
  });

  it('held shares keep key and tag through their stored form; cancelling drops the data', () => {
    let changes = 0;
    const m = new DeferredShareManager(() => 7, () => changes++);
    const share = { uuid: 'u', index: 1, totalShares: 2, threshold: 2, data: Uint8Array.of(1, 2), hmacKey: Uint8Array.of(3), hmacSignature: Uint8Array.of(4) };
    expect(m.holdShares('u', 'r@x.io', 's@x.io', 'Subject', [share]).ok).toBe(true);
    expect(m.holdShares('u', 'r@x.io', 's@x.io', 'Subject', [share])).toMatchObject({ ok: false, error: { message: 'Shares for UUID u already held' } });
    const copy = new DeferredShareManager();
    copy.restore(JSON.parse(JSON.stringify(m.toStored())));
    expect(copy.get('u')![0]!.share).toEqual(share);
    expect(m.cancel('u').ok).toBe(true);
    expect(m.get('u')![0]).toMatchObject({ status: 'cancelled', share: { data: new Uint8Array(0), hmacKey: new Uint8Array(0) } });
    expect(m.cancel('zz')).toMatchObject({ ok: false, error: { code: 'INVALID_STATE', message: 'No pending shares for UUID zz' } });
    expect(changes).toBe(2);
  });
});
