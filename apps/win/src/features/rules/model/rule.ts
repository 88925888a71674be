import type { InboxMessage } from '../../../stores/inbox-store';

export const CONDITION_FIELDS = ['from', 'to', 'subject', 'hasWords', 'doesNotHave', 'hasAttachment'] as const;
export type ConditionField = (typeof CONDITION_FIELDS)[number];
export const ACTION_TYPES = ['label', 'archive', 'star', 'markRead', 'markSpam', 'delete', 'neverSpam'] as const;
export type ActionType = (typeof ACTION_TYPES)[number];

/** `field` is kept as a text: a stored rule may carry a field this version does not know (it never matches). */
export type Condition = { field: string; value: string };
export type Action = { type: string; labelId?: string };
export type FilterRule = { id: string; conditions: Condition[]; actions: Action[]; enabled: boolean };

const lower = (s: string) => s.toLowerCase();

/** The recipient list of a regular item's provider message; secure items have none. */
function recipients(item: InboxMessage): string[] | null {
  if (item.type !== 'regular') return null;
  const to = (item.raw as { to?: unknown }).to;
  return Array.isArray(to) ? to.filter((a): a is string => typeof a === 'string') : null;
}

function hasAttachments(item: InboxMessage): boolean {
  const raw = item.raw as { hasAttachment?: unknown; attachments?: unknown };
  return raw.hasAttachment === true || (Array.isArray(raw.attachments) && raw.attachments.length > 0);
}

/** One condition, compared without regard to letter case. */
export function conditionMatches(condition: Condition, item: InboxMessage): boolean {
  const value = lower(condition.value);
  switch (condition.field) {
    case 'from':
      return lower(item.from).includes(value);
    case 'to':
      return recipients(item)?.some((address) => lower(address).includes(value)) ?? false;
    case 'subject':
      return lower(item.subject).includes(value);
    case 'hasWords':
    case 'doesNotHave': {
      const found = lower(`${item.from} ${item.subject} ${item.snippet}`).includes(value);
      return condition.field === 'hasWords' ? found : !found;
    }
    case 'hasAttachment':
      return hasAttachments(item) === (condition.value === 'true');
    default:
      return false;
  }
}

/** A rule matches when it has at least one condition and every condition matches. */
export function ruleMatches(rule: Pick<FilterRule, 'conditions'>, item: InboxMessage): boolean {
  return rule.conditions.length > 0 && rule.conditions.every((c) => conditionMatches(c, item));
}

/** Parses a stored list strictly enough that a damaged record cannot break the page: bad entries are dropped. */
export function parseRules(value: unknown): FilterRule[] | null {
  if (!Array.isArray(value)) return null;
  const text = (v: unknown) => (typeof v === 'string' ? v : null);
  const out: FilterRule[] = [];
  for (const r of value.slice(0, 1_000)) {
    if (typeof r !== 'object' || r === null) continue;
    const { id, conditions, actions, enabled } = r as Record<string, unknown>;
    if (!text(id) || !Array.isArray(conditions) || !Array.isArray(actions)) continue;
    out.push({
      id: id as string,
      conditions: conditions
        .filter((c): c is Condition => typeof c === 'object' && c !== null && text(c.field) !== null && text(c.value) !== null)
        .map(({ field, value }) => ({ field, value })),
      actions: actions
        .filter((a): a is Action => typeof a === 'object' && a !== null && text(a.type) !== null)
        .map(({ type, labelId }) => (typeof labelId === 'string' ? { type, labelId } : { type })),
      enabled: enabled !== false,
    });
  }
  return out;
}
