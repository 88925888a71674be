import { DeferredShareManager } from './send/held-shares';

let persist: () => void = () => undefined;

/** The page's one held-share manager; its changes are written by the held-delivery task once it runs. */
export const heldShares = new DeferredShareManager(Date.now, () => persist());

export const setHeldPersist = (write: () => void): void => {
  persist = write;
};
