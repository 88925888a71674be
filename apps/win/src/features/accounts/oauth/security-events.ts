import { useSecurityLog } from '../../../stores/security-log';

/** Every sign-in failure is also a security event, so none fails silently. */
export function logOAuthFailure(details: string, now = Date.now()): void {
  useSecurityLog.getState().logEvent({ type: 'oauth_failure', timestamp: now, details });
}
