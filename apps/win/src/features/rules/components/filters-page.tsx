import { useEffect, useState } from 'react';
import { useSearchParams } from 'react-router';
import { Dialog } from '../../../components/dialog';
import { useLabelsStore } from '../../../stores/labels-store';
import { EMPTY_CRITERIA } from '../model/rule-text';
import { actionsLine, criteriaLine } from '../model/rule-text';
import { useRulesStore } from '../stores/rules-store';
import { T } from '../texts';
import { FilterDialog, type DialogTarget } from './filter-dialog';

const link = 'border-0 bg-transparent p-0 text-sm text-accent underline-offset-2 hover:underline';
const pill = 'rounded-full border border-line bg-transparent px-3 py-1.5 text-sm text-fg hover:bg-black/5 dark:hover:bg-white/10';

/** `/app/filters`: the user's rules; `?from=` (from "Filter messages like these") opens a new filter for that sender once. */
export function FiltersPage() {
  const rules = useRulesStore((s) => s.rules);
  const labels = useLabelsStore((s) => s.labels);
  const [target, setTarget] = useState<DialogTarget | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [params, setParams] = useSearchParams();
  const prefill = params.get('from');

  useEffect(() => {
    if (prefill === null) return;
    setTarget({ mode: 'create', criteria: { ...EMPTY_CRITERIA, from: prefill } });
    setParams((p) => {
      p.delete('from');
      return p;
    }, { replace: true });
  }, [prefill, setParams]);

  return (
    <section className="mx-auto flex w-full max-w-3xl flex-col gap-4 overflow-y-auto p-6">
      <div>
        <h1 className="m-0 text-2xl font-semibold">{T.heading}</h1>
        <p className="m-0 text-sm text-muted">{T.intro}</p>
      </div>
      <div>
        <button type="button" className="rounded-full border-0 bg-accent px-4 py-1.5 text-sm font-medium text-white" onClick={() => setTarget({ mode: 'create', criteria: EMPTY_CRITERIA })}>
          {T.create}
        </button>
      </div>
      {rules.length === 0 ? (
        <p className="m-0 text-sm text-muted">{T.empty}</p>
      ) : (
        <ul aria-label="Filters" className="m-0 flex list-none flex-col gap-2 p-0">
          {rules.map((rule) => (
            <li key={rule.id} className={`flex items-start gap-3 rounded-xl border border-line p-3 ${rule.enabled ? '' : 'opacity-50'}`}>
              <div className="flex min-w-0 flex-1 flex-col gap-0.5 text-sm">
                <span className="break-words">{criteriaLine(rule.conditions)}</span>
                <span className="break-words text-muted">{actionsLine(rule.actions, labels)}</span>
              </div>
              <button type="button" className={link} onClick={() => setTarget({ mode: 'edit', rule })}>
                {T.edit}
              </button>
              <button type="button" className={link} onClick={() => setDeleting(rule.id)}>
                {T.delete}
              </button>
            </li>
          ))}
        </ul>
      )}
      {target && <FilterDialog key={target.mode === 'edit' ? target.rule.id : 'new'} target={target} onClose={() => setTarget(null)} />}
      <Dialog open={deleting !== null} onOpenChange={(open) => !open && setDeleting(null)} title={T.deleteTitle} size="sm">
        <p className="mt-0 text-sm">{T.deleteText}</p>
        <div className="flex justify-end gap-2">
          <button type="button" className={pill} onClick={() => setDeleting(null)}>
            {T.cancel}
          </button>
          <button
            type="button"
            className="rounded-full border-0 bg-red-600 px-4 py-1.5 text-sm font-medium text-white"
            onClick={() => {
              if (deleting) useRulesStore.getState().removeRule(deleting);
              setDeleting(null);
            }}
          >
            Delete
          </button>
        </div>
      </Dialog>
    </section>
  );
}
