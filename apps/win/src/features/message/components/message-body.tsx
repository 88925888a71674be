import { useDark } from '../../../lib/use-dark';
import type { InboxMessage } from '../../../stores/inbox-store';
import { isHtmlBody } from '../model/looks-like-html';
import { messageBody } from '../model/message-parts';
import { MailFrame } from './mail-frame';
import { followLink } from './message-toolbar';

/**
 * A message's whole body as the message view shows it: HTML sanitised in the mail frame (remote images
 * hidden unless `showImages`), other text with its line breaks.
 */
export function MessageBody({ message, showImages = false }: { message: InboxMessage; showImages?: boolean }) {
  const dark = useDark();
  const { text, contentType } = messageBody(message);
  if (isHtmlBody(contentType, text)) return <MailFrame html={text} bodyKey={message.id} showImages={showImages} dark={dark} onLink={followLink} />;
  return <div className="whitespace-pre-wrap break-words text-[0.95rem] leading-relaxed">{text}</div>;
}
