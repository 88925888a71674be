import type { Label } from '../../../stores/labels-store';
import type { Action, Condition } from './rule';

const conditionText = (c: Condition): string => {
  switch (c.field) {
    case 'from':
    case 'to':
    case 'subject':
      return `${c.field}:(${c.value})`;
    case 'hasWords':
      return `"${c.value}"`;
    case 'doesNotHave':
      return `-{${c.value}}`;
    case 'hasAttachment':
      return 'has:attachment';
    default:
      return '';
  }
};

/** "Matches: from:(ann) subject:(report)", or "No criteria". */
export function criteriaLine(conditions: readonly Condition[]): string {
  if (conditions.length === 0) return 'No criteria';
  return `Matches: ${conditions.map(conditionText).filter((t) => t !== '').join(' ')}`;
}

const ACTION_NAMES: Record<string, string> = {
  archive: 'Skip Inbox (Archive it)',
  markRead: 'Mark as read',
  star: 'Star it',
  delete: 'Delete it',
  neverSpam: 'Never send it to Spam',
  markSpam: 'Mark as Spam',
};

/** "Do this: Star it, Apply label "Work"", or "No actions". */
export function actionsLine(actions: readonly Action[], labels: readonly Label[]): string {
  if (actions.length === 0) return 'No actions';
  const names = actions.map((a) =>
    a.type === 'label' ? `Apply label "${labels.find((l) => l.id === a.labelId)?.name ?? 'Unknown'}"` : (ACTION_NAMES[a.type] ?? a.type),
  );
  return `Do this: ${names.join(', ')}`;
}

/** What the filter dialog edits; the order of the fields is the order conditions and actions are saved in. */
export type Criteria = { from: string; to: string; subject: string; hasWords: string; doesNotHave: string; hasAttachment: boolean };
export type ActionChoice = { archive: boolean; markRead: boolean; star: boolean; label: string; delete: boolean; neverSpam: boolean; markSpam: boolean };

export const EMPTY_CRITERIA: Criteria = { from: '', to: '', subject: '', hasWords: '', doesNotHave: '', hasAttachment: false };
export const NO_ACTIONS: ActionChoice = { archive: false, markRead: false, star: false, label: '', delete: false, neverSpam: false, markSpam: false };

export function conditionsFrom(criteria: Criteria): Condition[] {
  const out: Condition[] = [];
  for (const field of ['from', 'to', 'subject', 'hasWords', 'doesNotHave'] as const) {
    const value = criteria[field].trim();
    if (value !== '') out.push({ field, value });
  }
  if (criteria.hasAttachment) out.push({ field: 'hasAttachment', value: 'true' });
  return out;
}

export function actionsFrom(choice: ActionChoice): Action[] {
  const out: Action[] = [];
  if (choice.archive) out.push({ type: 'archive' });
  if (choice.markRead) out.push({ type: 'markRead' });
  if (choice.star) out.push({ type: 'star' });
  if (choice.label !== '') out.push({ type: 'label', labelId: choice.label });
  if (choice.delete) out.push({ type: 'delete' });
  if (choice.neverSpam) out.push({ type: 'neverSpam' });
  if (choice.markSpam) out.push({ type: 'markSpam' });
  return out;
}

export function criteriaOf(conditions: readonly Condition[]): Criteria {
  const out = { ...EMPTY_CRITERIA };
  for (const c of conditions) {
    if (c.field === 'hasAttachment') out.hasAttachment = c.value === 'true';
    else if (c.field in out) (out as Record<string, unknown>)[c.field] = c.value;
  }
  return out;
}

export function choiceOf(actions: readonly Action[]): ActionChoice {
  const out = { ...NO_ACTIONS };
  for (const a of actions) {
    if (a.type === 'label') out.label = a.labelId ?? '';
    else if (a.type in out) (out as Record<string, unknown>)[a.type] = true;
  }
  return out;
}

export const hasCriteria = (c: Criteria): boolean => conditionsFrom(c).length > 0;
export const hasActions = (c: ActionChoice): boolean => actionsFrom(c).length > 0;

/** "3 matching conversations", "1 matching conversation". */
export const matchingText = (n: number): string => `${n} matching ${n === 1 ? 'conversation' : 'conversations'}`;
