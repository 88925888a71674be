import { isDesktopShell } from '../../../lib/bridge';
import { native } from '../../../lib/native-commands';
import { err, ok, type Result } from '../../../lib/result';
import { useSettingsStore } from '../../../stores/settings-store';
import { analyzeWritingStyle } from './ai-tasks';

export const SENT_BODIES_LIMIT = 50;
export const MIN_SENT_BODIES = 5;
const SAMPLE_CHARS_PER_BODY = 500;
const MAX_SAMPLE_CHARS = 8_000;
export const TONE_PROFILE_STALE_MS = 10_080 * 60_000;

/** Sample text: each body's first 500 characters and a "---" line, until 8,000 characters are reached. */
export function styleSamples(bodies: string[]): string {
  let text = '';
  for (const body of bodies) {
    if (text.length >= MAX_SAMPLE_CHARS) break;
    text += `${body.slice(0, SAMPLE_CHARS_PER_BODY)}\n---\n`;
  }
  return text.slice(0, MAX_SAMPLE_CHARS);
}

/**
 * Learns the user's writing style from their sent mail on the local model and stores the description as the
 * tone profile. Only the description is kept.
 */
export async function analyzeMyWritingStyle(now: () => number = Date.now): Promise<Result<string>> {
  if (!isDesktopShell()) return err('UNAVAILABLE', 'Writing style analysis is only available on desktop');
  const { aiSettings } = useSettingsStore.getState();
  if (!aiSettings.enabled || !aiSettings.selectedModel) return err('AI_DISABLED', 'AI must be enabled with a model selected');
  try {
    const sent = await native.getSentEmailBodies(SENT_BODIES_LIMIT);
    const bodies = (Array.isArray(sent) ? sent : []).map((m) => (typeof m?.body === 'string' ? m.body : '')).filter((b) => b !== '');
    if (bodies.length < MIN_SENT_BODIES) {
      return err('NOT_ENOUGH_MAIL', `Need at least ${MIN_SENT_BODIES} sent emails for analysis (found ${bodies.length})`);
    }
    const profile = await analyzeWritingStyle(aiSettings.selectedModel, styleSamples(bodies));
    if (!profile.ok) return profile;
    useSettingsStore.getState().setAiToneProfile(profile.value, now());
    return ok(profile.value);
  } catch (e) {
    return err('ANALYSIS_FAILED', e instanceof Error && e.message ? e.message : typeof e === 'string' && e ? e : 'Analysis failed');
  }
}

export const isToneProfileStale = (analyzedAt: number | null, now: number) => analyzedAt !== null && now - analyzedAt > TONE_PROFILE_STALE_MS;
