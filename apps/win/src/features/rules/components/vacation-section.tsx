import { useSettingsStore } from '../../../stores/settings-store';
import { SettingsSection } from '../../../components/settings-section';
import { fieldClass } from './section';

/** Settings "Vacation Responder": every change stores the whole responder record; the auto-reply task runs it. */
export function VacationSection() {
  const responder = useSettingsStore((s) => s.vacationResponder);
  const set = useSettingsStore.getState().setVacationResponder;
  return (
    <SettingsSection title="Vacation Responder">
      <label className="flex items-center gap-2">
        <input type="checkbox" checked={responder.enabled} onChange={(e) => set({ enabled: e.target.checked })} />
        Enable vacation responder
      </label>
      {responder.enabled && (
        <>
          <input className={fieldClass} aria-label="Auto-reply subject" placeholder="Subject" value={responder.subject} onChange={(e) => set({ subject: e.target.value })} />
          <textarea className={fieldClass} aria-label="Auto-reply message" placeholder="Auto-reply message..." rows={3} value={responder.body} onChange={(e) => set({ body: e.target.value })} />
          <div className="flex flex-wrap gap-4">
            <label className="flex items-center gap-2 text-sm">
              Start date
              <input type="date" className={fieldClass} value={responder.startDate} onChange={(e) => set({ startDate: e.target.value })} />
            </label>
            <label className="flex items-center gap-2 text-sm">
              End date
              <input type="date" className={fieldClass} value={responder.endDate} onChange={(e) => set({ endDate: e.target.value })} />
            </label>
          </div>
          <p className="m-0 text-sm text-muted">Each sender gets one reply. Lists, automated senders, spam and your own addresses never get one.</p>
        </>
      )}
    </SettingsSection>
  );
}
