import { useRef, useState } from 'react';
import { localDateTime, MAX_SCHEDULE_HOURS, presetDate, schedulePresets } from '../model/schedule';
import { usePressOutside } from './use-press-outside';

type Props = { error: string | null; onPreset(at: Date): void; onCustom(text: string): void; onEdit(): void; onClose(): void };

/** "Schedule send": three presets and a custom local time (checked again in code when chosen). */
export function ScheduleMenu({ error, onPreset, onCustom, onEdit, onClose }: Props) {
  const [customTime, setCustomTime] = useState('');
  const root = useRef<HTMLDivElement>(null);
  usePressOutside(root, onClose);
  return (
    <div ref={root} role="menu" aria-label="Schedule send" className="border-t border-line px-3 py-2 text-sm">
      {schedulePresets(new Date()).map((p) => (
        <button key={p.label} type="button" role="menuitem" className="block" onClick={() => onPreset(p.at)}>
          {p.label} <span className="text-muted">{presetDate(p.at)}</span>
        </button>
      ))}
      <label className="mt-2 block">
        Pick date &amp; time{' '}
        <input
          type="datetime-local"
          aria-label="Pick date & time"
          value={customTime}
          min={localDateTime(new Date())}
          max={localDateTime(new Date(Date.now() + MAX_SCHEDULE_HOURS * 3_600_000))}
          onChange={(e) => {
            setCustomTime(e.target.value);
            onEdit();
          }}
        />
      </label>
      <button type="button" onClick={() => onCustom(customTime)}>
        Schedule
      </button>
      {error && (
        <p role="alert" className="m-0 text-red-600">
          {error}
        </p>
      )}
    </div>
  );
}
