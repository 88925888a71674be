import { create } from 'zustand';

export type SecurityEventType = 'oauth_failure' | 'hmac_failure' | 'reconstruction_anomaly' | (string & {});
export type SecurityEvent = { type: SecurityEventType; timestamp: number; details: string; uuid?: string };

/** The log keeps the newest events only, so a stream of failures cannot grow it without end. */
export const MAX_SECURITY_EVENTS = 500;

const LABELS: Record<string, string> = {
  hmac_failure: 'HMAC Failure',
  oauth_failure: 'OAuth Failure',
  reconstruction_anomaly: 'Reconstruction Anomaly',
  auth_error: 'Auth Error',
  share_rejected: 'Share Rejected',
};

export const securityEventLabel = (type: string): string => LABELS[type] ?? type;

type SecurityLog = {
  events: SecurityEvent[];
  logEvent(event: SecurityEvent): void;
  clearEvents(): void;
};

/** Kept in memory only: it starts empty at every page start. */
export const useSecurityLog = create<SecurityLog>()((set) => ({
  events: [],
  logEvent: (event) => set((s) => ({ events: [event, ...s.events].slice(0, MAX_SECURITY_EVENTS) })),
  clearEvents: () => set({ events: [] }),
}));
