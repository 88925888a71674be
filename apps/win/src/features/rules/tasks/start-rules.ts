import { persistAnswered } from '../auto-reply/answered-store';
import { startAutoReply } from '../auto-reply/responder';
import { startLabelSync } from '../labels/label-sync';
import { startFilterHook } from './filter-hook';
import { persistRules, persistTemplates } from './persist-lists';

/**
 * The rules feature's background work: the filter engine (started before the auto-reply, so a message a
 * rule sends to spam is spam before the auto-reply looks at it), the auto-reply, template and filter
 * persistence, and the label synchronisation with Gmail and Outlook. Returns the stop function.
 */
export function startRulesBackground(): () => void {
  const stops = [startFilterHook(), persistAnswered(), startAutoReply(), persistTemplates(), startLabelSync(), persistRules()];
  return () => stops.forEach((stop) => stop());
}
