import { createBodyFetcher, createPrefetcher } from '../hooks/use-body-fetch';
import { mailboxPort } from './provider-port';

/** The page session's one body fetcher: the inbox, the folders and the thread page share its record. */
export const fetchBody = createBodyFetcher(mailboxPort);

/** What a row's hover starts: the body fetch and the sanitising of the message's HTML. */
export const prefetchMessage = createPrefetcher(fetchBody);
