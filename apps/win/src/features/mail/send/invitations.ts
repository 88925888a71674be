import { sendWithRetry } from '../../../lib/providers';
import { randomHexId } from '../../../lib/random';
import { err, ok, type Result } from '../../../lib/result';
import { config } from '../../../lib/config';
import type { MailDeps } from '../deps';
import { useInvitationStore } from '../stores/invitation-store';
import { invitationBody } from './invite-mail';
import { TEXTS } from './secure-send';

type InviteAnswer = { token: string; inviteUrl: string; expiresAt: number };

/** Invites an address: the product server makes the invitation, the first connected account mails it. */
export async function sendInvite(address: string, deps: MailDeps, serverUrl = config.serverUrl): Promise<Result<{ inviteUrl: string }>> {
  const account = deps.accounts()[0];
  if (!account) {
    deps.toast('error', TEXTS.noAccount);
    return err('NO_ACCOUNT', 'No connected account');
  }
  let answer: InviteAnswer;
  try {
    const response = await fetch(`${serverUrl}/invite`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ senderName: account.email, senderEmail: account.email, recipientEmail: address }),
      signal: AbortSignal.timeout(30_000),
    });
    if (!response.ok) {
      deps.toast('error', 'Failed to create invitation. Please try again.');
      return err('SERVER_ERROR', `Server returned ${response.status}`);
    }
    const body = (await response.json()) as Partial<InviteAnswer>;
    if (typeof body.inviteUrl !== 'string' || !/^https?:\/\//.test(body.inviteUrl)) throw new Error('bad answer');
    answer = { token: String(body.token ?? ''), inviteUrl: body.inviteUrl, expiresAt: Number(body.expiresAt) || 0 };
  } catch {
    deps.toast('error', 'Failed to create invitation. Please try again.');
    return err('NETWORK_ERROR', 'Network error contacting server');
  }
  const fresh = await deps.ensureFresh(account);
  if (!fresh.ok) return err('AUTH_ERROR', 'Token refresh failed');
  const sent = await sendWithRetry(
    { to: [address], subject: `${account.email} invited you to Dorv`, body: invitationBody(account.email, answer.inviteUrl), contentType: 'text/html' },
    deps.adapters.get(fresh.value.provider),
    fresh.value,
  );
  if (!sent.ok) {
    deps.toast('error', `Failed to send invitation email: ${sent.error.message}`);
    return sent;
  }
  useInvitationStore.getState().addInvitation({
    id: randomHexId(12),
    token: answer.token,
    recipientEmail: address,
    senderEmail: account.email,
    inviteUrl: answer.inviteUrl,
    status: 'pending',
    createdAt: deps.now(),
    expiresAt: answer.expiresAt,
  });
  deps.toast('success', `Invitation sent to ${address}`);
  return ok({ inviteUrl: answer.inviteUrl });
}
