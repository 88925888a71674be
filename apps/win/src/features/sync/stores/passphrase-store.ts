import { create } from 'zustand';
import { blobDatabase, type BlobDatabase } from '../../../lib/storage/blob-databases';

type PassphraseStore = {
  /** The sync passphrase; empty means none is set and the primary address keys the server copies. */
  passphrase: string;
  /** Set once the stored passphrase has been read (or found absent); the server copies wait for it. */
  loaded: boolean;
  setPassphrase(passphrase: string): void;
};

export const usePassphraseStore = create<PassphraseStore>()((set) => ({
  passphrase: '',
  loaded: false,
  setPassphrase: (passphrase) => set({ passphrase }),
}));

export const MIN_PASSPHRASE_LENGTH = 8;

/**
 * Reads the stored passphrase once, then stores every change. It lives in its own encrypted browser
 * database under a device key, like every other record of the page; it never goes into a server copy.
 */
export function startPassphrasePersistence(db: BlobDatabase<{ passphrase: string }> = blobDatabase('syncPassphrase')): () => void {
  let stopped = false;
  let unsubscribe = () => undefined as void;
  void db.load().then((loaded) => {
    if (stopped) return;
    const stored = loaded.ok ? loaded.value?.passphrase : undefined;
    usePassphraseStore.setState({ passphrase: typeof stored === 'string' ? stored : usePassphraseStore.getState().passphrase, loaded: true });
    unsubscribe = usePassphraseStore.subscribe((s, prev) => {
      if (s.passphrase !== prev.passphrase) void db.save({ passphrase: s.passphrase });
    });
  });
  return () => {
    stopped = true;
    unsubscribe();
  };
}
