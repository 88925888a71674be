import type { Provider } from '../oauth/providers';

/** A small drawn mark per provider (no image files, no outside hosts). */
export function ProviderMark({ provider }: { provider: Provider }) {
  if (provider === 'outlook') {
    return (
      <svg viewBox="0 0 20 20" className="size-5" aria-hidden="true">
        <rect x="0" y="0" width="9.5" height="9.5" fill="#f25022" />
        <rect x="10.5" y="0" width="9.5" height="9.5" fill="#7fba00" />
        <rect x="0" y="10.5" width="9.5" height="9.5" fill="#00a4ef" />
        <rect x="10.5" y="10.5" width="9.5" height="9.5" fill="#ffb900" />
      </svg>
    );
  }
  if (provider === 'yahoo') {
    return (
      <svg viewBox="0 0 20 20" className="size-5" aria-hidden="true">
        <rect width="20" height="20" rx="4" fill="#6001d2" />
        <path d="M5 5.5h2.4l2.6 4.3 2.6-4.3H15l-3.9 6V15H8.9v-3.5z" fill="#fff" />
      </svg>
    );
  }
  return (
    <svg viewBox="0 0 20 20" className="size-5" aria-hidden="true">
      <path d="M18.6 10.2c0-.6-.1-1.2-.2-1.8H10v3.4h4.8a4.1 4.1 0 0 1-1.8 2.7v2.2h2.9c1.7-1.6 2.7-3.9 2.7-6.5z" fill="#4285f4" />
      <path d="M10 19c2.4 0 4.5-.8 5.9-2.2L13 14.6c-.8.5-1.8.9-3 .9-2.3 0-4.3-1.6-5-3.7H2v2.3A9 9 0 0 0 10 19z" fill="#34a853" />
      <path d="M5 11.8a5.4 5.4 0 0 1 0-3.5V6H2a9 9 0 0 0 0 8.1z" fill="#fbbc05" />
      <path d="M10 4.6c1.3 0 2.5.5 3.4 1.3l2.6-2.6A9 9 0 0 0 2 6l3 2.3c.7-2.1 2.7-3.7 5-3.7z" fill="#ea4335" />
    </svg>
  );
}
