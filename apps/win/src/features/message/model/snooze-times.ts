/** Snooze choices of the message view, in local time. */
export type SnoozeChoice = { label: string; until: number };

const at = (base: Date, dayOffset: number, hours: number): number => {
  const d = new Date(base.getFullYear(), base.getMonth(), base.getDate() + dayOffset, hours, 0, 0, 0);
  return d.getTime();
};

/** "Later today": the later of three hours from now and 18:00 today. */
export const laterToday = (now: number): number => Math.max(now + 3 * 3_600_000, at(new Date(now), 0, 18));

/** "Tomorrow": 08:00 tomorrow. */
export const tomorrowMorning = (now: number): number => at(new Date(now), 1, 8);

/** "Next week": the next Monday 08:00; from a Monday, the one 7 days ahead. */
export function nextWeek(now: number): number {
  const d = new Date(now);
  const toMonday = ((8 - d.getDay()) % 7) || 7;
  return at(d, toMonday, 8);
}

export const snoozeChoices = (now: number): SnoozeChoice[] => [
  { label: 'Later today', until: laterToday(now) },
  { label: 'Tomorrow', until: tomorrowMorning(now) },
  { label: 'Next week', until: nextWeek(now) },
];
