import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useAccountsStore } from '../../accounts';
import { ContactFormDialog, providerForAddress, useContactsStore, type Contact } from '../../contacts';
import { useScheduledStore, useSecureSend } from '../../mail';
import { templateFill, useTemplates } from '../../rules';
import { Icon } from '../../../components/icons';
import { randomHexId } from '../../../lib/random';
import { createDraftActions } from '../../../stores/drafts-store';
import { useInboxStore } from '../../../stores/inbox-store';
import { useSettingsStore } from '../../../stores/settings-store';
import { useToastStore } from '../../../stores/toast-store';
import { performWithUndo } from '../../../stores/undo';
import { useComposeStore } from '../model/compose-store';
import { addChip, chipFor, isAddress, routeSummary, routeTier, senderTier, type Chip, type RouteWorld } from '../model/recipients';
import { bodyFromText, htmlToText, plainLink, textToParagraphs } from '../model/rich-text';
import { checkCustomTime, localDateTime } from '../model/schedule';
import { sendPayload, type ComposePayload } from '../model/send-flow';
import { contactFor } from '../model/suggestions';
import { AiReplySuggestions, DraftWithLumo } from './ai-compose';
import { BottomBar, type Popup } from './bottom-bar';
import { CopyField } from './copy-field';
import { EmojiPicker } from './emoji-picker';
import { LinkDialog } from './link-dialog';
import { printMessage } from './print-message';
import { RecipientChips } from './recipient-chips';
import { RecipientSuggestions, useRecipientSuggestions } from './recipient-suggestions';
import type { EditorHandle } from './rich-editor';
import { ScheduleMenu } from './schedule-menu';

const RichEditor = lazy(() => import('./rich-editor'));

export const COMPOSE_TEXTS = {
  scheduled: (time: string) => `Message scheduled for ${time}`,
  scheduleFailed: 'Failed to schedule message.',
  scheduleCopies: 'Scheduled messages go to the To recipients only. Clear CC and BCC, or send now.',
  enterprise: 'This recipient is on a corporate Dorv server. Their organization may retain copies of this conversation per their compliance policies.',
  discarded: 'Draft discarded',
  sending: 'Sending message...',
  imagesOnly: 'Only images can be inserted here. Use "Attach files" for other files.',
};

const world = (): RouteWorld => ({
  lookup: (a) => useContactsStore.getState().lookupByEmail(a),
  accounts: useAccountsStore.getState().connectedAccounts,
});

const bareAddress = (sender: string): string => (/<([^>]*)>/.exec(sender)?.[1] ?? sender).trim();
const signatureBlock = (signature: string): string => (signature ? `\n\n--\n${signature}` : '');
const BADGE: Record<'standard' | 'blue' | 'green', { label: string; dot: string }> = {
  standard: { label: 'Standard', dot: '#9CA3AF' },
  blue: { label: 'Secured', dot: '#3B82F6' },
  green: { label: 'Protected', dot: '#10B981' },
};

type Opening = { to: string; cc: string; bcc: string; subject: string; body: string; html: boolean; draftId: string | null; notice: string | null; files: File[] };

/** What the window starts with: a draft to reopen, a reply or forward, or a new message with the signature. */
function opening(rich: boolean): Opening {
  const { draftId, notice } = useComposeStore.getState().consumeOpening();
  const drafts = createDraftActions();
  const draft = draftId ? drafts.loadDraft(draftId) : undefined;
  if (draft) {
    const body = rich && !draft.html ? textToParagraphs(draft.body) : !rich && draft.html ? htmlToText(draft.body) : draft.body;
    const files = useComposeStore.getState().attachments[draft.id] ?? [];
    return { to: draft.to, cc: draft.cc ?? '', bcc: draft.bcc ?? '', subject: draft.subject, body, html: rich, draftId: draft.id, notice, files };
  }
  const signature = signatureBlock(useSettingsStore.getState().signature);
  const context = useInboxStore.getState().replyContext;
  const text = context ? `${signature}${context.body}` : signature;
  return {
    to: context?.from ? bareAddress(context.from) : '',
    cc: (context?.cc ?? []).join(', '),
    bcc: '',
    subject: context?.subject ?? '',
    body: rich ? textToParagraphs(text) : text,
    html: rich,
    draftId: null,
    notice,
    files: [],
  };
}

