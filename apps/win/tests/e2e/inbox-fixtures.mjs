// Synthetic mail for the inbox journeys: `sync:new-messages` items as the native poller emits them.
const PEOPLE = [
  ['Ann Lee', 'ann@example.com'],
  ['Bo Chen', 'bo@example.org'],
  ['Carla Diaz', 'carla@example.net'],
  ['Dev Patel', 'dev@example.com'],
  ['Noreply Shop', 'noreply@shop.example'],
];
const SUBJECTS = ['Quarterly budget review', 'Lunch on Friday?', 'Contract draft v3', 'Your order has shipped', 'Design review notes', 'Re: travel plans'];

/** `count` items, newest first, one minute apart from `now`; every third one read, every fifth secure. */
export function syncItems(count, now = Date.now(), start = 0) {
  return Array.from({ length: count }, (_, j) => {
    const i = start + j;
    const [name, email] = PEOPLE[(i * 3 + (i >> 2)) % PEOPLE.length];
    const secure = i % 5 === 4;
    return {
      id: `m${String(i).padStart(5, '0')}`,
      isSecure: secure,
      fromName: name,
      fromEmail: email,
      subject: `${SUBJECTS[i % SUBJECTS.length]} #${i}`,
      snippet: `Message number ${i}: a short preview of what the sender wrote, long enough to be cut off at the edge.`,
      date: now - i * 60_000 - 30_000,
      isRead: i % 3 === 2,
      isStarred: i % 7 === 0,
      provider: 'gmail',
      ...(secure ? { securityTier: i % 10 === 4 ? 'green' : 'blue' } : {}),
    };
  });
}
