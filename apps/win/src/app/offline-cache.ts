/** Registers the offline cache where service workers run: https pages and this machine's own addresses. */
export function registerOfflineCache(): void {
  if (!('serviceWorker' in navigator)) return;
  const { protocol, hostname } = window.location;
  if (protocol !== 'https:' && hostname !== 'localhost' && hostname !== '127.0.0.1') return;
  navigator.serviceWorker.register('/sw.js', { scope: '/' }).catch(() => undefined);
}