function splitTyped(text: string): { chips: Chip[]; rest: string } {
  let chips: Chip[] = [];
  const rest: string[] = [];
  for (const part of text.split(',').map((p) => p.trim()).filter((p) => p !== '')) {
    if (isAddress(part)) chips = addChip(chips, chipFor(part, world()));
    else rest.push(part);
  }
  return { chips, rest: rest.join(' ') };
}

export function ComposePanel({ onClose }: { onClose(): void }) {
  const rich = useSettingsStore((s) => s.composeMode) === 'rich';
  const primaryEmail = useAccountsStore((s) => s.primaryEmail);
  const accounts = useAccountsStore((s) => s.connectedAccounts);
  const contacts = useContactsStore((s) => s.contacts);
  const replyContext = useInboxStore((s) => s.replyContext);
  const isReply = replyContext !== null && !replyContext.isForward && !replyContext.isMailLink;
  const { send } = useSecureSend();
  const drafts = useMemo(() => createDraftActions(), []);
  const [start] = useState(() => opening(rich));
  const first = useMemo(() => splitTyped(start.to), [start]);

  const [chips, setChips] = useState<Chip[]>(first.chips);
  const [typed, setTyped] = useState(first.rest);
  const [cc, setCc] = useState(start.cc);
  const [bcc, setBcc] = useState(start.bcc);
  const [showCopies, setShowCopies] = useState(start.cc !== '' || start.bcc !== '');
  const [subject, setSubject] = useState(start.subject);
  const [body, setBody] = useState(start.body);
  const [html, setHtml] = useState(start.html);
  const [files, setFiles] = useState<File[]>(start.files);
  const [error, setError] = useState<string | null>(start.notice);
  const [sending, setSending] = useState(false);
  const [toolbar, setToolbar] = useState(false);
  const [scheduleError, setScheduleError] = useState<string | null>(null);
  const [minimised, setMinimised] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [newContact, setNewContact] = useState<Contact | null>(null);
  const [dragging, setDragging] = useState(false);
  const [popup, setPopup] = useState<Popup>(null);
  const editor = useRef<EditorHandle | null>(null);
  // The window takes the keys as it opens, so typing never reaches the list's shortcuts behind it: the To
  // field of a message to nobody yet, else the start of the body (the rich editor once it has loaded).
  const focusBodyFirst = useRef(first.chips.length > 0 || first.rest !== '');
  const bodyField = useRef<HTMLTextAreaElement>(null);
  const onEditorReady = useCallback((handle: EditorHandle | null) => {
    editor.current = handle;
    if (handle && focusBodyFirst.current) {
      focusBodyFirst.current = false;
      handle.focusStart();
    }
  }, []);
  useEffect(() => {
    if (!focusBodyFirst.current) toField.current?.focus();
    else if (bodyField.current) {
      focusBodyFirst.current = false;
      bodyField.current.focus();
      bodyField.current.setSelectionRange(0, 0);
    }
  }, []);
  const ccField = useRef<HTMLInputElement>(null);
  const bccField = useRef<HTMLInputElement>(null);
  const aiEnabled = useSettingsStore((s) => s.aiSettings.enabled);
  const draftId = useRef<string | null>(start.draftId);
  const returnFocus = useRef<Element | null>(document.activeElement);
  const toField = useRef<HTMLInputElement>(null);

  // Tiers follow the contacts and accounts as they change: a chip always shows today's road.
  const liveChips = useMemo(() => chips.map((c) => ({ ...c, tier: routeTier(c.email, world()) })), [chips, contacts, accounts]); // eslint-disable-line react-hooks/exhaustive-deps
  const typedTier = isAddress(typed) ? routeTier(typed.trim(), world()) : null;
  const tiers = [...liveChips.map((c) => c.tier), ...(typedTier ? [typedTier] : [])];
  const badge = liveChips.length === 0 && !typed.includes('@') ? null : senderTier(tiers.length > 0 ? tiers : ['standard']);
  const recipients = [...chips.map((c) => c.email), ...(typed.trim() !== '' && !chips.some((c) => c.email.toLowerCase() === typed.trim().toLowerCase()) ? [typed.trim()] : [])];
  const plainBody = html ? htmlToText(body) : body;
  const [acknowledged, setAcknowledged] = useState(false);
  const enterprise = recipients.map((a) => useContactsStore.getState().lookupByEmail(a)).find((c) => c?.isEnterprise);
  const canSend = recipients.length > 0 && plainBody.trim() !== '' && (!enterprise || acknowledged);
  const title = replyContext?.isForward ? 'Forward' : isReply ? 'Reply' : 'New Message';
  const toText = recipients.join(', ');

  // A draft appears with the first change and follows every change after it.
  const touched = useRef(false);
  useEffect(() => {
    if (!touched.current) {
      touched.current = true;
      if (draftId.current === null) return;
    }
    if (toText === '' && subject === '' && body === '' && draftId.current === null) return;
    if (draftId.current === null) draftId.current = drafts.createDraft(toText, subject, replyContext?.threadId ?? null);
    drafts.autoSave(draftId.current, { to: toText, subject, body, cc, bcc, html });
  }, [toText, subject, body, cc, bcc, html]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => drafts.cancel(), [drafts]);

  const close = useCallback(() => {
    drafts.cancel();
    // What was typed in the last second still reaches the draft.
    if (draftId.current) drafts.updateDraft(draftId.current, { to: toText, subject, body, cc, bcc, html });
    if (draftId.current && files.length > 0) useComposeStore.getState().keepAttachments(draftId.current, files);
    onClose();
    if (returnFocus.current instanceof HTMLElement) returnFocus.current.focus();
  }, [drafts, toText, subject, body, cc, bcc, html, files, onClose]);

  const endWith = (deleteDraft: boolean) => {
    drafts.cancel();
    if (deleteDraft && draftId.current) {
      drafts.deleteDraft(draftId.current);
      useComposeStore.getState().forgetAttachments(draftId.current);
    }
    onClose();
  };

  const payload = (): ComposePayload => {
    const id = draftId.current ?? drafts.createDraft(toText, subject, replyContext?.threadId ?? null);
    draftId.current = id;
    return {
      draftId: id,
      to: recipients,
      cc: showCopies ? cc : '',
      bcc: showCopies ? bcc : '',
      subject,
      body,
      html,
      ...(html ? { textAlternative: plainBody } : {}),
      attachments: [...files],
      ...(isReply && replyContext.from ? { inReplyTo: replyContext.from } : {}),
      ...(replyContext?.threadId ? { threadId: replyContext.threadId } : {}),
      ...(primaryEmail ? { fromEmail: primaryEmail } : {}),
    };
  };

  /** The Send button: the window closes, the message waits for the undo delay, and only a success removes the draft. */
  const sendWithUndo = () => {
    if (!canSend || sending) return;
    const snapshot = payload();
    drafts.cancel();
    drafts.updateDraft(snapshot.draftId, { to: toText, subject, body, cc, bcc, html });
    useComposeStore.getState().keepAttachments(snapshot.draftId, snapshot.attachments);
    onClose();
    performWithUndo(
      COMPOSE_TEXTS.sending,
      async () => {
        const result = await sendPayload(snapshot, send, world());
        if (result.ok) {
          drafts.deleteDraft(snapshot.draftId);
          useComposeStore.getState().forgetAttachments(snapshot.draftId);
          return;
        }
        drafts.updateDraft(snapshot.draftId, { to: result.unsent.to.join(', '), cc: result.unsent.cc, bcc: result.unsent.bcc });
        useComposeStore.getState().openDraft(snapshot.draftId, result.error);
      },
      () => useComposeStore.getState().openDraft(snapshot.draftId),
    );
  };

  /** Ctrl+Enter: straight away, the window stays open with the error when it fails. */
  const sendNow = async () => {
    if (!canSend || sending) return;
    const snapshot = payload();
    setSending(true);
    setError(null);
    const result = await sendPayload(snapshot, send, world());
    setSending(false);
    if (result.ok) return endWith(true);
    setChips(result.unsent.to.map((a) => chipFor(a, world())));
    setTyped('');
    setCc(result.unsent.cc);
    setBcc(result.unsent.bcc);
    setError(result.error);
  };

  const schedule = async (at: Date) => {
    if (showCopies && (cc.trim() !== '' || bcc.trim() !== '')) return setScheduleError(COMPOSE_TEXTS.scheduleCopies);
    try {
      const attachments = await Promise.all(
        files.map(async (f) => ({ filename: f.name, mimeType: f.type || 'application/octet-stream', data: Array.from(new Uint8Array(await f.arrayBuffer())) })),
      );
      const id = randomHexId(12);
      useScheduledStore.getState().addScheduled({
        id,
        to: toText,
        subject,
        body: plainBody,
        from: primaryEmail ?? '',
        mode: recipients.length === 1 && routeTier(recipients[0]!, world()) !== 'standard' ? 'secure' : 'regular',
        scheduledAt: localDateTime(at),
        createdAt: Date.now(),
        status: 'pending',
        ...(isReply && replyContext.from ? { inReplyTo: replyContext.from } : {}),
        ...(replyContext?.threadId ? { threadId: replyContext.threadId } : {}),
        attachments,
      });
      useToastStore.getState().addToast('success', COMPOSE_TEXTS.scheduled(at.toLocaleString()), 6_000, {
        label: 'Undo',
        onAction: () => useScheduledStore.getState().removeScheduled(id),
      });
      endWith(true);
    } catch {
      setScheduleError(COMPOSE_TEXTS.scheduleFailed);
    }
  };

  const scheduleCustom = (customTime: string) => {
    const checked = checkCustomTime(customTime, new Date());
    if (!checked.ok) return setScheduleError(checked.error);
    void schedule(checked.at);
  };

  const discard = () => {
    endWith(true);
    useToastStore.getState().addToast('info', COMPOSE_TEXTS.discarded);
  };

  const addTyped = (): boolean => {
    const text = typed.trim();
    if (!isAddress(text)) return false;
    setChips((c) => addChip(c, chipFor(text, world())));
    setTyped('');
    return true;
  };

  const toList = useRecipientSuggestions(typed, (entry) => {
    const contact = contactFor(entry, useContactsStore.getState().contacts, world().lookup);
    setChips((c) => addChip(c, chipFor(contact?.channels[0]?.email ?? entry.email, world())));
    setTyped('');
  });

  const onToKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (toList.onKey(e)) return;
    if ((e.key === 'Enter' || e.key === 'Tab' || e.key === ',') && typed.trim() !== '') {
      if (addTyped()) e.preventDefault();
      else if (e.key === ',') e.preventDefault();
    } else if (e.key === 'Backspace' && typed === '' && chips.length > 0) {
      setChips((c) => c.slice(0, -1));
    }
  };

  const onWindowKey = (e: KeyboardEvent<HTMLElement>) => {
    if (minimised) return;
    const mod = e.ctrlKey || e.metaKey;
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    } else if (mod && e.key === 'Enter') {
      e.preventDefault();
      void sendNow();
    } else if (mod && e.shiftKey && e.key.toLowerCase() === 'd') {
      e.preventDefault();
      discard();
    } else if (mod && e.shiftKey && (e.key.toLowerCase() === 'c' || e.key.toLowerCase() === 'b')) {
      const field = e.key.toLowerCase() === 'c' ? ccField : bccField;
      if (!field.current) return;
      e.preventDefault();
      field.current.focus();
    } else if (mod && !e.shiftKey && e.key.toLowerCase() === 'a') {
      const target = e.target as HTMLElement;
      if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable) return;
      e.preventDefault();
      toField.current?.focus();
      toField.current?.select();
    }
  };

  const switchMode = () => {
    const next = html ? 'plain' : 'rich';
    setBody(html ? htmlToText(body) : textToParagraphs(body));
    setHtml(!html);
    useSettingsStore.getState().setComposeMode(next);
  };

  const signature = useSettingsStore((s) => s.signature);
  const toggleSignature = () => {
    const block = signatureBlock(signature);
    if (html) {
      const blockHtml = textToParagraphs(block);
      setBody(body.includes(blockHtml) ? body.replace(blockHtml, '') : body + blockHtml);
    } else setBody(body.includes(block) ? body.replace(block, '') : body + block);
  };

  /** Text at the cursor in rich mode, at the end of the body in plain mode. */
  const insertText = (text: string) => {
    if (html && editor.current) editor.current.insertText(text);
    else setBody((b) => b + text);
  };
  const insertLink = (url: string, text: string) => {
    setPopup(null);
    if (html && editor.current) editor.current.insertLink(url, text);
    else setBody((b) => b + plainLink(url, text));
  };
  const templates = useTemplates();
  /** A template sets subject and body; its body is the user's plain text, escaped in rich mode. */
  const applyTemplate = (id: string) => {
    const fill = templateFill(id);
    if (!fill) return;
    setSubject(fill.subject);
    setBody(bodyFromText(fill.body, html));
  };
  /** AI text replaces the body as text: escaped paragraphs in rich mode, never parsed as HTML. */
  const aiText = (text: string) => setBody(bodyFromText(text, html));
  const addImages = (picked: File[]) => {
    const images = picked.filter((f) => f.type.startsWith('image/'));
    if (images.length < picked.length) setError(COMPOSE_TEXTS.imagesOnly);
    if (images.length > 0) setFiles((f) => [...f, ...images]);
  };
  const print = () =>
    printMessage({ subject, from: primaryEmail ?? '', to: toText, cc: showCopies ? cc : '', body, html });
  const repliedBody = isReply ? replyContext.body : '';

  if (minimised)
    return (
      <aside className="compose-panel fixed bottom-0 right-4 w-[280px] rounded-t border border-line bg-surface shadow" aria-label={title}>
        <header className="flex items-center gap-2 px-3 py-2">
          <h2 className="m-0 flex-1 truncate text-sm">{subject || title}</h2>
          <button type="button" aria-label="Expand compose" onClick={() => setMinimised(false)}>
            ^
          </button>
          <button type="button" aria-label="Close" onClick={close}>
            ×
          </button>
        </header>
      </aside>
    );

  const strip = badge === 'green' ? '#10B981' : badge === 'blue' ? '#3B82F6' : '#9CA3AF';
  const signatureState = !signature ? 'none' : body.includes(html ? textToParagraphs(signatureBlock(signature)) : signatureBlock(signature)) ? 'present' : 'absent';
  return (
    <>
      <aside
        className={`compose-panel fixed flex flex-col border border-line bg-surface shadow-lg ${expanded ? 'z-40 rounded' : 'bottom-0 right-4 w-[540px] max-w-full rounded-t'}`}
        // Full screen fills the window; inline, since the panel's own style sheet fixes its docked size.
        style={expanded ? { inset: '1rem', width: 'auto', maxWidth: 'none' } : undefined}
        aria-label={title}
        onKeyDown={onWindowKey}
      >
        <header className="flex items-center gap-2 px-3 py-2">
          <h2 className="m-0 flex-1 text-sm font-semibold">{title}</h2>
          {badge && (
            <span className="inline-flex items-center gap-1 text-xs" aria-label={badge === 'standard' ? 'Standard email mode' : 'Secure Dorv mode'}>
              <span aria-hidden="true" className="size-2 rounded-full" style={{ background: BADGE[badge].dot }} />
              {BADGE[badge].label}
            </span>
          )}
          <button type="button" aria-label="Minimize" onClick={() => setMinimised(true)}>
            –
          </button>
          <button type="button" aria-label={expanded ? 'Collapse to window' : 'Expand to full screen'} title={expanded ? 'Collapse to window' : 'Expand to full screen'} onClick={() => setExpanded((x) => !x)}>
            <Icon name={expanded ? 'minimize' : 'maximize'} size={14} />
          </button>
          <button type="button" aria-label="Close" onClick={close}>
            ×
          </button>
        </header>
        <div aria-hidden="true" style={{ height: 2, background: strip }} />
        {primaryEmail && <p className="m-0 px-3 pt-1 text-xs text-muted">From {primaryEmail}</p>}
        <div className="relative flex flex-wrap items-center gap-1 px-3 py-1">
          <RecipientChips chips={liveChips} onRemove={(email) => setChips((c) => c.filter((x) => x.email !== email))} />
          <input
            ref={toField}
            aria-label="To"
            placeholder="To"
            className="min-w-32 flex-1 border-0 bg-transparent outline-none"
            {...toList.comboboxProps}
            value={typed}
            onChange={(e) => setTyped(e.target.value.replace(/[<>]/g, '').replace(/,$/, ''))}
            onKeyDown={onToKey}
            onFocus={toList.fieldProps.onFocus}
            onBlur={() => {
              toList.fieldProps.onBlur();
              void addTyped();
            }}
          />
          {typedTier === 'standard' && !useContactsStore.getState().lookupByEmail(typed) && (
            <button
              type="button"
              className="text-xs"
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                const email = typed.trim();
                setNewContact({ name: email.split('@')[0] ?? email, channels: [{ provider: providerForAddress(email), email }], securityTier: null, isEnterprise: false });
              }}
            >
              Save as contact
            </button>
          )}
          {!showCopies && (
            <button type="button" className="text-xs" onClick={() => setShowCopies(true)}>
              CC/BCC
            </button>
          )}
          {toList.open && <RecipientSuggestions id={toList.id} entries={toList.entries} highlight={toList.highlight} onPick={toList.pick} />}
        </div>
        {tiers.length > 0 && (
          <p className="m-0 px-3 text-xs text-muted" role="status">
            {routeSummary(tiers)}
          </p>
        )}
        {enterprise && (
          <div role="alert" className="mx-3 my-1 rounded border border-amber-400 p-2 text-sm">
            <p className="m-0">{enterprise.enterpriseNotice || COMPOSE_TEXTS.enterprise}</p>
            <label className="flex items-center gap-2">
              <input type="checkbox" checked={acknowledged} onChange={(e) => setAcknowledged(e.target.checked)} />I understand and wish to proceed
            </label>
          </div>
        )}
        {showCopies && (
          <div className="flex flex-col gap-1 px-3 py-1">
            <CopyField ref={ccField} label="CC (comma-separated)" value={cc} onChange={setCc} />
            <CopyField ref={bccField} label="BCC (comma-separated)" value={bcc} onChange={setBcc} />
            <p className="m-0 text-xs text-muted">Copies to contacts with a secured road get their own secured send; the others go together as regular email.</p>
          </div>
        )}
        <input aria-label="Subject" placeholder="Subject" className="mx-3 border-0 border-b border-line bg-transparent py-1 outline-none" value={subject} onChange={(e) => setSubject(e.target.value)} />
        <div aria-hidden="true" style={{ height: 1, background: strip }} />
        {aiEnabled && repliedBody !== '' && <AiReplySuggestions repliedBody={repliedBody} onText={aiText} />}
        <div
          className={`relative ${expanded ? 'flex-1' : 'max-h-[400px]'} overflow-auto`}
          onDragOver={(e) => {
            e.preventDefault();
            setDragging(true);
          }}
          onDragLeave={(e) => {
            // Leaving for a child element is no leaving: only the pointer outside the area's rectangle ends it.
            const r = e.currentTarget.getBoundingClientRect();
            if (e.clientX <= r.left || e.clientX >= r.right || e.clientY <= r.top || e.clientY >= r.bottom) setDragging(false);
          }}
          onDrop={(e) => {
            e.preventDefault();
            setDragging(false);
            const dropped = Array.from(e.dataTransfer.files);
            if (dropped.length > 0) setFiles((f) => [...f, ...dropped]);
          }}
        >
          {dragging && (
            <p className="pointer-events-none absolute inset-0 z-10 m-0 flex items-center justify-center border-2 border-dashed border-emerald-500 bg-surface/90 text-sm">Drop files here</p>
          )}
          {html ? (
            <Suspense fallback={<p className="px-3">Loading editor…</p>}>
              <RichEditor value={body} onChange={setBody} showToolbar={toolbar} onReady={onEditorReady} />
            </Suspense>
          ) : (
            <textarea
              ref={bodyField}
              aria-label="Message body"
              placeholder="Write your message..."
              className={`${expanded ? 'h-full min-h-48' : 'h-48'} w-full resize-none border-0 bg-transparent px-3 py-2 outline-none`}
              value={body}
              onChange={(e) => setBody(e.target.value)}
            />
          )}
        </div>
        {files.length > 0 && (
          <ul className="m-0 flex list-none flex-wrap gap-1 px-3 py-1" aria-label="Attachments">
            {files.map((f, i) => (
              <li key={`${f.name}-${i}`} className="rounded border border-line px-2 text-xs">
                {f.name}{' '}
                <button type="button" aria-label={`Remove ${f.name}`} onClick={() => setFiles((all) => all.filter((_, j) => j !== i))}>
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
        {error && (
          <p role="alert" className="m-0 px-3 text-sm text-red-600">
            {error}
          </p>
        )}
        <div className="relative">
          {popup === 'emoji' && (
            <EmojiPicker
              onPick={(glyph) => {
                insertText(glyph);
                setPopup(null);
              }}
              onClose={() => setPopup(null)}
            />
          )}
          {popup === 'link' && <LinkDialog onApply={insertLink} onClose={() => setPopup(null)} />}
          {popup === 'lumo' && aiEnabled && <DraftWithLumo repliedBody={repliedBody} onText={aiText} onClose={() => setPopup(null)} />}
          <BottomBar
            html={html}
            canSend={canSend}
            sending={sending}
            aiEnabled={aiEnabled}
            signature={signatureState}
            popup={popup}
            onPopup={setPopup}
            onSend={sendWithUndo}
            onFormatting={() => {
              if (!html) switchMode();
              setToolbar((t) => (html ? !t : true));
            }}
            onAttach={(picked) => setFiles((f) => [...f, ...picked])}
            onImages={addImages}
            onDiscard={discard}
            onSwitchMode={switchMode}
            onPrint={print}
            onToggleSignature={toggleSignature}
            templates={templates}
            onTemplate={applyTemplate}
          />
        </div>
        {popup === 'schedule' && (
          <ScheduleMenu
            error={scheduleError}
            onPreset={(at) => void schedule(at)}
            onCustom={scheduleCustom}
            onEdit={() => setScheduleError(null)}
            onClose={() => setPopup((p) => (p === 'schedule' ? null : p))}
          />
        )}
      </aside>
      {/* Outside the window's element: keys pressed in the dialog are not the window's shortcuts. */}
      {newContact && (
        <ContactFormDialog
          target={{ mode: 'add', prefill: newContact }}
          onClose={() => setNewContact(null)}
          onSave={(contact) => {
            useContactsStore.getState().addContact(contact);
            setNewContact(null);
          }}
        />
      )}
    </>
  );
}
