import { useInboxStore } from '../../../stores/inbox-store';
import { ruleMatches, type FilterRule } from '../model/rule';
import { runActions } from '../model/rule-actions';
import { useRulesStore } from '../stores/rules-store';

/**
 * Runs the enabled rules over each item the hook has not seen yet, once per item and page session: whenever
 * the inbox store's items or the rules change. While no rule is enabled nothing is marked seen, so the first
 * enabled rule also sorts the mail already present. Returns the stop function.
 */
export function startFilterHook(): () => void {
  const seen = new Set<string>();
  let running = false;
  let again = false;

  const pass = () => {
    const enabled = useRulesStore.getState().rules.filter((r) => r.enabled);
    if (enabled.length === 0) return;
    const fresh = useInboxStore.getState().messages.filter((m) => !seen.has(m.id));
    for (const m of fresh) seen.add(m.id);
    for (const { id } of fresh) for (const rule of enabled) applyIfMatching(rule, id);
  };

  // Actions change the store, which calls back here: those calls only ask for one more pass.
  const run = () => {
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      do {
        again = false;
        pass();
      } while (again);
    } finally {
      running = false;
    }
  };

  const stops = [
    useInboxStore.subscribe((s, prev) => s.messages !== prev.messages && run()),
    useRulesStore.subscribe((s, prev) => s.rules !== prev.rules && run()),
  ];
  run();
  return () => stops.forEach((stop) => stop());
}

/** Reads the item again before each rule, so a later rule sees what an earlier one did (no second star toggle). */
function applyIfMatching(rule: FilterRule, id: string): void {
  const store = useInboxStore.getState();
  const item = store.messages.find((m) => m.id === id);
  if (item && ruleMatches(rule, item)) runActions(rule.actions, item, store);
}

/** Runs one rule's actions on every matching item of the inbox ("Also apply filter to … matching conversations"). */
export function applyRuleToExisting(rule: FilterRule): void {
  for (const { id } of useInboxStore.getState().messages) applyIfMatching(rule, id);
}
