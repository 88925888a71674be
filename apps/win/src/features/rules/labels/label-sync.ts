import { GmailClient, GraphClient, providerBases, type MailAccount } from '../../../lib/providers';
import { LABELS_RESTORE } from '../../../lib/storage/persistence';
import type { Result } from '../../../lib/result';
import { useInboxStore } from '../../../stores/inbox-store';
import { useLabelsStore, type Label } from '../../../stores/labels-store';
import { restoreRunsDone, useRestoreRuns } from '../../../stores/restore-runs';
import { useAccountsStore, type ConnectedAccount } from '../../accounts';
import { defaultMailDeps } from '../../mail';
import { categoryColour, gmailLabelColour } from './category-colours';

type GmailLabels = Pick<GmailClient, 'fetchLabels' | 'createLabel' | 'deleteLabel' | 'updateGmailLabel'>;
type GraphCategories = Pick<GraphClient, 'listCategories'>;

export type LabelSyncDeps = {
  gmail: GmailLabels;
  graph: GraphCategories;
  /** A fresh token for the account (the desktop setting asks the native side); a failure keeps the stored one. */
  ensureFresh(account: ConnectedAccount): Promise<Result<ConnectedAccount>>;
  /** Whether the stored labels have been put back: before that, neither importing nor pushing is safe. */
  labelsRestored(): boolean;
};

export function defaultLabelSyncDeps(): LabelSyncDeps {
  const bases = providerBases();
  return {
    gmail: new GmailClient(bases.gmail),
    graph: new GraphClient(bases.graph),
    ensureFresh: defaultMailDeps().ensureFresh,
    labelsRestored: () => restoreRunsDone([LABELS_RESTORE]),
  };
}

const obj = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {});
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

async function freshAccount(deps: LabelSyncDeps, account: ConnectedAccount): Promise<MailAccount> {
  const fresh = await deps.ensureFresh(account);
  return fresh.ok ? fresh.value : account;
}

/** Runs the synchronisation's own writes so that the push to Gmail does not send them back. */
type Quietly = (write: () => void) => void;
const direct: Quietly = (write) => write();

/**
 * Takes a provider's labels in: one linked to a local label renames it, one named like an unlinked local label
 * (any case) links it, any other becomes a new local label linked to it.
 */
function mergeRemoteLabels(link: 'gmailId' | 'outlookId', remote: ReadonlyArray<{ id: string; name: string; colour: string }>): void {
  const store = useLabelsStore.getState();
  for (const { id, name, colour } of remote) {
    const linked = useLabelsStore.getState().labels.find((l) => l[link] === id);
    if (linked) {
      if (linked.name !== name) store.updateLabel(linked.id, { name });
      continue;
    }
    const namesake = useLabelsStore.getState().labels.find((l) => !l[link] && same(l.name, name));
    if (namesake) store.updateLabel(namesake.id, { [link]: id });
    else if (link === 'gmailId') store.addLabel(name, colour, id);
    else store.addLabel(name, colour, undefined, id);
  }
}

/** Imports the user labels of the first Gmail account; local labels gone from Gmail are removed from mail and deleted. */
export async function importGmailLabels(deps: LabelSyncDeps, account: ConnectedAccount, quietly: Quietly = direct): Promise<boolean> {
  const listed = await deps.gmail.fetchLabels(await freshAccount(deps, account));
  if (!listed.ok) return false;
  const user = listed.value.map(obj).filter((l) => l.type === 'user' && text(l.id) !== '' && text(l.name) !== '');
  quietly(() => {
    const store = useLabelsStore.getState();
    mergeRemoteLabels(
      'gmailId',
      user.map((g) => ({ id: text(g.id), name: text(g.name), colour: gmailLabelColour(g.color) })),
    );
    const kept = new Set(user.map((g) => text(g.id)));
    for (const l of useLabelsStore.getState().labels) {
      if (!l.gmailId || kept.has(l.gmailId)) continue;
      useInboxStore.getState().removeLabelFromAllMessages(l.gmailId);
      store.removeLabel(l.id);
    }
  });
  return true;
}

