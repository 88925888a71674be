import { createBodyFetcher } from '../hooks/use-body-fetch';
import { mailboxPort } from './provider-port';

/** The page session's one body fetcher: the inbox, the folders and the thread page share its record. */
export const fetchBody = createBodyFetcher(mailboxPort);
