import { useNavigate } from 'react-router';
import { Icon } from '../../../components/icons';
import { openExternal } from '../../../lib/bridge';
import { saveFile } from '../../../lib/save-file';
import { senderAddress } from '../../../lib/sender-name';
import { useInboxStore, type InboxMessage } from '../../../stores/inbox-store';
import { useLabelsStore } from '../../../stores/labels-store';
import { emlFileName, emlText } from '../model/eml';
import { linkAction } from '../model/link-policy';
import { snoozeChoices } from '../model/snooze-times';
import { T } from '../texts';
import { MenuItem, MenuNote, ToolMenu, toolButton } from './menus';

export type MessageActions = {
  onBack(): void;
  onNewer?(): void;
  onOlder?(): void;
  onArchive(id: string): void;
  onDelete(id: string): void;
};

const when = (t: number) => new Date(t).toLocaleString(undefined, { weekday: 'short', hour: '2-digit', minute: '2-digit' });

/** Follows an address through the link rules: http/https to the browser, mailto to compose, the rest nowhere. */
export function followLink(href: string | null): void {
  const action = linkAction(href);
  if (action.kind === 'external') void openExternal(action.url);
  else if (action.kind === 'compose') useInboxStore.getState().setComposeOpen(true, { from: action.to, subject: action.subject, body: '', isMailLink: true });
}

export function MessageToolbar({ message: m, actions }: { message: InboxMessage; actions: MessageActions }) {
  const navigate = useNavigate();
  const labels = useLabelsStore((s) => s.labels);
  const store = useInboxStore.getState;
  const now = Date.now();
  const snoozed = m.snoozedUntil !== undefined && m.snoozedUntil > now;

  return (
    <div role="toolbar" aria-label="Message actions" className="flex h-12 shrink-0 items-center gap-0.5 border-b border-line px-2">
      <button type="button" className={toolButton} onClick={actions.onBack} aria-label={T.backToInbox} title={T.backToInbox}>
        <Icon name="arrowLeft" /> <span className="hidden sm:inline">{T.backToInbox}</span>
      </button>
      <span className="mx-1 h-5 w-px bg-line" />
      <button type="button" className={toolButton} aria-label={T.newer} title={T.newer} disabled={!actions.onNewer} onClick={actions.onNewer}>
        <Icon name="chevronLeft" />
      </button>
      <button type="button" className={toolButton} aria-label={T.older} title={T.older} disabled={!actions.onOlder} onClick={actions.onOlder}>
        <Icon name="chevronRight" />
      </button>
      <span className="mx-1 h-5 w-px bg-line" />
      <button type="button" className={toolButton} aria-label={T.archive} title="Archive (E)" onClick={() => actions.onArchive(m.id)}>
        <Icon name="archive" />
      </button>
      <button type="button" className={toolButton} aria-label={T.delete} title="Delete (#)" onClick={() => actions.onDelete(m.id)}>
        <Icon name="trash" />
      </button>
      <button type="button" className={toolButton} aria-label={T.markUnread} title={T.markUnread} onClick={() => {
        store().markAsUnread(m.id);
        actions.onBack();
      }}>
        <Icon name="mail" />
      </button>
      <button
        type="button"
        className={toolButton}
        style={m.isStarred ? { color: '#fbbf24' } : undefined}
        aria-label={m.isStarred ? T.unstar : T.star}
        aria-pressed={m.isStarred}
        title="Star (S)"
        onClick={() => store().toggleStar(m.id)}
      >
        <Icon name="star" filled={m.isStarred} />
      </button>
      <ToolMenu label={T.snooze} icon={<Icon name="clock" />}>
        {snoozeChoices(now).map((c) => (
          <MenuItem key={c.label} hint={when(c.until)} onSelect={() => store().snoozeMessage(m.id, c.until)}>
            {c.label}
          </MenuItem>
        ))}
        {snoozed && <MenuItem onSelect={() => store().unsnoozeMessage(m.id)}>{T.unsnooze}</MenuItem>}
      </ToolMenu>
      <ToolMenu label={T.labels} icon={<Icon name="tag" />}>
        {labels.length === 0 && <MenuNote>{T.noLabels}</MenuNote>}
        {labels.map((l) => {
          const key = l.gmailId ?? l.id;
          const has = m.labelIds.includes(l.id) || (l.gmailId !== undefined && m.labelIds.includes(l.gmailId));
          return (
            <MenuItem key={l.id} onSelect={() => (has ? (store().removeLabel(m.id, key), store().removeLabel(m.id, l.id)) : store().applyLabel(m.id, key))}>
              <span className="flex items-center gap-2">
                <span aria-hidden className="h-2.5 w-2.5 rounded-full" style={{ background: l.color }} />
                {l.name}
                {has && <span className="ml-auto text-accent">✓</span>}
              </span>
            </MenuItem>
          );
        })}
      </ToolMenu>
      <div className="ml-auto">
        <ToolMenu label={T.moreActions} icon={<Icon name="more" />}>
          <MenuItem onSelect={() => window.print()}>{T.print}</MenuItem>
          <MenuItem onSelect={() => saveFile(emlFileName(m.subject), 'message/rfc822', emlText(m))}>{T.downloadEml}</MenuItem>
          <MenuItem onSelect={() => void navigate(`/app/filters?from=${encodeURIComponent(senderAddress(m.from) || m.from)}`)}>{T.filterLikeThese}</MenuItem>
          {m.unsubscribeUrl && <MenuItem onSelect={() => followLink(m.unsubscribeUrl ?? null)}>{T.unsubscribe}</MenuItem>}
        </ToolMenu>
      </div>
    </div>
  );
}
