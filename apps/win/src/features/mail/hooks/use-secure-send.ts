import { useMemo } from 'react';
import { defaultMailDeps } from '../deps';
import { heldShares } from '../held';
import { SecureSender } from '../send/secure-send';

/** The page's send operation: `send(to, subject, body, options)` and `getMode(address)`. */
export function useSecureSend() {
  return useMemo(() => {
    const sender = new SecureSender(defaultMailDeps(), heldShares);
    return { send: sender.send.bind(sender), getMode: sender.getMode.bind(sender) };
  }, []);
}
