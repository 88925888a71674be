const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
// US English short month names, as `toLocaleDateString('en-US', { month: 'short' })` writes them. Spelled
// out here: that call builds a date formatter each time, which cost a scrolled list of older mail several
// milliseconds a frame (a date on every row it draws).
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/**
 * How long ago `timestamp` was, as the list shows it: "Just now", "5m ago", "2h 5m ago", "Yesterday", "3d ago",
 * else the month and day in US English ("Mar 4") in the local time zone. A time in the future (a clock that
 * ran ahead on the sending side) reads "Just now".
 */
export function relativeTime(timestamp: number, now: number): string {
  const age = now - timestamp;
  if (age < MINUTE) return 'Just now';
  if (age < HOUR) return `${Math.floor(age / MINUTE)}m ago`;
  if (age < DAY) {
    const hours = Math.floor(age / HOUR);
    const minutes = Math.floor((age % HOUR) / MINUTE);
    return minutes === 0 ? `${hours}h ago` : `${hours}h ${minutes}m ago`;
  }
  if (age < 2 * DAY) return 'Yesterday';
  if (age < 7 * DAY) return `${Math.floor(age / DAY)}d ago`;
  // The local calendar's month and day, in the zone the system has now.
  const date = new Date(timestamp);
  return `${MONTHS[date.getMonth()]} ${date.getDate()}`;
}
