import { useState } from 'react';
import { Dialog } from '../../../components/dialog';
import { useAccountsStore } from '../../accounts';
import { useInboxStore } from '../../../stores/inbox-store';
import { useLabelsStore } from '../../../stores/labels-store';
import { ruleMatches, type FilterRule } from '../model/rule';
import {
  actionsFrom,
  choiceOf,
  conditionsFrom,
  criteriaOf,
  hasActions,
  hasCriteria,
  matchingText,
  NO_ACTIONS,
  type ActionChoice,
  type Criteria,
} from '../model/rule-text';
import { useRulesStore } from '../stores/rules-store';
import { applyRuleToExisting } from '../tasks/filter-hook';
import { T } from '../texts';

const input = 'w-full rounded-lg border border-line bg-transparent px-3 py-1.5 text-sm text-fg';
const pill = 'rounded-full border border-line bg-transparent px-3 py-1.5 text-sm text-fg hover:bg-black/5 disabled:opacity-50 dark:hover:bg-white/10';
const primary = 'rounded-full border-0 bg-accent px-4 py-1.5 text-sm font-medium text-white disabled:opacity-50';

export type DialogTarget = { mode: 'create'; criteria: Criteria } | { mode: 'edit'; rule: FilterRule };

function useMatchCount(criteria: Criteria): number {
  const messages = useInboxStore((s) => s.messages);
  const conditions = conditionsFrom(criteria);
  return messages.filter((m) => ruleMatches({ conditions }, m)).length;
}

/** The two-step filter dialog: what to match, then what to do; editing keeps the rule's on/off state. */
export function FilterDialog({ target, onClose }: { target: DialogTarget; onClose(): void }) {
  const editing = target.mode === 'edit';
  const [step, setStep] = useState<1 | 2>(1);
  const [criteria, setCriteria] = useState<Criteria>(editing ? criteriaOf(target.rule.conditions) : target.criteria);
  const [choice, setChoice] = useState<ActionChoice>(editing ? choiceOf(target.rule.actions) : NO_ACTIONS);
  const [alsoApply, setAlsoApply] = useState(false);
  const labels = useLabelsStore((s) => s.labels);
  const ownAddress = useAccountsStore((s) => s.connectedAccounts[0]?.email ?? 'you@example.com');
  const count = useMatchCount(criteria);
  const some = hasCriteria(criteria);

  const save = () => {
    const conditions = conditionsFrom(criteria);
    const actions = actionsFrom(choice);
    const store = useRulesStore.getState();
    const id = editing ? (store.updateRule(target.rule.id, { conditions, actions }), target.rule.id) : store.addRule(conditions, actions);
    const saved = useRulesStore.getState().getRule(id);
    if (alsoApply && saved) applyRuleToExisting(saved);
    onClose();
  };

  const text = (field: keyof Omit<Criteria, 'hasAttachment'>, label: string, hint: string) => (
    <label className="flex flex-col gap-1 text-sm">
      {label}
      <input className={input} value={criteria[field]} placeholder={hint} onChange={(e) => setCriteria({ ...criteria, [field]: e.target.value })} />
    </label>
  );
  const check = (key: Exclude<keyof ActionChoice, 'label'>, label: string) => (
    <label className="flex items-center gap-2 text-sm">
      <input type="checkbox" checked={choice[key]} onChange={(e) => setChoice({ ...choice, [key]: e.target.checked })} />
      {label}
    </label>
  );

  if (step === 1)
    return (
      <Dialog open onOpenChange={(open) => !open && onClose()} title={editing ? T.editCriteriaTitle : T.createTitle}>
        <form
          className="flex flex-col gap-3"
          onSubmit={(e) => {
            e.preventDefault();
            if (some) setStep(2);
          }}
        >
          {text('from', T.from, 'e.g. newsletter@example.com')}
          {text('to', T.to, `e.g. ${ownAddress}`)}
          {text('subject', T.subject, T.subjectHint)}
          {text('hasWords', T.hasWords, T.hasWordsHint)}
          {text('doesNotHave', T.doesNotHave, T.doesNotHaveHint)}
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={criteria.hasAttachment} onChange={(e) => setCriteria({ ...criteria, hasAttachment: e.target.checked })} />
            {T.hasAttachment}
          </label>
          {some && <p className="m-0 text-sm text-muted">{`${matchingText(count)} in inbox`}</p>}
          <div className="flex justify-end">
            <button type="submit" className={primary} disabled={!some}>
              {editing ? T.continue : T.createFilter}
            </button>
          </div>
        </form>
      </Dialog>
    );

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()} title={editing ? T.editActionsTitle : T.actionsTitle}>
      <div className="flex flex-col gap-2">
        <p className="m-0 text-sm font-medium">{T.whenMatches}</p>
        {check('archive', T.archive)}
        {check('markRead', T.markRead)}
        {check('star', T.star)}
        <label className="flex items-center gap-2 text-sm">
          {T.applyLabel}
          <select aria-label="Label" className={input} value={choice.label} onChange={(e) => setChoice({ ...choice, label: e.target.value })}>
            <option value="">{T.chooseLabel}</option>
            {labels.map((l) => (
              <option key={l.id} value={l.id}>
                {l.name}
              </option>
            ))}
          </select>
        </label>
        {check('delete', T.deleteIt)}
        {check('neverSpam', T.neverSpam)}
        {check('markSpam', T.markSpam)}
        <label className="mt-2 flex items-center gap-2 text-sm">
          <input type="checkbox" checked={alsoApply} onChange={(e) => setAlsoApply(e.target.checked)} />
          {`Also apply filter to ${matchingText(count)}`}
        </label>
        <div className="mt-3 flex flex-wrap items-center gap-2">
          <button type="button" className={pill} onClick={() => setStep(1)}>
            {T.back}
          </button>
          <span className="flex-1" />
          <button type="button" className={pill} onClick={onClose}>
            {T.cancel}
          </button>
          <button type="button" className={primary} disabled={!hasActions(choice)} onClick={save}>
            {editing ? T.updateFilter : T.createFilter}
          </button>
        </div>
      </div>
    </Dialog>
  );
}