/** Imports the Outlook categories; local labels that only Outlook knew and that are gone there are deleted. */
export async function importOutlookCategories(deps: LabelSyncDeps, account: ConnectedAccount, quietly: Quietly = direct): Promise<boolean> {
  const listed = await deps.graph.listCategories(await freshAccount(deps, account));
  if (!listed.ok) return false;
  const categories = listed.value.map(obj).filter((c) => text(c.id) !== '' && text(c.displayName) !== '');
  quietly(() => {
    const store = useLabelsStore.getState();
    mergeRemoteLabels(
      'outlookId',
      categories.map((c) => ({ id: text(c.id), name: text(c.displayName), colour: categoryColour(c.color) })),
    );
    const kept = new Set(categories.map((c) => text(c.id)));
    for (const l of useLabelsStore.getState().labels) {
      if (l.outlookId && !l.gmailId && !kept.has(l.outlookId)) store.removeLabel(l.id);
    }
  });
  return true;
}

/**
 * What one change of the local labels asks of Gmail: creations, deletions and renames. Deletions are sent
 * only when the change removed labels and replaced none: a list put in wholesale (a restore, a server copy)
 * must never delete labels at Gmail.
 */
export function gmailChanges(before: readonly Label[], after: readonly Label[]) {
  const was = new Map(before.map((l) => [l.id, l]));
  const now = new Set(after.map((l) => l.id));
  const onlyRemovals = after.every((l) => was.has(l.id));
  return {
    create: after.filter((l) => !l.gmailId && !was.has(l.id)),
    remove: onlyRemovals ? before.filter((l) => l.gmailId && !now.has(l.id)).map((l) => l.gmailId!) : [],
    rename: after.filter((l) => l.gmailId && was.has(l.id) && was.get(l.id)!.name !== l.name),
  };
}

async function pushToGmail(deps: LabelSyncDeps, account: ConnectedAccount, change: ReturnType<typeof gmailChanges>, quietly: Quietly): Promise<void> {
  const target = await freshAccount(deps, account);
  for (const label of change.create) {
    // No colour is sent: Gmail accepts only colours of its own palette and refuses the label otherwise.
    const made = await deps.gmail.createLabel(target, label.name);
    const gmailId = made.ok ? text(obj(made.value).id) : '';
    if (gmailId !== '' && useLabelsStore.getState().getLabel(label.id)) quietly(() => useLabelsStore.getState().updateLabel(label.id, { gmailId }));
  }
  for (const gmailId of change.remove) await deps.gmail.deleteLabel(target, gmailId);
  for (const label of change.rename) await deps.gmail.updateGmailLabel(target, label.gmailId!, label.name);
}

const firstOf = (provider: ConnectedAccount['provider']) => useAccountsStore.getState().connectedAccounts.find((a) => a.provider === provider);

/**
 * The label synchronisation of a page session: once the stored sessions are restored, imports Gmail labels
 * and Outlook categories once each (a failed fetch is tried again when the accounts change), and from then
 * on pushes each local label change to Gmail. Provider failures are ignored. Returns the stop function.
 */
export function startLabelSync(deps: LabelSyncDeps = defaultLabelSyncDeps()): () => void {
  const done = { gmail: false, outlook: false };
  const busy = { gmail: false, outlook: false };
  let previous: Label[] = [];
  let syncing = false;
  const quietly: Quietly = (write) => {
    syncing = true;
    try {
      write();
    } finally {
      syncing = false;
    }
  };

  const importOnce = (provider: 'gmail' | 'outlook') => {
    const account = firstOf(provider);
    if (!deps.labelsRestored() || !useAccountsStore.getState().sessionRestored || !account || done[provider] || busy[provider]) return;
    busy[provider] = true;
    void (provider === 'gmail' ? importGmailLabels(deps, account, quietly) : importOutlookCategories(deps, account, quietly)).then((worked) => {
      busy[provider] = false;
      done[provider] = worked;
    });
  };
  const check = () => {
    importOnce('gmail');
    importOnce('outlook');
  };

  const stops = [
    useAccountsStore.subscribe(check),
    useRestoreRuns.subscribe(check),
    useLabelsStore.subscribe((s) => {
      const before = previous;
      previous = s.labels;
      const account = firstOf('gmail');
      if (syncing || !account || !deps.labelsRestored() || !useAccountsStore.getState().sessionRestored) return;
      const change = gmailChanges(before, s.labels);
      if (change.create.length + change.remove.length + change.rename.length > 0) void pushToGmail(deps, account, change, quietly);
    }),
  ];
  check();
  return () => stops.forEach((stop) => stop());
}
