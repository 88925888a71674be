import type { SendOptions, SendResult } from '../../mail';
import { planSends, type PlannedSend } from './send-plan';
import type { RouteWorld } from './recipients';

/** Everything a send needs, copied when Send is pressed so later edits or a closed window change nothing. */
export type ComposePayload = {
  draftId: string;
  to: string[];
  cc: string;
  bcc: string;
  subject: string;
  body: string;
  textAlternative?: string;
  html: boolean;
  attachments: File[];
  inReplyTo?: string;
  threadId?: string;
  fromEmail?: string;
};

export type PipelineSend = (to: string, subject: string, body: string, options?: SendOptions) => Promise<SendResult>;

export const SEND_TEXTS = {
  failed: 'Failed to send. Please try again.',
  network: 'Network error. Check your connection and try again.',
  noRecipient: 'Add a recipient.',
};

/** On failure, the recipients still waiting: a send already made is never repeated when the user retries. */
export type FlowResult = { ok: true } | { ok: false; error: string; unsent: { to: string[]; cc: string; bcc: string } };

function unsentOf(plan: readonly PlannedSend[]) {
  return {
    to: plan.flatMap((p) => p.to.split(', ')),
    cc: plan.flatMap((p) => p.cc).join(', '),
    bcc: plan.flatMap((p) => p.bcc).join(', '),
  };
}

/** Sends one message as its planned pipeline sends; stops at the first failure and reports its text. */
export async function sendPayload(payload: ComposePayload, send: PipelineSend, world: RouteWorld): Promise<FlowResult> {
  const plan = planSends({ to: payload.to, cc: payload.cc, bcc: payload.bcc }, world);
  if (plan.length === 0) return { ok: false, error: SEND_TEXTS.noRecipient, unsent: { to: [], cc: payload.cc, bcc: payload.bcc } };
  for (const [index, planned] of plan.entries()) {
    const unsent = () => unsentOf(plan.slice(index));
    const options: SendOptions = { attachments: payload.attachments, html: payload.html };
    if (payload.textAlternative !== undefined) options.textAlternative = payload.textAlternative;
    if (payload.inReplyTo) options.inReplyTo = payload.inReplyTo;
    if (payload.threadId) options.threadId = payload.threadId;
    if (payload.fromEmail) options.fromEmail = payload.fromEmail;
    if (planned.cc.length > 0) options.cc = planned.cc;
    if (planned.bcc.length > 0) options.bcc = planned.bcc;
    try {
      const result = await send(planned.to, payload.subject, payload.body, options);
      if (!result.success) return { ok: false, error: result.error || SEND_TEXTS.failed, unsent: unsent() };
    } catch {
      return { ok: false, error: SEND_TEXTS.network, unsent: unsent() };
    }
  }
  return { ok: true };
}
