import { config } from '../../../lib/config';

const escape = (text: string): string =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
const escapeWithApostrophe = (text: string): string => escape(text).replace(/'/g, '&#39;');

/** The mail that goes with a held message's first share: who wrote, and the way to join. */
export function pendingInviteBody(senderName: string, senderEmail: string, recipient: string, siteUrl = config.siteUrl): string {
  const name = escape(senderName);
  const join = `${siteUrl}/join?email=${encodeURIComponent(recipient)}`;
  return [
    '<div style="font-family:sans-serif;max-width:600px;margin:0 auto">',
    `<h2>${name} sent you a secure message</h2>`,
    `<p>${name} (${escape(senderEmail)}) has sent you a secure message using <strong>Dorv</strong>.</p>`,
    `<a href="${escape(join)}" style="display:inline-block;padding:12px 24px;background:#2563eb;color:white;text-decoration:none;border-radius:6px">Read Secure Message</a>`,
    '<p style="color:#6b7280">Once you register and connect at least two email accounts, your message will be delivered automatically.</p>',
    '<hr style="border:none;border-top:1px solid #e5e7eb">',
    `<p style="color:#9ca3af;font-size:12px">Dorv splits messages into encrypted shares across multiple providers. No single provider can read your messages. — <a href="${escape(siteUrl)}">${escape(siteUrl)}</a></p>`,
    '</div>',
  ].join('');
}

/** The invitation mail: who invites, what the product does, the link to start. */
export function invitationBody(sender: string, inviteUrl: string): string {
  const who = escapeWithApostrophe(sender);
  const link = escapeWithApostrophe(inviteUrl);
  return [
    '<div style="font-family:Inter,system-ui,sans-serif;max-width:480px;margin:0 auto;padding:24px">',
    '  <h2 style="color:#1e293b;font-size:20px">You&#39;re invited to Dorv</h2>',
    '  <p style="color:#475569;line-height:1.6">',
    `    ${who} wants to send you`,
    '    secure messages on Dorv. Dorv splits encrypted messages across your email',
    '    accounts so no single provider can read your conversations.',
    '  </p>',
    '  <p style="color:#475569;line-height:1.6">',
    '    To get started, create a free',
    '    account and connect at least two email addresses.',
    '  </p>',
    `  <a href="${link}" style="display:inline-block;margin-top:16px;padding:12px 28px;background:#2563eb;color:white;text-decoration:none;border-radius:8px;font-weight:600">Get Started</a>`,
    '  <p style="color:#94a3b8;font-size:12px;margin-top:24px">If you did not expect this email, you can safely ignore it.</p>',
    '</div>',
  ].join('\n');
}
