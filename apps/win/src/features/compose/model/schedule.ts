export const MAX_SCHEDULE_HOURS = 720;
const HOUR_MS = 3_600_000;

const pad = (n: number) => String(n).padStart(2, '0');

/** The local date-time text the scheduled-send store keeps: year-month-dayThours:minutes. */
export const localDateTime = (d: Date): string =>
  `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;

const atHour = (base: Date, daysAhead: number, hour: number): Date => {
  const d = new Date(base.getFullYear(), base.getMonth(), base.getDate() + daysAhead, hour, 0, 0, 0);
  return d;
};

export type SchedulePreset = { label: string; at: Date };

/** "Tomorrow morning" 08:00, "Tomorrow afternoon" 13:00, "Monday morning" 08:00 on the next Monday. */
export function schedulePresets(now: Date): SchedulePreset[] {
  const toMonday = (1 - now.getDay() + 7) % 7 || 7;
  return [
    { label: 'Tomorrow morning', at: atHour(now, 1, 8) },
    { label: 'Tomorrow afternoon', at: atHour(now, 1, 13) },
    { label: 'Monday morning', at: atHour(now, toMonday, 8) },
  ];
}

/** "Fri, Dec 18 at 8:00 AM" */
export const presetDate = (d: Date): string =>
  `${d.toLocaleDateString('en-US', { weekday: 'short', month: 'short', day: 'numeric' })} at ${d.toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' })}`;

export type ScheduleCheck = { ok: true; at: Date } | { ok: false; error: string };

/**
 * The custom time field's value, checked here and not only by the field's own limits (which a typed value can
 * pass): a real local date-time, not before now, at most 30 days ahead.
 */
export function checkCustomTime(text: string, now: Date): ScheduleCheck {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(text.trim());
  if (!m) return { ok: false, error: 'Choose a date and time.' };
  const [y, mo, d, h, mi] = m.slice(1).map(Number) as [number, number, number, number, number];
  const at = new Date(y, mo - 1, d, h, mi, 0, 0);
  if (at.getFullYear() !== y || at.getMonth() !== mo - 1 || at.getDate() !== d || at.getHours() !== h || at.getMinutes() !== mi)
    return { ok: false, error: 'Choose a date and time.' };
  // The field shows minutes only: the current minute still counts as now.
  if (at.getTime() < now.getTime() - 60_000) return { ok: false, error: 'Choose a time in the future.' };
  if (at.getTime() > now.getTime() + MAX_SCHEDULE_HOURS * HOUR_MS) return { ok: false, error: 'Choose a time within the next 30 days.' };
  return { ok: true, at };
}
