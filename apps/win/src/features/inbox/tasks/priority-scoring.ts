import { useAccountsStore } from '../../accounts';
import { useInboxStore } from '../../../stores/inbox-store';
import { useSettingsStore } from '../../../stores/settings-store';
import { priorityContext, priorityScore } from '../model/priority-score';
import type { Stop } from './types';

const isConnected = (status: unknown) =>
  typeof status === 'object' && status !== null && (status as { status?: unknown }).status === 'connected';

/**
 * Scores each message once while AI is on, the priority inbox is enabled and the local model server is
 * connected; the scores feed "priority only" and the amber row edge.
 */
export function startPriorityScoring(): Stop {
  const run = () => {
    const settings = useSettingsStore.getState();
    if (!settings.aiSettings.enabled || !settings.priorityInboxEnabled || !isConnected(settings.aiStatus)) return;
    const inbox = useInboxStore.getState();
    const unscored = inbox.messages.filter((m) => inbox.priorityScores[m.id] === undefined);
    if (unscored.length === 0) return;
    const accounts = useAccountsStore.getState();
    const context = priorityContext(inbox.messages, Date.now(), accounts.primaryEmail, settings.displayName);
    for (const m of unscored) inbox.setPriorityScore(m.id, priorityScore(m, context));
  };
  run();
  const stops = [useInboxStore.subscribe((s, p) => s.messages !== p.messages && run()), useSettingsStore.subscribe(run)];
  return () => stops.forEach((stop) => stop());
}
