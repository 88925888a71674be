import { useEffect } from 'react';
import { useInboxStore } from '../../../stores/inbox-store';
import { useSettingsStore } from '../../../stores/settings-store';
import { TEXTS } from '../texts';
import { catchMeUp, IDLE_AFTER_MS, makeIdleSummary } from './digests';

const ACTIVITY_EVENTS = ['mousemove', 'mousedown', 'keydown', 'touchstart', 'scroll'] as const;

/** Starts the idle summary after five minutes without input; any input or a return to the page restarts the wait. */
export function IdleSummaryWatcher() {
  useEffect(() => {
    let timer = setTimeout(fire, IDLE_AFTER_MS);
    function fire() {
      void makeIdleSummary();
    }
    const restart = () => {
      clearTimeout(timer);
      timer = setTimeout(fire, IDLE_AFTER_MS);
    };
    const onVisible = () => document.visibilityState === 'visible' && restart();
    ACTIVITY_EVENTS.forEach((e) => document.addEventListener(e, restart, { passive: true }));
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      clearTimeout(timer);
      ACTIVITY_EVENTS.forEach((e) => document.removeEventListener(e, restart));
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, []);
  return null;
}

/** "While you were away": the idle summary until dismissed. */
export function IdleSummaryBanner() {
  const digest = useSettingsStore((s) => s.idleSummary);
  if (!digest || digest.dismissed) return null;
  return (
    <section aria-label={TEXTS.idleBanner} className="rounded-lg border border-line p-3">
      <h3 className="font-semibold">{TEXTS.idleTitle}</h3>
      <p className="whitespace-pre-wrap">{digest.text}</p>
      <button type="button" onClick={() => useSettingsStore.getState().dismissIdleSummary()}>
        {TEXTS.dismissSummary}
      </button>
    </section>
  );
}

/** The message list's "Catch me up" button; always shown, it acts only when AI is ready. */
export function CatchMeUpButton({ className }: { className?: string }) {
  const busy = useSettingsStore((s) => s.isCatchingUp);
  return (
    <button type="button" aria-label={TEXTS.catchMeUpButton} title={TEXTS.catchMeUpButton} className={className} onClick={() => void catchMeUp()}>
      {busy ? TEXTS.thinking : TEXTS.catchMeUpVisible}
    </button>
  );
}

/** "Here's what you missed", with the priority-only filter and "Dismiss summary". */
export function CatchMeUpBanner() {
  const digest = useSettingsStore((s) => s.catchMeUp);
  const priorityOnly = useInboxStore((s) => s.showPriorityOnly);
  if (!digest || digest.dismissed) return null;
  return (
    <section aria-label={TEXTS.catchMeUpBanner} className="rounded-lg border border-line p-3">
      <h3 className="font-semibold">{TEXTS.catchMeUpTitle}</h3>
      <p className="whitespace-pre-wrap">{digest.text}</p>
      <div className="flex gap-2">
        <button type="button" onClick={() => useInboxStore.getState().setShowPriorityOnly(!priorityOnly)}>
          {priorityOnly ? TEXTS.showAll : TEXTS.showPriorityOnly}
        </button>
        <button type="button" onClick={() => useSettingsStore.getState().dismissCatchMeUp()}>
          {TEXTS.dismissSummary}
        </button>
      </div>
    </section>
  );
}
